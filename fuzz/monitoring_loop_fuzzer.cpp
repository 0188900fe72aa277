// SPDX-License-Identifier: GPL-3.0-or-later
// The monitoring loop's handling of tester data: status and measurement replies, profile lists,
// notifications, silence and a tester that goes away, with the user's requests in between. The
// cycles run back to back on this thread over the connection's inline mode, so every run is
// decided by its input alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/scripted_tester.h"
#include "monitor/monitoring_loop.h"

namespace {

using namespace wattline;

// The main window's side, checked as it is written.
class RecordingView final : public MonitorView {
public:
    void setText(Field, const std::string& text) override { last_ = text; }
    void clearVoltageList() override { listItems_ = 0; }
    void appendVoltageListItem(const std::string& text) override {
        // One item per profile slot of one list.
        if (++listItems_ > static_cast<int>(SourceProfiles::kSlots) || text.empty()) {
            std::abort();
        }
    }
    void selectVoltageListItem(int) override {}
    void setVoltageControlsEnabled(bool) override {}
    void setTrackbarRange(Trackbar trackbar, int minimum, int maximum) override {
        // The load trackbar ends at the current limit, which never passes 5100 mA.
        if (trackbar == Trackbar::Load && (minimum != 0 || maximum < 0 || maximum > 65535)) {
            std::abort();
        }
    }
    void setTrackbarPosition(Trackbar, int) override {}
    void setTrackbarLineSize(Trackbar, int) override {}
    void startMeasurementTimer(std::chrono::milliseconds) override {}
    void stopMeasurementTimer() override {}

private:
    int listItems_ = 0;
    std::string last_;
};

class RecordingLog final : public EventLog {
public:
    void add(const std::string& text, LogType) override {
        if (text.empty()) {
            std::abort();
        }
    }
};

constexpr int kMostCycles = 64;
constexpr std::uint16_t kMostLimitMa = 5100;

std::uint16_t u16(fuzz::ScriptedTester& script) {
    const std::uint8_t low = script.next();
    return static_cast<std::uint16_t>(low | (script.next() << 8));
}

// The user's requests for the next cycle, as the main window and the dialogs leave them.
void userRequests(fuzz::ScriptedTester& script, MonitorRequests& requests, PortStatus& port,
                  TestSettings& settings, MonitoringLoop& loop) {
    const std::uint8_t what = script.next();
    if ((what & 0x01) != 0) {
        requests.loadChangeSpeed = static_cast<std::uint8_t>(script.next() % 4);
        requests.requestLoad(u16(script), port);
    }
    if ((what & 0x02) != 0) {
        requests.requestProfile(static_cast<std::uint8_t>(script.next() % 16));
    }
    if ((what & 0x04) != 0) {
        requests.requestVoltage(u16(script), port);
    }
    if ((what & 0x08) != 0) {
        settings.currentLimitMode = script.next() % 4;
        settings.forceLimitIndex = script.next() % 10;
        settings.estimateUpstreamVbus = script.next() & 1;
        requests.settingsChanged.store(true, std::memory_order_release);
    }
    if ((what & 0x10) != 0) {
        const std::uint8_t test = script.next();
        requests.testIdle = (test & 0x80) == 0;
        requests.graphType = static_cast<std::uint8_t>(test % 3);
        requests.timePerTestStepMs = 500;
        requests.logIntervalS = static_cast<std::uint8_t>((test >> 2) % 4);
    }
    if ((what & 0x20) != 0) {
        loop.integrateCapacity();
        loop.logPeriodicMeasurement();
    }
    if ((what & 0x40) != 0) {
        loop.resetCapacity();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InlineScriptedTester tester(data, size);
    fuzz::ScriptedTester& script = tester.script();
    TesterConnection connection(tester);
    PortStatus port;
    MonitorRequests requests;
    PortEvents events;
    TestSettings settings;
    std::atomic<bool> connected{false};
    RecordingView view;
    RecordingLog log;
    connected = connection.connect("KTPD0001", [&events](int code) { events.onStatus(code); });
    MonitoringLoop loop({connection, port, requests, events, settings, connected, view, log});
    loop.skipSleeps();
    for (int cycle = 0; cycle < kMostCycles && !script.exhausted(); ++cycle) {
        userRequests(script, requests, port, settings, loop);
        loop.runCycle();
        if (port.currentLimitMa.load() > kMostLimitMa) {
            std::abort();
        }
    }
    return 0;
}
