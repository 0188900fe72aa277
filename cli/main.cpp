// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-cli: the tester from the command line, for scripts and automation.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/history_commands.h"
#include "cli/session.h"
#include "platform/timer_slack.h"

namespace wattline::cli {
// cli/qualify_commands.cpp
int runQualify(const Options& options);
}  // namespace wattline::cli

namespace {

using namespace wattline::cli;

// The first line of the full help; printUsage follows it with the command lines and kUsageTail.
// printCommandUsage writes its own head line with the command's name in place of COMMAND.
constexpr const char* kUsageHead =
    "Usage: wattline-cli [--port PATH | --serial KTPD...] COMMAND [ARGS]\n";

// The commands in the order --help lists them, each with its own lines of the help.
struct Command {
    // Matched exactly, case included, against the command word main finds.
    const char* name;
    // Gets all of the parsed options; what it returns goes through finishOutput and becomes the
    // process's exit status.
    int (*run)(const Options&);
    // The command's help lines, each ending in a newline, with the description column indented to
    // line up with the other entries; printed in table order by --help and alone by COMMAND
    // --help.
    const char* usage;
};

// This order is both the order of --help and the order of the lookup in main; with two entries of
// one name the first would always be the one run. A new command needs only an entry here whose
// usage text ends in a newline.
constexpr Command kCommands[] = {
    {"list", runList,
     "  list [--json]            list attached testers (USB bridges and announced testers)\n"},
    {"identify", runIdentify,
     "  identify [--json]        print the tester's identity and stored settings\n"},
    {"status", runStatus,
     "  status [--json]          one reading of the port status and measurements\n"},
    {"profiles", runProfiles,
     "  profiles [--json]        the source's profiles and its capability lines\n"},
    {"monitor", runMonitor,
     "  monitor [--interval S] [--csv FILE] [--json] [--keep-going]\n"
     "                           live readings every S seconds (default 1, at least 0.05) until\n"
     "                           interrupted, with the event log as it is written (on standard\n"
     "                           error with --json); optionally as CSV, written when it ends.\n"
     "                           Below 0.5 s the tester is read as fast as it answers. A tester\n"
     "                           that stops answering ends it (exit 1) unless --keep-going: then\n"
     "                           it waits, saying so on standard error (\"answering\": false)\n"},
    {"select", runSelect,
     "  select N [--mv MV]       select the source profile at list position N (as `profiles`\n"
     "                           numbers them), then optionally request MV millivolts\n"},
    {"voltage", runVoltage,
     "  voltage MV               request MV millivolts of the active adjustable profile\n"},
    {"load", runLoad,
     "  load MA [--speed slow|fast|instant]\n"
     "                           set the internal load to MA milliamps (0-9999)\n"},
    {"sweep", runSweep,
     "  sweep [--step MA] [--time MS] [--csv FILE] [--report FILE.pdf] [--partial]\n"
     "                           voltage versus current test: the load from 0 to the current\n"
     "                           limit in steps of MA (5-500, default 25), each held MS ms\n"
     "                           (default 500, at least MA x 4 / 3); one line per step\n"
     "                           current_mA,voltage_V,lower_V,upper_V,PASS|FAIL,measured_mA (a\n"
     "                           step fails outside its limits or when the total current falls\n"
     "                           short of the load by more than 50 mA or 5 %), the load back\n"
     "                           to 0 at the end; optionally the results as CSV and as a PDF\n"
     "                           compliance report (tester, source, parameters, graph, verdicts),\n"
     "                           written only when the sweep ran to its end (--partial: also\n"
     "                           what an unfinished one measured, its verdict INCOMPLETE)\n"},
    {"step", runStep,
     "  step --initial MA --final MA [--csv FILE] [--report FILE.pdf] [--partial]\n"
     "                           step response test: the tester switches its load from the\n"
     "                           initial to the final current and captures VBUS over 7.5 ms;\n"
     "                           prints the summary line and one line per sample\n"
     "                           time_us,voltage_V,PASS|FAIL (the profile's limits for the final\n"
     "                           current, 0.5 V wider for the first 5 ms); both currents at most\n"
     "                           the current limit. Optionally as CSV and as a PDF report\n"
     "                           (only for a whole capture, unless --partial)\n"},
    {"realtime", runRealtime,
     "  realtime --seconds N [--csv FILE [--events]]\n"
     "                           the real-time voltage graph for N seconds: its summary line\n"
     "                           and the real readings per second; optionally every real\n"
     "                           reading as CSV (time_ms,voltage_V,total_mA); with --events\n"
     "                           the readings and the PD messages on one clock, in time order\n"
     "                           (time_ms,kind,vbus_V,internal_load_mA,loopback_mA,total_mA,\n"
     "                           message,raw_hex)\n"},
    {"settings", runSettings,
     "  settings [--json]        the test configuration read from the tester, one \"key: value\"\n"
     "                           line per setting (\"not set\" for 65535), or one JSON object\n"
     "                           (null for not set)\n"
     "  settings set KEY=VALUE... [--accept-risk] [--json]\n"
     "                           change settings with the checks and messages of the test\n"
     "                           configuration dialog, write them to the tester and print the\n"
     "                           result; a refused value writes nothing (exit 1). VALUE is a\n"
     "                           number, or none for not set (Max). current_limit_mode 1 or 2,\n"
     "                           hold_load=1 and profile mode limits that need unlocking are\n"
     "                           refused without --accept-risk. Keys: current_step, time_step,\n"
     "                           log_interval (0 1 10 30 60), force_limit_index (0-8, with\n"
     "                           current_limit_mode=2), loopback, estimate_upstream_vbus,\n"
     "                           standard_port_limit (500 900), current_limit_mode (0 1 2),\n"
     "                           current_limit (shown only), cable_resistance, profile_type\n"
     "                           (255 Any, 254 PD-FIX, 253 PD-PPS, 252 PD-AVS), default_voltage,\n"
     "                           default_load, operating_current, sink2_voltage, sink2_current,\n"
     "                           hold_load, limit_pd, limit_usbc, limit_bc, limit_qc5v,\n"
     "                           limit_qc9v, limit_qc12v, limit_qc20v, limit_apple,\n"
     "                           limit_samsung, pps, auto_management, voltage_not_supported,\n"
     "                           load_not_supported (flags are 0 or 1). The tester does not\n"
     "                           report current_limit_mode: a set sends 0 unless it is given.\n"
     "                           current_step, time_step, log_interval and force_limit_index\n"
     "                           live in the program only and start at 25, 500, 0 and 0.\n"},
    {"trace", runTrace,
     "  trace [--seconds N] [--csv FILE] [--json]\n"
     "                           print each USB PD message the tester sees or sends, for N\n"
     "                           seconds or until interrupted; optionally also as CSV (KT450);\n"
     "                           --json prints one object per message: time_ms (when it\n"
     "                           arrived, since tracing started, three decimals), name, raw\n"
     "                           and the fields of decode --json\n"},
    {"decode", runDecode,
     "  decode HEX... | decode - | decode --csv FILE [--detail | --json]\n"
     "                           decode PD messages given as wire-order hex bytes, one per\n"
     "                           argument or one per line of standard input, or a trace file\n"
     "                           saved by Export to CSV (no tester needed); --detail prints the\n"
     "                           decoded data objects and extended data under each line, --json\n"
     "                           one object per message (name, data_role, power_role, revision,\n"
     "                           message_id, objects, extended; --detail adds nothing to it)\n"},
    {"calibration", runCalibration,
     "  calibration [--channel vbus|current]\n"
     "                           the calibration stored in a KT450 for one channel or both:\n"
     "                           date (N/A when none), gain, offset and the points R1 T1 R2 T2\n"
     "                           (reference and tester value at point 1, then at point 2)\n"
     "  calibration write --channel vbus|current --applied P1,P2 --measured M1,M2\n"
     "                           store a two-point calibration dated this month, checked as the\n"
     "                           Calibration dialog's Calibrate checks it (a refusal writes\n"
     "                           nothing, exit 1). For vbus the applied values are the power\n"
     "                           supply's and the measured ones the tester's, in mV; for current\n"
     "                           the applied values are the tester's load and the measured ones\n"
     "                           the multimeter's, in mA\n"
     "  calibration measure --applied MV\n"
     "                           the tester's VBUS reading for a calibration point: the mean of "
     "30\n"
     "                           samples over 3 s, with a warning when it is 21% or more off MV\n"
     "  calibration reset --channel vbus|current --yes\n"
     "                           remove the channel's stored calibration (refused without "
     "--yes)\n"},
    {"send", runSend,
     "  send NAME [OBJECT...] | send --extended NAME [HEX] | send --raw HEX\n"
     "                           have the tester send a USB PD message (KT450): a control\n"
     "                           message or \"Hard Reset\"; a data message with up to 8 data\n"
     "                           objects (hexadecimal, most significant byte first); an extended\n"
     "                           message with its data, or a whole message with --raw\n"
     "                           (hexadecimal, wire order). Prints the trace lines that follow\n"
     "                           until the trace is quiet for about a second, each with the sent\n"
     "                           mark first (1 on the message sent). A refused input exits 1, a\n"
     "                           send the tester reports as failed exits 2\n"
     "  send --list              the message types send takes\n"},
    {"history", runHistory,
     "  history list [--label L] [--fingerprint F] [--test sweep|step|realtime|qualify]\n"
     "               [--verdict pass|fail] [--json]\n"
     "                           the stored runs, oldest first, one line each:\n"
     "                           id,time,label,fingerprint,test,verdict (a label with a comma,\n"
     "                           quote or line break in CSV quotes)\n"
     "  history show ID [--json] one stored run: tester, profiles, parameters and every row\n"
     "  history export ID [--csv FILE] [--report FILE.pdf]\n"
     "                           write the run's CSV again, as the test wrote it, or its PDF\n"
     "                           compliance report (without the graph)\n"
     "  history delete ID --yes  remove a stored run\n"},
    {"qualify", runQualify,
     "  qualify [--profiles 0,2,4] [--checks LIST] [--quick] [--ripple-mv N] [--seconds N]\n"
     "          [--step MA] [--time MS] [--report FILE.pdf] [--json FILE] [--junit FILE.xml]\n"
     "                           charger qualification: every profile of the source (or those\n"
     "                           at the positions `profiles` shows) through the checks\n"
     "                           no_load_voltage, sweep (to the profile's current or the\n"
     "                           tester's limit), step_response (0 to half of it) and ripple\n"
     "                           (peak to peak at half load for N s, default 3, against N mV,\n"
     "                           default 150); PPS and AVS profiles at their lowest, middle and\n"
     "                           highest voltage. --quick: fewer sweep steps, 1 s of ripple, no\n"
     "                           step response. One line per check\n"
     "                           profile,check,value,limit,PASS|FAIL|SKIPPED,reason; the load\n"
     "                           goes to 0 between profiles and the first profile is selected\n"
     "                           again at the end, also on Ctrl+C. Optionally the results as\n"
     "                           JSON, JUnit XML and a PDF report\n"},
};

// Printed only by the full --help, after every command's lines; it covers the options before the
// command, the history options, and the exit statuses.
constexpr const char* kUsageTail =
    "\n"
    "Options:\n"
    "  --port PATH      use the tester on this serial device\n"
    "  --serial SERIAL  use the tester with this serial number (default: the first one found)\n"
    "  -h, --help       show this help\n"
    "  --version        print the program's name and version\n"
    "  COMMAND --help   show the command's help\n"
    "Options take their value as --option VALUE or --option=VALUE; -- ends the options, so\n"
    "that what follows is taken as it is.\n"
    "\n"
    "History (sweep, step, realtime, qualify and history): every run, completed or stopped, is\n"
    "stored with its tester, profiles, parameters and rows; a stopped one is marked incomplete.\n"
    "  --database LOCATION  an SQLite file, or postgresql://user@host/db (the password from\n"
    "                   ~/.pgpass or PGPASSWORD, never in the URL); default\n"
    "                   $XDG_DATA_HOME/wattline/history.sqlite (~/.local/share/...)\n"
    "  --label TEXT     the name of the device under test, stored with the run\n"
    "  --no-history     do not store this run\n"
    "  --store-samples  realtime: store every reading, not only the summary\n"
    "When the database cannot be used the test still runs; one line says the run was not stored.\n"
    "\n"
    "Testers announced in $WATTLINE_TESTER_DIR (default $XDG_RUNTIME_DIR/wattline/testers) are\n"
    "listed beside USB bridges; wattline-sim announces itself there.\n"
    "With --json a command prints one JSON object (monitor: one per reading and line).\n"
    "Exit status: 0 on success, 1 when the tester cannot be used or refuses, 2 on bad usage\n"
    "(and for send, when the tester reports the message as not sent); sweep: 0 when every\n"
    "step passes, 3 when any fails, 1 when it could not finish; step: 0 when every sample\n"
    "passes, 3 when any fails, 1 when the capture could not be made (too old firmware, the\n"
    "source detached, the tester lost); qualify: 0 when every check passes, 3 when any fails,\n"
    "4 when none fails but some were skipped (a refused profile, old firmware), 1 when the run\n"
    "could not complete.\n";

// The message and a pointer to --help go to standard error. It always returns 2, the exit status
// for bad usage, so callers can return its result directly.
int usageError(const std::string& message) {
    std::fprintf(stderr, "wattline-cli: %s\nsee wattline-cli --help\n", message.c_str());
    return 2;
}

// The whole help is built into one string and written to standard output with a single fputs.
void printUsage() {
    std::string text = std::string(kUsageHead) + "\nCommands:\n";
    for (const Command& command : kCommands) {
        text += command.usage;
    }
    std::fputs((text + kUsageTail).c_str(), stdout);
}

// One command's lines of the help, for "wattline-cli COMMAND --help".
void printCommandUsage(const Command& command) {
    // The usage text already ends in a newline, so none is added after it.
    std::printf("Usage: wattline-cli [--port PATH | --serial KTPD...] %s [ARGS]\n\n%s",
                command.name, command.usage);
}

// Whether the command's own arguments ask for its help (before any "--").
bool asksForHelp(const std::vector<std::string>& arguments) {
    // Looks only at the command's own arguments. A "--" ends the search, so that help flags after
    // it stay data for the command: ["--json", "-h"] gives true, ["--", "-h"] gives false.
    for (const std::string& argument : arguments) {
        if (argument == "--") {
            return false;
        }
        if (argument == "-h" || argument == "--help") {
            return true;
        }
    }
    return false;
}

}  // namespace

