// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-cli: the tester from the command line, for scripts and automation.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/session.h"

namespace {

using namespace wattline::cli;

constexpr const char* kUsage =
    "Usage: wattline-cli [--port PATH | --serial KTPD...] COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  list                     list attached testers (USB bridges and announced testers)\n"
    "  identify                 print the tester's identity and stored settings\n"
    "  status                   one reading of the port status and measurements\n"
    "  profiles                 the source's profiles and its capability lines\n"
    "  monitor [--interval S] [--csv FILE]\n"
    "                           live readings every S seconds (default 1) until interrupted,\n"
    "                           with the event log as it is written; optionally as CSV\n"
    "  select N [--mv MV]       select the source profile at list position N (as `profiles`\n"
    "                           numbers them), then optionally request MV millivolts\n"
    "  voltage MV               request MV millivolts of the active adjustable profile\n"
    "  load MA [--speed slow|fast|instant]\n"
    "                           set the internal load to MA milliamps (0-9999)\n"
    "  sweep [--step MA] [--time MS] [--csv FILE]\n"
    "                           voltage versus current test: the load from 0 to the current\n"
    "                           limit in steps of MA (5-500, default 25), each held MS ms\n"
    "                           (default 500, at least MA x 4 / 3); one line per step\n"
    "                           current_mA,voltage_V,lower_V,upper_V,PASS|FAIL, the load back\n"
    "                           to 0 at the end; optionally the results as CSV\n"
    "  realtime --seconds N [--csv FILE]\n"
    "                           the real-time voltage graph for N seconds: its summary line\n"
    "                           and the real readings per second; optionally every real\n"
    "                           reading as CSV (time_ms,voltage_V,total_mA)\n"
    "\n"
    "Options:\n"
    "  --port PATH      use the tester on this serial device\n"
    "  --serial SERIAL  use the tester with this serial number (default: the first one found)\n"
    "  -h, --help       show this help\n"
    "\n"
    "Testers announced in $WATTLINE_TESTER_DIR (default $XDG_RUNTIME_DIR/wattline/testers) are\n"
    "listed beside USB bridges; wattline-sim announces itself there.\n"
    "Exit status: 0 on success, 1 when the tester cannot be used or refuses, 2 on bad usage;\n"
    "sweep: 0 when every step passes, 3 when any fails, 1 when it could not finish.\n";

struct Command {
    const char* name;
    int (*run)(const Options&);
};

constexpr Command kCommands[] = {
    {"list", runList},         {"identify", runIdentify}, {"status", runStatus},
    {"profiles", runProfiles}, {"monitor", runMonitor},   {"select", runSelect},
    {"voltage", runVoltage},   {"load", runLoad},         {"sweep", runSweep},
    {"realtime", runRealtime},
};

int usageError(const std::string& message) {
    std::fprintf(stderr, "wattline-cli: %s\nsee wattline-cli --help\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!options.command.empty()) {
            options.arguments.push_back(arg);
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--port" || arg == "--serial") {
            if (i + 1 >= args.size()) {
                return usageError(arg + " needs a value");
            }
            (arg == "--port" ? options.port : options.serial) = args[++i];
        } else if (!arg.starts_with("-")) {
            options.command = arg;
        } else {
            return usageError("unexpected argument '" + arg + "'");
        }
    }
    if (options.command.empty()) {
        return usageError("no command given");
    }
    for (const Command& command : kCommands) {
        if (options.command == command.name) {
            installInterruptHandlers();
            try {
                return command.run(options);
            } catch (const UsageError& error) {
                return usageError(error.what());
            }
        }
    }
    return usageError("unknown command '" + options.command + "'");
}
