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
    "  trace [--seconds N] [--csv FILE]\n"
    "                           print each USB PD message the tester sees or sends, for N\n"
    "                           seconds or until interrupted; optionally also as CSV (KT450)\n"
    "  decode HEX... | decode -\n"
    "                           decode PD messages given as wire-order hex bytes, one per\n"
    "                           argument or one per line of standard input (no tester needed)\n"
    "\n"
    "Options:\n"
    "  --port PATH      use the tester on this serial device\n"
    "  --serial SERIAL  use the tester with this serial number (default: the first one found)\n"
    "  -h, --help       show this help\n"
    "\n"
    "Testers announced in $WATTLINE_TESTER_DIR (default $XDG_RUNTIME_DIR/wattline/testers) are\n"
    "listed beside USB bridges; wattline-sim announces itself there.\n"
    "Exit status: 0 on success, 1 when the tester cannot be used or refuses, 2 on bad usage.\n";

struct Command {
    const char* name;
    int (*run)(const Options&);
};

constexpr Command kCommands[] = {
    {"list", runList},         {"identify", runIdentify}, {"status", runStatus},
    {"profiles", runProfiles}, {"monitor", runMonitor},   {"select", runSelect},
    {"voltage", runVoltage},   {"load", runLoad},         {"trace", runTrace},
    {"decode", runDecode},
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
