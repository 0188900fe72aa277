// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-sim: a simulated KT410/KT450 tester on a pseudo-terminal, announced so that Wattline
// and wattline-cli find it like a plugged-in tester.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <algorithm>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/tester_ports.h"
#include "sim/simulated_tester.h"

namespace {

using wattline::sim::SimulatedTester;

// Built at run time so that the preset list comes from sourcePresets.
std::string usage() {
    std::string text =
        "Usage: wattline-sim [OPTIONS]\n"
        "\n"
        "Runs a simulated USB PD tester on a pseudo-terminal, prints the terminal's path and\n"
        "announces the tester in $WATTLINE_TESTER_DIR (default $XDG_RUNTIME_DIR/wattline/testers)\n"
        "so that wattline and wattline-cli list it. Ends on Ctrl+C or SIGTERM and withdraws the\n"
        "announcement.\n"
        "\n"
        "Options:\n"
        "  --serial SERIAL      serial number, must begin with KTPD (default KTPD0001)\n"
        "  --model CODE         10 for a KT410, 20..29 for a KT450 (default 20)\n"
        "  --firmware VERSION   firmware in tenths, 46 is 4.6 (default 46)\n"
        "  --subrevision N      KT450 hardware sub-revision, 1 makes revision 2.1 (default 1)\n"
        "  --source PRESET      the charger on the port (default pd65w, see below)\n"
        "  --detached           start with no charger plugged in\n"
        "  --no-announce        do not announce; connect with wattline-cli --port PATH\n"
        "  --paced              send at the real 115200 baud instead of at once\n"
        "  --noise MV           VBUS noise amplitude in mV (default 8, 0 for steady readings)\n"
        "  --interactive        read commands from standard input (type 'help')\n"
        "  -h, --help           show this help\n"
        "  --version            print the program's name and version\n"
        "\n"
        "Faults, to try a program against a misbehaving tester (also 'fault ...' interactively):\n"
        "  --fault-silent           answer no request\n"
        "  --fault-wrong-code       answer every request with a wrong reply code\n"
        "  --fault-delay MS         answer every request MS milliseconds late\n"
        "  --fault-stray-bytes      send noise bytes before every reply\n"
        "  --fault-corrupt N        end the next N frames with a wrong end byte\n"
        "  --fault-drop N           do not send the next N frames\n"
        "  --fault-hang-up          go away (close the line) on the next request\n"
        "\n"
        "Source presets:\n";
    for (const auto& preset : wattline::sim::sourcePresets()) {
        std::string name(preset.name);
        // Pads each name to 16 characters with at least one trailing space, e.g. "pd65w" gets
        // eleven spaces. A name of 16 characters or more gets a single space.
        name.resize(std::max<std::size_t>(name.size() + 1, 16), ' ');
        text += "  " + name + std::string(preset.description) + "\n";
    }
    text +=
        "\n"
        "Apple and Samsung signatures are only detected when their mode is enabled in the\n"
        "tester's configuration (Profile Detection Settings), as on the instrument.\n";
    return text;
}

// Printed once at start in interactive mode and again for every unknown or malformed command.
constexpr const char* kInteractiveHelp =
    "commands: attach | detach | source PRESET | cap MA (0 lifts it) | status | quit\n"
    "faults:   fault silent|wrong-code|stray-bytes on|off | fault delay MS | fault corrupt N |\n"
    "          fault drop N | fault hang-up | fault hang-up-now | fault off | paced on|off\n";

// The whole text must be a plain decimal number. from_chars rejects empty text, a sign or a
// leading space, and ptr==end rejects trailing text. With max 60000, "60001" and "12ms" both fail.
bool parseNumber(const std::string& text, unsigned max, unsigned& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value <= max;
}

// Usage errors exit with 2; failures at run time below exit with 1.
int usageError(const std::string& message) {
    std::fprintf(stderr, "wattline-sim: %s\nTry 'wattline-sim --help'.\n", message.c_str());
    return 2;
}

void printStatus(const SimulatedTester& sim) {
    const auto p = sim.port();
    if (!p.attached) {
        std::printf("no source attached%s\n", p.usbCConnected ? "" : " (USB-C disconnected)");
    } else {
        std::printf("profile %u: %u mV, rated %u mA; load %u mA set, %.0f mA drawn; %.1f C\n",
                    p.activePosition, p.requestedMv, p.ratedMa, p.setpointMa, p.loadMa,
                    p.temperatureC);
    }
    std::fflush(stdout);
}

// Only the exact words "on" and "off" are accepted. Anything else leaves on unchanged and returns
// false.
bool parseSwitch(const std::string& text, bool& on) {
    if (text == "on" || text == "off") {
        on = text == "on";
        return true;
    }
    return false;
}

// "fault NAME [VALUE]"; false for an unknown fault or a bad value.
bool runFault(SimulatedTester& sim, const std::string& name, const std::string& argument) {
    bool on = false;
    unsigned value = 0;
    // Each fault matches only with the right form of argument. Switches need on or off, counts
    // need a number, and hang-up, hang-up-now and off need none. "fault delay" without a number
    // therefore falls through to false.
    if (name == "silent" && parseSwitch(argument, on)) {
        sim.setSilent(on);
    } else if (name == "wrong-code" && parseSwitch(argument, on)) {
        sim.setWrongReplyCode(on);
    } else if (name == "stray-bytes" && parseSwitch(argument, on)) {
        sim.setStrayBytes(on);
    } else if (name == "delay" && parseNumber(argument, 60000, value)) {
        sim.setReplyDelay(std::chrono::milliseconds(value));
    } else if (name == "corrupt" && parseNumber(argument, 1000000, value)) {
        sim.corruptNextEndBytes(value);
    } else if (name == "drop" && parseNumber(argument, 1000000, value)) {
        sim.dropNextFrames(value);
    } else if (name == "hang-up" && argument.empty()) {
        sim.hangUpOnNextRequest();
    } else if (name == "hang-up-now" && argument.empty()) {
        sim.hangUp();
    } else if (name == "off" && argument.empty()) {
        // Resets the three switches, the delay and both counts. Nothing here takes back a hang-up
        // already requested.
        sim.setSilent(false);
        sim.setWrongReplyCode(false);
        sim.setStrayBytes(false);
        sim.setReplyDelay(std::chrono::milliseconds(0));
        sim.corruptNextEndBytes(0);
        sim.dropNextFrames(0);
    } else {
        return false;
    }
    return true;
}

// One interactive command; false to end.
bool runCommand(SimulatedTester& sim, const std::string& line) {
    // Only the first three words are read; extra words are ignored, and missing ones leave their
    // strings empty.
    std::istringstream in(line);
    std::string word;
    std::string argument;
    std::string value;
    in >> word >> argument >> value;
    // A blank line does nothing and keeps the loop running.
    if (word.empty()) {
        return true;
    }
    if (word == "quit" || word == "exit") {
        return false;
    }
    unsigned number = 0;
    bool on = false;
    if (word == "attach") {
        sim.plugSource();
    } else if (word == "detach") {
        sim.unplugSource();
    } else if (word == "source" && sim.setSource(argument)) {
        std::printf("source %s\n", argument.c_str());
    } else if (word == "cap" && parseNumber(argument, 65535, number)) {
        sim.setSourceCurrentCap(static_cast<std::uint16_t>(number));
    } else if (word == "status") {
        printStatus(sim);
    } else if (word == "fault" && runFault(sim, argument, value)) {
        // Echoes the accepted fault, e.g. "fault delay 250"; a rejected one prints the help
        // instead.
        std::printf("fault %s%s%s\n", argument.c_str(), value.empty() ? "" : " ", value.c_str());
    } else if (word == "paced" && parseSwitch(argument, on)) {
        sim.setPacedBaud(on);
        std::printf("paced %s\n", argument.c_str());
    } else {
        // Reached by anything unmatched, including a known word with a bad argument.
        std::fputs(kInteractiveHelp, stdout);
    }
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    SimulatedTester::Options options;
    bool announce = true;
    bool interactive = false;
    // Faults given as options, applied once the tester runs: (name, value) as for "fault".
    std::vector<std::pair<std::string, std::string>> faults;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Consumes the next argument by advancing i, so a value is never read again as an option.
        // It returns false when the option is the last argument.
        const auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string text;
        unsigned number = 0;
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage().c_str(), stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("wattline-sim %s\n", WATTLINE_VERSION);
            return 0;
        } else if (arg == "--serial") {
            if (!value(options.serial)) {
                return usageError("--serial needs a value");
            }
        } else if (arg == "--source") {
            if (!value(options.source)) {
                return usageError("--source needs a value");
            }
        } else if (arg == "--model" || arg == "--firmware" || arg == "--subrevision" ||
                   arg == "--noise") {
            // A bound of 255 keeps the 8-bit casts below lossless; only the noise amplitude may go
            // up to 1000 mV.
            const unsigned max = arg == "--noise" ? 1000 : 255;
            if (!value(text) || !parseNumber(text, max, number)) {
                return usageError(arg + " needs a number from 0 to " + std::to_string(max));
            }
            if (arg == "--model") {
                // Range checked here, after the generic 0..255 parse.
                if (number != 10 && (number < 20 || number > 29)) {
                    return usageError("--model is 10 (KT410) or 20..29 (KT450)");
                }
                options.modelCode = static_cast<std::uint8_t>(number);
            } else if (arg == "--firmware") {
                options.firmwareVersion = static_cast<std::uint8_t>(number);
            } else if (arg == "--subrevision") {
                options.hardwareSubRevision = static_cast<std::uint8_t>(number);
            } else {
                options.noiseMv = static_cast<std::uint16_t>(number);
            }
        } else if (arg == "--detached") {
            options.attached = false;
        } else if (arg == "--no-announce") {
            announce = false;
        } else if (arg == "--paced") {
            options.pacedBaud = true;
        } else if (arg == "--interactive") {
            interactive = true;
        } else if (arg == "--fault-silent" || arg == "--fault-wrong-code" ||
                   arg == "--fault-stray-bytes") {
            // substr(8) drops "--fault-" and leaves the names runFault knows, e.g.
            // "--fault-wrong-code" becomes "wrong-code".
            faults.emplace_back(arg.substr(8), "on");
        } else if (arg == "--fault-hang-up") {
            faults.emplace_back("hang-up", "");
        } else if (arg == "--fault-delay" || arg == "--fault-corrupt" || arg == "--fault-drop") {
            const unsigned max = arg == "--fault-delay" ? 60000 : 1000000;
            if (!value(text) || !parseNumber(text, max, number)) {
                return usageError(arg + " needs a number from 0 to " + std::to_string(max));
            }
            // The value stays as text, already checked, and runFault parses it again with the same
            // bound.
            faults.emplace_back(arg.substr(8), text);
        } else {
            return usageError("unknown option '" + arg + "'");
        }
    }
    // Checked after all options, so the default and a later --source are both covered.
    if (!wattline::sim::findSourcePreset(options.source)) {
        return usageError("unknown source '" + options.source + "'");
    }

    // The signals are taken from a descriptor, so every thread started below must block them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // This must come before SimulatedTester::start, because the threads it starts inherit this
    // mask. A signal left unblocked in one of them would take its default action and end the
    // process without the stop and withdraw at the end.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // -1 makes a new descriptor; SFD_CLOEXEC keeps it from passing to any program this process
    // executes.
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::fprintf(stderr, "wattline-sim: cannot watch signals: %s\n", std::strerror(errno));
        return 1;
    }

    std::string error;
    auto sim = SimulatedTester::start(options, error);
    if (!sim) {
        std::fprintf(stderr, "wattline-sim: %s\n", error.c_str());
        return 1;
    }
    // Applied only once the tester exists. The results are not checked because every value was
    // validated while parsing.
    for (const auto& [name, setting] : faults) {
        runFault(*sim, name, setting);
    }
    if (announce) {
        if (!sim->announce(wattline::platform::announceDirectory(), error)) {
            std::fprintf(stderr, "wattline-sim: %s\n", error.c_str());
            return 1;
        }
        std::fprintf(stderr, "wattline-sim: %s announced in %s\n", options.serial.c_str(),
                     sim->announcementFile().string().c_str());
    }
    // The path goes out once the announcement is in place, so a script may use both at once.
    std::printf("%s\n", sim->slavePath().c_str());
    std::fflush(stdout);
    if (interactive) {
        std::fputs(kInteractiveHelp, stdout);
        std::fflush(stdout);
    }

    std::string pending;
    bool running = true;
    while (running) {
        // poll ignores a negative descriptor, so without interactive input only a signal wakes the
        // loop. The timeout of -1 waits without limit.
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {interactive ? STDIN_FILENO : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            // An interrupted wait is simply retried.
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Any of the three signals ends the loop. The signal is never read from the descriptor; it
        // only serves to wake poll.
        if (fds[0].revents & POLLIN) {
            break;
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            // A read error is treated like end of input, and the next poll leaves standard input
            // out.
            if (n <= 0) {
                interactive = false;  // end of input: keep running until a signal
                continue;
            }
            // Input arrives in arbitrary chunks, so pending holds a partial line until its
            // newline. Text after the last newline is never run.
            pending.append(buffer, static_cast<std::size_t>(n));
            // Stops as soon as a command asks to end; later lines in the same chunk are not run.
            for (std::size_t nl; running && (nl = pending.find('\n')) != std::string::npos;) {
                running = runCommand(*sim, pending.substr(0, nl));
                pending.erase(0, nl + 1);
            }
        }
    }
    // Reached on a signal, on a quit command and when poll fails. The tester is stopped before its
    // announcement is withdrawn.
    sim->stop();
    sim->withdraw();
    close(signalFd);
    return 0;
}
