// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>

#include "app/tester_identity.h"
#include "cli/cli_common.h"
#include "platform/tester_ports.h"

namespace wattline::cli {

int fail(const std::string& message) {
    std::fprintf(stderr, "wattline-cli: %s\n", message.c_str());
    return 1;
}

std::optional<ConnectedTester> connectTester(const Options& options,
                                             TesterConnection::StatusCallback statusCallback) {
    ConnectedTester tester;
    std::string serial = options.serial;
    if (!options.port.empty()) {
        tester.opener = std::make_unique<platform::PathPortOpener>(options.port);
        if (serial.empty()) {
            serial = options.port;
        }
    } else {
        tester.opener = std::make_unique<platform::SystemPortOpener>();
        if (serial.empty()) {
            serial = platform::firstTesterSerial().value_or("");
        }
        if (serial.empty()) {
            fail("no tester found");
            return std::nullopt;
        }
    }
    tester.connection = std::make_unique<TesterConnection>(*tester.opener);
    if (!tester.connection->connect(serial, std::move(statusCallback))) {
        fail("cannot connect to " + serial + ": " + tester.connection->lastError());
        return std::nullopt;
    }
    if (tester.connection->modelCode() >= 21) {
        fail("Please update the test application (model code " +
             std::to_string(tester.connection->modelCode()) + ")");
        tester.connection->disconnect();
        return std::nullopt;
    }
    // As after every selection: the USB-C port connected, tracing off.
    tester.connection->setUsbCConnection(1);
    tester.connection->setTraceMode(false);
    return tester;
}

int runList(const Options& options) {
    Arguments(options.arguments).finish();
    int shown = 0;
    for (const auto& port : platform::listTesterPorts()) {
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

int runIdentify(const Options& options) {
    Arguments(options.arguments).finish();
    auto tester = connectTester(options, nullptr);
    if (!tester) {
        return 1;
    }
    const TesterConnection& connection = *tester->connection;
    for (const auto& line : testerIdentityLines(connection.modelCode(), connection.hardwareCode(),
                                                connection.firmwareVersion())) {
        std::printf("%s\n", line.c_str());
    }
    for (const auto& line : testerSettingsLines(connection.settings())) {
        std::printf("%s\n", line.c_str());
    }
    tester->connection->disconnect();
    return 0;
}

}  // namespace wattline::cli
