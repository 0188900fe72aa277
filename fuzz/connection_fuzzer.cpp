// SPDX-License-Identifier: GPL-3.0-or-later
// Every reply decoder of the connection against a tester that answers from the fuzz input.
// By default the connection runs without its link worker (its inline mode): the replies go
// through the same receive parser, dispatch and reply matching on this thread, with no waits,
// so a run takes microseconds and its outcome does not depend on timing. With
// WATTLINE_FUZZ_THREADED=1 in the environment the real link and worker carry the same answers
// instead, with the protocol's time-outs shortened (some tens of runs a second).
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/memory_tester_port.h"
#include "fuzz/scripted_tester.h"
#include "tester/tester_connection.h"

namespace {

using namespace std::chrono_literals;
using namespace wattline;

class MemoryOpener final : public PortOpener {
public:
    MemoryOpener(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::unique_ptr<SerialPort> open(const std::string&, std::string&) override {
        return std::make_unique<fuzz::MemoryTesterPort>(data_, size_);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

bool threaded() {
    static const bool on = [] {
        const char* value = std::getenv("WATTLINE_FUZZ_THREADED");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return on;
}

// Every command, each with its reply (or none) from the script.
void exercise(TesterConnection& connection) {
    int notifications = 0;
    if (!connection.connect("KTPD0001", [&notifications](int code) {
            if (code < 1 || code > 4) {
                std::abort();
            }
            ++notifications;
        })) {
        return;
    }
    std::uint8_t model = 0;
    std::uint8_t firmware = 0;
    connection.identify(model, firmware);
    connection.getHardwareSubRevision(model);
    PortStatusReply status;
    connection.getPortStatus(status);
    SourceProfiles profiles;
    connection.getSourceProfiles(profiles);
    Measurements measurements;
    connection.getMeasurements(measurements);
    connection.selectProfile(1, 9000);
    connection.setLoad(1000);
    connection.setLoadRamped(1500, 12);
    connection.setUsbCConnection(1);
    connection.readAllSettings();
    std::array<std::uint8_t, 4> value{};
    connection.readSetting(9, value);
    CalibrationRecord calibration;
    connection.readCalibration(0, calibration);
    connection.writeCalibration(1, 2026, 5, 100, 98, 2000, 1990);
    connection.resetCalibration(1);
    std::array<std::uint16_t, kStepResponseSamples> samples{};
    std::uint8_t stepStatus = 0;
    connection.stepResponse(0, 1000, samples, &stepStatus);
    connection.setTraceMode(true, [](const TraceRecord&) {});
    connection.getMeasurements(measurements);
    connection.setTraceMode(false);
    const std::uint8_t message[4] = {0x2C, 0x91, 0x01, 0x00};
    connection.sendPdMessage(0x42, message);
    connection.sendRawMessage(message);
    connection.writeAllSettings();
    connection.disconnect();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!threaded()) {
        fuzz::InlineScriptedTester tester(data, size);
        TesterConnection connection(tester);
        exercise(connection);
        return 0;
    }
    MemoryOpener opener(data, size);
    SerialLink::Options link;
    link.readTimeout = 20ms;
    link.stopWait = 2000ms;
    TesterTimeouts timeouts;
    timeouts.reply = 5ms;
    timeouts.tracingReply = 5ms;
    timeouts.stepWrite = 5ms;
    timeouts.stepReply = 5ms;
    timeouts.settingsPause = 0ms;
    timeouts.connectQuiet = 1ms;
    timeouts.connectDrainLimit = 2ms;
    TesterConnection connection(opener, link, timeouts);
    exercise(connection);
    return 0;
}
