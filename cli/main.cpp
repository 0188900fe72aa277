// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-cli: the tester from the command line, for scripts and automation.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/tester_identity.h"
#include "platform/tester_ports.h"
#include "tester/tester_connection.h"

namespace {

using namespace wattline;

constexpr const char* kUsage =
    "Usage: wattline-cli [--port PATH | --serial KTPD...] COMMAND\n"
    "\n"
    "Commands:\n"
    "  list       list attached testers (USB bridges and announced testers)\n"
    "  identify   connect to a tester and print its identity and stored settings\n"
    "\n"
    "Options:\n"
    "  --port PATH      use the tester on this serial device\n"
    "  --serial SERIAL  use the tester with this serial number (default: the first one found)\n"
    "  -h, --help       show this help\n"
    "\n"
    "Testers announced in $WATTLINE_TESTER_DIR (default $XDG_RUNTIME_DIR/wattline/testers) are\n"
    "listed beside USB bridges; wattline-sim announces itself there.\n";

struct Options {
    std::string port;
    std::string serial;
    std::string command;
};

int usageError(const std::string& message) {
    std::fprintf(stderr, "wattline-cli: %s\n%s", message.c_str(), kUsage);
    return 2;
}

int listTesters() {
    const auto ports = platform::listTesterPorts();
    int shown = 0;
    for (const auto& port : ports) {
        if (!isTesterSerial(port.serial)) {
            continue;
        }
        const char* kind =
            port.source == platform::TesterPortInfo::Source::UsbBridge ? "usb" : "announced";
        std::printf("%s\t%s\t%s\n", port.serial.c_str(), port.path.c_str(), kind);
        ++shown;
    }
    if (shown == 0) {
        std::fprintf(stderr, "No tester found.\n");
    }
    return 0;
}

// Opens the tester named on the command line (or the first one found) and connects to it.
std::unique_ptr<TesterConnection> connectTester(const Options& options,
                                                std::unique_ptr<PortOpener>& opener) {
    std::string serial = options.serial;
    if (!options.port.empty()) {
        opener = std::make_unique<platform::PathPortOpener>(options.port);
        if (serial.empty()) {
            serial = options.port;
        }
    } else {
        opener = std::make_unique<platform::SystemPortOpener>();
        if (serial.empty()) {
            for (const auto& port : platform::listTesterPorts()) {
                if (isTesterSerial(port.serial)) {
                    serial = port.serial;
                    break;
                }
            }
        }
        if (serial.empty()) {
            std::fprintf(stderr, "wattline-cli: no tester found\n");
            return nullptr;
        }
    }
    auto connection = std::make_unique<TesterConnection>(*opener);
    if (!connection->connect(serial, nullptr)) {
        std::fprintf(stderr, "wattline-cli: cannot connect to %s: %s\n", serial.c_str(),
                     connection->lastError().c_str());
        return nullptr;
    }
    return connection;
}

int identifyTester(const Options& options) {
    std::unique_ptr<PortOpener> opener;
    auto connection = connectTester(options, opener);
    if (!connection) {
        return 1;
    }
    if (connection->modelCode() >= 21) {
        std::fprintf(stderr, "wattline-cli: Please update the test application (model code %u)\n",
                     connection->modelCode());
        connection->disconnect();
        return 1;
    }
    for (const auto& line : testerIdentityLines(connection->modelCode(), connection->hardwareCode(),
                                                connection->firmwareVersion())) {
        std::printf("%s\n", line.c_str());
    }
    for (const auto& line : testerSettingsLines(connection->settings())) {
        std::printf("%s\n", line.c_str());
    }
    connection->disconnect();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--port" || arg == "--serial") {
            if (i + 1 >= args.size()) {
                return usageError(arg + " needs a value");
            }
            (arg == "--port" ? options.port : options.serial) = args[++i];
        } else if (options.command.empty() && !arg.starts_with("-")) {
            options.command = arg;
        } else {
            return usageError("unexpected argument '" + arg + "'");
        }
    }
    if (options.command == "list") {
        return listTesters();
    }
    if (options.command == "identify") {
        return identifyTester(options);
    }
    if (options.command.empty()) {
        return usageError("no command given");
    }
    return usageError("unknown command '" + options.command + "'");
}
