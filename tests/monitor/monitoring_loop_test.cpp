// SPDX-License-Identifier: GPL-3.0-or-later
// The monitoring loop against the simulated tester over a real pseudo-terminal.
#include "monitor/monitoring_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>

#include "monitor/power_control.h"
#include "recording_port.h"
#include "sim/simulated_tester.h"
#include "support/wait_until.h"

using namespace std::chrono_literals;
using namespace wattline;
using namespace wattline::testing;
using Field = MonitorView::Field;
using Trackbar = MonitorView::Trackbar;

namespace {

class RecordingView final : public MonitorView {
public:
    void setText(Field field, const std::string& text) override {
        std::lock_guard lock(mutex_);
        texts_[field] = text;
    }
    void clearVoltageList() override {
        std::lock_guard lock(mutex_);
        list_.clear();
        listEnabled_ = false;
    }
    void appendVoltageListItem(const std::string& text) override {
        std::lock_guard lock(mutex_);
        list_.push_back(text);
        listEnabled_ = true;
    }
    void selectVoltageListItem(int position) override {
        std::lock_guard lock(mutex_);
        selected_ = position;
    }
    void setVoltageControlsEnabled(bool enabled) override {
        std::lock_guard lock(mutex_);
        voltageEnabled_ = enabled;
    }
    void setTrackbarRange(Trackbar t, int minimum, int maximum) override {
        std::lock_guard lock(mutex_);
        ranges_[t] = {minimum, maximum};
    }
    void setTrackbarPosition(Trackbar t, int position) override {
        std::lock_guard lock(mutex_);
        positions_[t] = position;
    }
    void setTrackbarLineSize(Trackbar, int) override {}
    void startMeasurementTimer(std::chrono::milliseconds period) override {
        std::lock_guard lock(mutex_);
        timerPeriod_ = period;
    }
    void stopMeasurementTimer() override {
        std::lock_guard lock(mutex_);
        timerPeriod_ = 0ms;
    }

    std::string text(Field f) const {
        std::lock_guard lock(mutex_);
        const auto it = texts_.find(f);
        return it == texts_.end() ? "<unset>" : it->second;
    }
    std::vector<std::string> list() const {
        std::lock_guard lock(mutex_);
        return list_;
    }
    bool listEnabled() const {
        std::lock_guard lock(mutex_);
        return listEnabled_;
    }
    bool voltageEnabled() const {
        std::lock_guard lock(mutex_);
        return voltageEnabled_;
    }
    std::pair<int, int> range(Trackbar t) const {
        std::lock_guard lock(mutex_);
        return ranges_.at(t);
    }
    std::chrono::milliseconds timerPeriod() const {
        std::lock_guard lock(mutex_);
        return timerPeriod_;
    }

private:
    mutable std::mutex mutex_;
    std::map<Field, std::string> texts_;
    std::vector<std::string> list_;
    bool listEnabled_ = false;
    int selected_ = -1;
    bool voltageEnabled_ = false;
    std::map<Trackbar, std::pair<int, int>> ranges_;
    std::map<Trackbar, int> positions_;
    std::chrono::milliseconds timerPeriod_{0};
};

class RecordingLog final : public EventLog {
public:
    void add(const std::string& text, LogType type) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({text, type});
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> texts;
        for (const auto& l : lines_) {
            texts.push_back(l.first);
        }
        return texts;
    }
    int count(const std::string& prefix) const {
        const auto all = lines();
        return static_cast<int>(std::count_if(
            all.begin(), all.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
    }
    LogType typeOf(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_) {
            if (l.first.starts_with(prefix)) {
                return l.second;
            }
        }
        return LogType::Pass;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, LogType>> lines_;
};

// A simulated tester with a source, the program's connection to it, and the loop. Cycles run on
// the test's thread unless a test starts the loop's own thread.
class MonitoringLoopTest : public ::testing::Test {
protected:
    void startWith(const std::string& source, std::uint8_t model = 20) {
        sim::SimulatedTesterOptions options;
        options.source = source;
        options.modelCode = model;
        options.noiseMv = 0;
        std::string error;
        simTester = sim::SimulatedTester::start(options, error);
        ASSERT_TRUE(simTester) << error;
        opener = std::make_unique<RecordingOpener>(simTester->slavePath(), sent);
        connection = std::make_unique<TesterConnection>(*opener);
        ASSERT_TRUE(connection->connect("KTPD0001", [this](int code) { events.onStatus(code); }))
            << connection->lastError();
        connected = true;
        loop = std::make_unique<MonitoringLoop>(
            MonitorContext{*connection, port, requests, events, settings, connected, view, log});
    }

    void TearDown() override {
        if (loop) {
            loop->stop();
        }
        loop.reset();
        connection.reset();
    }

    // Runs cycles until the condition holds (at most the time given).
    bool cycleUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 8s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            loop->runCycle();
        }
        return true;
    }

    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 8s) {
        return wattline::testing::waitUntil(condition, limit);
    }

    bool ready() const { return port.attachedAndReady.load() != 0; }

    int positionOf(const std::string& text) const {
        const auto list = view.list();
        const auto it = std::find(list.begin(), list.end(), text);
        return it == list.end() ? -1 : static_cast<int>(it - list.begin());
    }

    std::unique_ptr<sim::SimulatedTester> simTester;
    RecordingPort::Log sent;
    std::unique_ptr<RecordingOpener> opener;
    std::unique_ptr<TesterConnection> connection;
    PortStatus port;
    MonitorRequests requests;
    PortEvents events;
    TestSettings settings;
    std::atomic<bool> connected{false};
    RecordingView view;
    RecordingLog log;
    std::unique_ptr<MonitoringLoop> loop;
};

}  // namespace

