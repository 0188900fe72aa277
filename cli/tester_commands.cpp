// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cstdio>

#include "app/tester_identity.h"
#include "cli/cli_common.h"
#include "cli/json_writer.h"
#include "cli/session.h"
#include "platform/tester_ports.h"

namespace wattline::cli {

// Writes the message to standard error behind the "wattline-cli: " prefix and returns 1, so a
// command can end with `return fail(...)` and use it as its exit status.
int fail(const std::string& message) {
    std::fprintf(stderr, "wattline-cli: %s\n", message.c_str());
    return 1;
}

// Picks the tester and connects to it. With a port path given, that path is opened and, with no
// serial given, also used as the serial. Otherwise the system opener is used and the first tester
// serial found is taken when none was given. Every failure prints its reason through fail() and
// returns nothing.
std::optional<ConnectedTester> connectTester(const Options& options,
                                             TesterConnection::StatusCallback statusCallback) {
    ConnectedTester tester;
    // A reference into the returned ConnectedTester, so each assignment below lands in the result.
    std::string& serial = tester.serial;
    serial = options.serial;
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
    // The opener passed here is owned by the same ConnectedTester, so both are returned together.
    tester.connection = std::make_unique<TesterConnection>(*tester.opener);
    const bool connected = tester.connection->connect(serial, std::move(statusCallback));
    // Checked before the connect result, so an interrupt is reported as such rather than as a
    // connection error, and the link is closed.
    if (interrupted()) {
        tester.connection->disconnect();
        fail("interrupted while connecting to " + serial);
        return std::nullopt;
    }
    if (!connected) {
        fail("cannot connect to " + serial + ": " + tester.connection->lastError());
        return std::nullopt;
    }
    // Model codes from 21 up are refused with a request to update, and the link is closed before
    // returning.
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

// Lists only the ports whose serial passes isTesterSerial. Each one is labelled "usb" when it
// comes from a USB bridge and "announced" otherwise. The exit status is 0 even when no tester is
// found.
int runList(const Options& options) {
    Arguments args(options.arguments);
    const bool json = args.flag("--json");
    args.finish();
    std::vector<std::string> testers;
    for (const auto& port : platform::listTesterPorts()) {
        if (!isTesterSerial(port.serial)) {
            continue;
        }
        const char* kind =
            port.source == platform::TesterPortInfo::Source::UsbBridge ? "usb" : "announced";
        if (json) {
            testers.push_back(JsonObject()
                                  .text("serial", port.serial)
                                  .text("device", port.path)
                                  .text("kind", kind)
                                  .str());
        } else {
            std::printf("%s\t%s\t%s\n", port.serial.c_str(), port.path.c_str(), kind);
            // Plain lines are printed at once. This empty entry only keeps the count, so that the
            // emptiness check below still works.
            testers.emplace_back();
        }
    }
    if (json) {
        // JSON output is printed even with no tester, as an empty "testers" array, and no message
        // goes to standard error.
        std::printf("%s\n", JsonObject().raw("testers", jsonArray(testers)).str().c_str());
    } else if (testers.empty()) {
        std::fprintf(stderr, "No tester found.\n");
    }
    return 0;
}

namespace {

// Any model code other than the two known ones is named "unknown".
const char* modelName(std::uint8_t modelCode) {
    switch (modelCode) {
        case kModelKT410:
            return "KT410";
        case kModelKT450:
            return "KT450";
        default:
            return "unknown";
    }
}

// The settings mirror under the keys `settings --json` uses; 65535 (not set) as null.
std::string mirrorJson(const TesterSettings& s) {
    JsonObject out;
    // 65535 is written as null and any other value as a number. For example, a defaultVoltage of
    // 65535 gives "default_voltage": null, while 5000 gives 5000.
    const auto sixteen = [&out](const char* key, std::uint16_t value) {
        value == 65535 ? out.null(key) : out.integer(key, value);
    };
    out.integer("loopback", s.loopbackEnabled)
        .integer("estimate_upstream_vbus", s.estimateUpstreamVbus)
        .integer("standard_port_limit", s.standardPortLimit)
        .integer("current_limit_mode", s.currentLimitMode)
        .integer("current_limit", s.currentLimit)
        .integer("cable_resistance", s.cableResistance)
        .integer("profile_type", s.profileTypeCode);
    sixteen("default_voltage", s.defaultVoltage);
    sixteen("default_load", s.defaultLoad);
    sixteen("operating_current", s.operatingCurrent);
    sixteen("sink2_voltage", s.sinkCap2Voltage);
    sixteen("sink2_current", s.sinkCap2Current);
    out.integer("hold_load", s.holdLoad);
    // The nine names are taken by position in modeLimits, so their order must match it and
    // modeLimits must not be longer than nine.
    static constexpr const char* kLimitKeys[] = {"limit_pd",    "limit_usbc",  "limit_bc",
                                                 "limit_qc5v",  "limit_qc9v",  "limit_qc12v",
                                                 "limit_qc20v", "limit_apple", "limit_samsung"};
    for (std::size_t i = 0; i < s.modeLimits.size(); ++i) {
        sixteen(kLimitKeys[i], s.modeLimits[i]);
    }
    out.integer("pps", s.ppsEnabled)
        .integer("auto_management", s.automaticManagement)
        .integer("voltage_not_supported", s.whenVoltageNotSupported)
        .integer("load_not_supported", s.whenLoadNotSupported);
    return out.str();
}

}  // namespace

// Connects with no status callback and prints either the identity and settings lines or one JSON
// object. It disconnects before returning 0, and returns 1 when the connection fails.
int runIdentify(const Options& options) {
    Arguments args(options.arguments);
    const bool json = args.flag("--json");
    args.finish();
    auto tester = connectTester(options, nullptr);
    if (!tester) {
        return 1;
    }
    const TesterConnection& connection = *tester->connection;
    const auto identity = testerIdentityLines(connection.modelCode(), connection.hardwareCode(),
                                              connection.firmwareVersion());
    if (json) {
        // The outdated flag is read from the identity text itself: true when any line starts with
        // "Firmware outdated".
        const bool outdated = std::any_of(identity.begin(), identity.end(), [](const auto& line) {
            return line.starts_with("Firmware outdated");
        });
        const std::uint8_t model = connection.modelCode();
        JsonObject out;
        // The revision and version are the codes divided by ten, with one decimal: a firmware code
        // of 35 gives 3.5. For a KT410 the model code stands in for the hardware code.
        out.text("serial", tester->serial)
            .text("model", modelName(model))
            .integer("model_code", model)
            .integer("hardware_code", connection.hardwareCode())
            .number("hardware_revision",
                    (model == kModelKT410 ? model : connection.hardwareCode()) / 10.0, 1)
            .integer("firmware_code", connection.firmwareVersion())
            .number("firmware_version", connection.firmwareVersion() / 10.0, 1)
            .boolean("firmware_outdated", outdated)
            .raw("settings", mirrorJson(connection.settings()));
        std::printf("%s\n", out.str().c_str());
    } else {
        for (const auto& line : identity) {
            std::printf("%s\n", line.c_str());
        }
        for (const auto& line : testerSettingsLines(connection.settings())) {
            std::printf("%s\n", line.c_str());
        }
    }
    tester->connection->disconnect();
    return 0;
}

}  // namespace wattline::cli