// Parses the options before the command, finds the command in kCommands and returns what it
// returns as the exit status; usage problems anywhere return 2.
int main(int argc, char** argv) {
    // Done first, before any argument is parsed or any command runs.
    wattline::platform::useExactSleeps();
    Options options;
    // The program's own name is left out, so index 0 is the first real argument.
    const std::vector<std::string> args(argv + 1, argv + argc);
    bool optionsEnded = false;
    // Options come before the command word; the first argument not starting with a dash, or any
    // argument after "--", becomes the command, and from then on every argument is passed to the
    // command unchanged.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Once the command is known, even --port or --help go to the command, so "status --port X"
        // hands --port to status rather than using it here.
        if (!options.command.empty()) {
            options.arguments.push_back(arg);
        } else if (optionsEnded || !arg.starts_with("-")) {
            options.command = arg;
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            printUsage();
            return 0;
        } else if (arg == "--version") {
            std::printf("wattline-cli %s\n", WATTLINE_VERSION);
            return 0;
        } else if (const std::string name = arg.substr(0, arg.find('='));
                   name == "--port" || name == "--serial") {
            // Without '=' the value is the next argument, taken whatever it looks like, even if it
            // starts with dashes; at the end of the list this is a usage error.
            if (name == arg && i + 1 >= args.size()) {
                return usageError(arg + " needs a value");
            }
            (name == "--port" ? options.port : options.serial) =
                name == arg ? args[++i] : arg.substr(name.size() + 1);
        } else {
            // Any other argument with a dash before the command is refused with exit status 2.
            return usageError("unexpected argument '" + arg + "'");
        }
    }
    // Reached when the arguments held only options, e.g. just "--port X", or nothing at all.
    if (options.command.empty()) {
        return usageError("no command given");
    }
    for (const Command& command : kCommands) {
        if (options.command == command.name) {
            // Checked before interrupt handlers are installed and before the command runs, so
            // COMMAND --help needs no tester and always exits 0.
            if (asksForHelp(options.arguments)) {
                printCommandUsage(command);
                return 0;
            }
            // Installed only when a command is about to run, never for help, version or a usage
            // error.
            installInterruptHandlers();
            try {
                // A UsageError thrown anywhere inside the command becomes the usual message and
                // exit status 2; other exceptions are not caught here.
                return finishOutput(command.run(options));
            } catch (const UsageError& error) {
                return usageError(error.what());
            }
        }
    }
    // No entry of kCommands has this name.
    return usageError("unknown command '" + options.command + "'");
}