TEST_F(MonitoringLoopTest, SourceAttachedBeforeConnectIsFoundAndShown) {
    startWith("pd65w");
    loop->start();
    ASSERT_TRUE(waitUntil([&] { return ready(); }, 5s));
    // The capabilities are logged once, in order, and listed.
    EXPECT_EQ(log.count("Port detected capabilities:"), 1);
    EXPECT_EQ(log.typeOf("Port detected capabilities:"), LogType::Diagnostics);
    const auto list = view.list();
    ASSERT_GE(list.size(), 5U);
    EXPECT_EQ(list[0], "PD-FIX 5.00V");
    EXPECT_TRUE(view.listEnabled());
    EXPECT_EQ(view.text(Field::ProfileType), "PD-FIX");
    EXPECT_EQ(view.text(Field::RatedCurrent), "3000mA");
    EXPECT_EQ(view.text(Field::LoadLimitLabel), "3000mA");
    EXPECT_EQ(view.range(Trackbar::Load), (std::pair<int, int>{0, 3000}));
    ASSERT_TRUE(waitUntil([&] { return view.text(Field::Vbus) != "<unset>"; }, 3s));
    EXPECT_EQ(view.text(Field::Vbus).substr(0, 3), "5.0");
    EXPECT_EQ(view.text(Field::Temperature).back(), 'C');
    EXPECT_EQ(view.text(Field::Capacity), "0\r\n0");
    loop->stop();
    EXPECT_EQ(log.count("Port detected capabilities:"), 1);
}

TEST_F(MonitoringLoopTest, ProfileSelectionSendsTheEntryAndTheNotificationRebuildsTheList) {
    startWith("pd65w");
    ASSERT_TRUE(cycleUntil([&] { return ready(); }));
    const int nineVolts = positionOf("PD-FIX 9.00V");
    ASSERT_GE(nineVolts, 0);
    const std::uint8_t index = port.profiles().entries[static_cast<std::size_t>(nineVolts)].index();
    sent.clear();
    ASSERT_EQ(pickProfile(nineVolts, 20, port, requests), std::nullopt);
    ASSERT_TRUE(cycleUntil([&] { return log.count("New profile selected") == 1; }));
    const auto selects = sent.with(0x0D);
    ASSERT_EQ(selects.size(), 1U);
    EXPECT_EQ(selects[0], (std::vector<std::uint8_t>{0x0D, index, 0x28, 0x23}));  // 9000 mV
    EXPECT_EQ(port.profileChanged.load(), 1);
    EXPECT_EQ(port.requestedMv.load(), 9000);
    EXPECT_EQ(log.count("Voltage:9.00V Max Current:3000mA"), 1);
    EXPECT_EQ(view.text(Field::ProfileType), "PD-FIX");
    EXPECT_FALSE(view.voltageEnabled());

    // A PPS pick sends 5000 mV and enables the Set Voltage group on the new profile.
    const int pps = positionOf("PD-PPS 3.30V-11.00V");
    ASSERT_GE(pps, 0);
    ASSERT_EQ(pickProfile(pps, 20, port, requests), std::nullopt);
    ASSERT_TRUE(cycleUntil([&] { return log.count("New profile selected") == 2; }));
    EXPECT_EQ(sent.with(0x0D).back()[2], 0x88);  // 5000 mV = 0x1388
    EXPECT_TRUE(view.voltageEnabled());
    EXPECT_EQ(view.text(Field::VoltageMinLabel), "3300mV");

    // The voltage request goes to the active PPS entry.
    ASSERT_EQ(submitVoltage("7019", port, requests), std::nullopt);
    ASSERT_TRUE(cycleUntil([&] { return !requests.voltageSetPending.load(); }));
    const auto last = sent.with(0x0D).back();
    EXPECT_EQ(last[2] | (last[3] << 8), 7019);
}

