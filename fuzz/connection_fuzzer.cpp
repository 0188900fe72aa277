// SPDX-License-Identifier: GPL-3.0-or-later
// Every reply decoder, reached through the real connection (link worker, receive parser, reply
// matching) against a tester that answers from the fuzz input.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/memory_tester_port.h"
#include "tester/tester_connection.h"

namespace {

using namespace std::chrono_literals;

class MemoryOpener final : public wattline::PortOpener {
public:
    MemoryOpener(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::unique_ptr<wattline::SerialPort> open(const std::string&, std::string&) override {
        return std::make_unique<wattline::fuzz::MemoryTesterPort>(data_, size_);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wattline;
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
    if (!connection.connect("KTPD0001", [](int) {})) {
        return 0;
    }
    PortStatusReply status;
    connection.getPortStatus(status);
    SourceProfiles profiles;
    connection.getSourceProfiles(profiles);
    Measurements measurements;
    connection.getMeasurements(measurements);
    connection.readAllSettings();
    CalibrationRecord calibration;
    connection.readCalibration(0, calibration);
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
    return 0;
}