TEST_F(MonitoringLoopTest, LoadChangeSpeedsSendTheirFrames) {
    startWith("pd65w");
    ASSERT_TRUE(cycleUntil([&] { return ready(); }));
    struct Case {
        LoadChangeSpeed speed;
        std::uint16_t load;
        std::vector<std::uint8_t> request;
    };
    const Case cases[] = {
        {LoadChangeSpeed::Slow, 1000, {0x10, 0xE8, 0x03}},
        {LoadChangeSpeed::Fast, 1500, {0x11, 0xDC, 0x05, 12, 0}},
        {LoadChangeSpeed::Instant, 500, {0x11, 0xF4, 0x01, 0x70, 0x17}},
    };
    for (const Case& c : cases) {
        sent.clear();
        requests.loadChangeSpeed = static_cast<std::uint8_t>(c.speed);
        requests.requestLoad(c.load, port);
        loop->runCycle();
        const auto loads = sent.with(c.request[0]);
        ASSERT_EQ(loads.size(), 1U) << int(c.speed);
        EXPECT_EQ(loads[0], c.request);
    }
}

TEST_F(MonitoringLoopTest, PendingLoadIsSentEvenWhenAMeasurementLandsFirst) {
    startWith("pd65w");
    ASSERT_TRUE(cycleUntil([&] { return ready(); }));
    loop->runCycle();
    sent.clear();
    requests.requestLoad(1234, port);
    // In this cycle the measurement reply (setpoint still 0 at the tester) is published before
    // the load change goes out.
    loop->runCycle();
    ASSERT_EQ(sent.with(0x0C).size() >= 1U, true);
    const auto loads = sent.with(0x10);
    ASSERT_EQ(loads.size(), 1U);
    EXPECT_EQ(loads[0], (std::vector<std::uint8_t>{0x10, 0xD2, 0x04}));
}

TEST_F(MonitoringLoopTest, UnderVoltageEpisodeIsLoggedOnce) {
    startWith("usbc-3a");
    ASSERT_TRUE(cycleUntil([&] { return ready(); }));
    EXPECT_EQ(port.currentLimitMa.load(), 3000);
    // The tester itself is told to allow up to 5 A, so it takes a load beyond the port's rating
    // while the program's own limit stays at the rated 3 A.
    TesterSettings forced = connection->settings();
    forced.currentLimitMode = 2;
    forced.currentLimit = 5000;
    connection->setSettings(forced);
    ASSERT_TRUE(connection->writeAllSettings());
    requests.loadChangeSpeed = static_cast<std::uint8_t>(LoadChangeSpeed::Instant);
    const auto settle = [&](std::uint16_t ma) {
        requests.requestLoad(ma, port);
        return cycleUntil([&] {
            return port.internalLoadMa.load() != 0 &&
                   std::abs(port.internalLoadMa.load() - int{ma}) < 25;
        });
    };
    // 4300 mA overloads the 3 A port, which folds its voltage back.
    ASSERT_TRUE(settle(4300));
    for (int i = 0; i < 4; ++i) {
        loop->runCycle();
    }
    EXPECT_EQ(log.count("V="), 1) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(log.typeOf("V="), LogType::Error);
    const auto lines = log.lines();
    const auto it = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.starts_with("V="); });
    EXPECT_NE(it->find("mA Capacity="), std::string::npos);
    EXPECT_NE(it->find("lmAh,"), std::string::npos);
    EXPECT_NE(it->find(", Under voltage detected"), std::string::npos);

    // A settled load within rating clears the episode; the next overload is a new one.
    ASSERT_TRUE(settle(1000));
    loop->runCycle();
    ASSERT_TRUE(settle(4300));
    loop->runCycle();
    EXPECT_EQ(log.count("V="), 2);
}

TEST_F(MonitoringLoopTest, DetachBlanksTheFieldsAndLogs) {
    startWith("pd65w");
    requests.logIntervalS = 10;
    ASSERT_TRUE(cycleUntil([&] { return ready(); }));
    EXPECT_EQ(view.timerPeriod(), 10000ms);
    simTester->unplugSource();
    ASSERT_TRUE(cycleUntil([&] { return log.count("Port detached") == 1; }));
    EXPECT_EQ(log.typeOf("Port detached"), LogType::Diagnostics);
    EXPECT_FALSE(ready());
    EXPECT_TRUE(view.list().empty());
    EXPECT_FALSE(view.listEnabled());
    EXPECT_EQ(view.text(Field::ProfileType), "");
    EXPECT_EQ(view.text(Field::Vbus), " ");
    EXPECT_EQ(view.text(Field::Power), " ");
    EXPECT_EQ(view.text(Field::LoadEdit), "0");
    EXPECT_EQ(view.timerPeriod(), 0ms);
    EXPECT_TRUE(events.detachSignal.wait(0ms));

    // Plugged in again: found and read again, and the capabilities are logged again.
    simTester->plugSource();
    ASSERT_TRUE(cycleUntil([&] { return ready(); }));
    EXPECT_EQ(log.count("Port detected capabilities:"), 2);
}

TEST_F(MonitoringLoopTest, CapabilityChangeLogsItsTwoLinesAndIsReadAgain) {
    startWith("pd65w");
    ASSERT_TRUE(cycleUntil([&] { return ready(); }));
    simTester->setSourceCurrentCap(1500);
    ASSERT_TRUE(cycleUntil([&] { return log.count("Port capability changed") == 1; }));
    EXPECT_EQ(log.count("Voltage:5.00V Max Current:1500mA"), 1)
        << ::testing::PrintToString(log.lines());
    EXPECT_EQ(view.text(Field::RatedCurrent), "1500mA");
    EXPECT_EQ(view.range(Trackbar::Load), (std::pair<int, int>{0, 1500}));
    // Not ready until the status poll notices the attachment again.
    ASSERT_TRUE(cycleUntil([&] { return ready(); }));
}

TEST_F(MonitoringLoopTest, NothingIsSentWithoutATester) {
    startWith("pd65w");
    connected = false;
    sent.clear();
    loop->runCycle();
    loop->runCycle();
    EXPECT_TRUE(sent.with(0x0A).empty());
    EXPECT_EQ(port.attachedAndReady.load(), 0);
}

TEST_F(MonitoringLoopTest, CapacityIntegratesTotalCurrentAndTruncates) {
    startWith("pd65w");
    port.totalMa = 3600;
    port.voltage = 5.0F;
    loop->integrateCapacity(1s);
    EXPECT_DOUBLE_EQ(port.capacityMah.load(), 1.0);
    EXPECT_DOUBLE_EQ(port.energyMwh.load(), 5.0);
    loop->resetCapacity();
    EXPECT_EQ(port.capacityMah.load(), 0.0);
    port.internalLoadMa = 1000;
    port.loopbackMa = 200;
    loop->logPeriodicMeasurement();
    EXPECT_EQ(log.count("V=5.00V, I Tester=1000mA, I Loopback=200mA, I Total~=3600mA"), 1);
}

// The voltage the user asked for is the one sent, even when a status reply lands between the
// request and the loop's next cycle and overwrites the requested voltage it shows.
TEST_F(MonitoringLoopTest, VoltageRequestSurvivesAStatusReply) {
    startWith("pd65w");
    ASSERT_TRUE(cycleUntil([&] { return ready(); }));
    const int pps = positionOf("PD-PPS 3.30V-11.00V");
    ASSERT_GE(pps, 0);
    ASSERT_EQ(pickProfile(pps, 20, port, requests), std::nullopt);
    ASSERT_TRUE(cycleUntil([&] { return log.count("New profile selected") == 1; }));
    sent.clear();
    ASSERT_EQ(submitVoltage("7000", port, requests), std::nullopt);
    port.requestedMv = 5000;  // what a status reply in between leaves there
    ASSERT_TRUE(cycleUntil([&] { return !requests.voltageSetPending.load(); }));
    const auto selects = sent.with(0x0D);
    ASSERT_EQ(selects.size(), 1U);
    EXPECT_EQ(selects[0][2] | (selects[0][3] << 8), 7000);
}

// A tester that goes away under the running loop: the readings are blanked and the loss logged
// once, and the loop idles instead of hammering a dead link.
TEST_F(MonitoringLoopTest, VanishedTesterBlanksThePortAndTheLoopIdles) {
    startWith("pd65w");
    loop->start();
    ASSERT_TRUE(waitUntil([&] { return view.text(Field::Vbus).ends_with(" V"); }, 6s));
    simTester->hangUp();
    ASSERT_TRUE(waitUntil([&] { return log.count("Connection to the tester lost") == 1; }, 6s));
    EXPECT_EQ(log.typeOf("Connection to the tester lost"), LogType::Error);
    EXPECT_EQ(view.text(Field::Vbus), " ");
    EXPECT_EQ(view.text(Field::ProfileType), "");
    EXPECT_FALSE(ready());
    EXPECT_TRUE(view.list().empty());

    // Idle, not spinning: over a second the process uses a small part of one core.
    const std::clock_t before = std::clock();
    std::this_thread::sleep_for(1s);
    const double cpuSeconds = static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
    EXPECT_LT(cpuSeconds, 0.5);
    EXPECT_EQ(log.count("Connection to the tester lost"), 1);
}
