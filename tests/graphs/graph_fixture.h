// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "graphs/graph_setup.h"
#include "graphs/graph_test_runner.h"
#include "monitor/monitoring_loop.h"
#include "monitor/recording_port.h"
#include "sim/simulated_tester.h"
#include "support/wait_until.h"

namespace wattline::testing {

using namespace std::chrono_literals;

// The monitoring loop's window, unseen.
class NullMonitorView final : public MonitorView {
public:
    // Each override does nothing, so the monitoring loop can run its display calls without a
    // window and nothing it shows is kept.
    void setText(Field, const std::string&) override {}
    void clearVoltageList() override {}
    void appendVoltageListItem(const std::string&) override {}
    void selectVoltageListItem(int) override {}
    void setVoltageControlsEnabled(bool) override {}
    void setTrackbarRange(Trackbar, int, int) override {}
    void setTrackbarPosition(Trackbar, int) override {}
    void setTrackbarLineSize(Trackbar, int) override {}
    void startMeasurementTimer(std::chrono::milliseconds) override {}
    void stopMeasurementTimer() override {}
};

// Keeps every logged line with its type, in arrival order, under a mutex, because the monitoring
// loop and the test thread both log while the test reads.
class MemoryLog final : public EventLog {
public:
    void add(const std::string& text, LogType type) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(text, type);
    }
    // Returns a copy taken under the lock, so a caller can iterate while other threads keep adding
    // lines.
    std::vector<std::pair<std::string, LogType>> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Counts lines whose text starts with prefix. With no type, lines of every type count; with a
    // type, only lines of that type count. An empty prefix matches every line.
    int count(const std::string& prefix, std::optional<LogType> type = std::nullopt) const {
        int n = 0;
        // Iterates over the snapshot from lines(), so the mutex is not held during the loop and
        // lines added meanwhile are not counted.
        for (const auto& [text, t] : lines()) {
            n += text.starts_with(prefix) && (!type || t == *type) ? 1 : 0;
        }
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, LogType>> lines_;
};

// Everything a test thread shows, kept for the test to look at.
class RecordingTestView final : public GraphTestView {
public:
    void setSummary(const std::string& text) override {
        std::lock_guard lock(mutex_);
        summary_ = text;
    }
    void setReadingRate(double perSecond) override {
        std::lock_guard lock(mutex_);
        rate_ = perSecond;
    }
    void redraw() override {}
    void showMessage(const std::string& text, const std::string& title) override {
        std::lock_guard lock(mutex_);
        messages_.emplace_back(text, title);
    }
    // The outcome is stored under the lock and the waiters are woken after it is released.
    // waitForEnd's predicate then sees the value, even if it began waiting after the notify.
    void testEnded(const TestOutcome& outcome) override {
        {
            std::lock_guard lock(mutex_);
            outcome_ = outcome;
        }
        changed_.notify_all();
    }
    // Every recorded step wakes waitForSteps, which rechecks the total count rather than counting
    // wake-ups.
    void stepMeasured(const SweepStep& step) override {
        {
            std::lock_guard lock(mutex_);
            steps_.push_back(step);
        }
        changed_.notify_all();
    }
    // Readings wake no waiter. Tests read them through readings() after waiting on a step or the
    // end.
    void realReading(const RealReading& reading) override {
        std::lock_guard lock(mutex_);
        readings_.push_back(reading);
    }

    // Returns the outcome as soon as one is stored, or nullopt when limit passes first. An outcome
    // stored before the call returns at once.
    std::optional<TestOutcome> waitForEnd(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [this] { return outcome_.has_value(); });
        return outcome_;
    }
    // True once at least count steps have been recorded since the last reset(), and false on
    // timeout. For example, waitForSteps(3, ...) after two steps waits for one more.
    bool waitForSteps(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return steps_.size() >= count; });
    }
    std::vector<SweepStep> steps() const {
        std::lock_guard lock(mutex_);
        return steps_;
    }
    std::vector<RealReading> readings() const {
        std::lock_guard lock(mutex_);
        return readings_;
    }
    std::vector<std::pair<std::string, std::string>> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::string summary() const {
        std::lock_guard lock(mutex_);
        return summary_;
    }
    double rate() const {
        std::lock_guard lock(mutex_);
        return rate_;
    }
    // Clears the outcome, steps, readings and messages, but not the summary or rate. Those two
    // keep their last values into the next run.
    void reset() {
        std::lock_guard lock(mutex_);
        outcome_.reset();
        steps_.clear();
        readings_.clear();
        messages_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<TestOutcome> outcome_;
    std::vector<SweepStep> steps_;
    std::vector<RealReading> readings_;
    std::vector<std::pair<std::string, std::string>> messages_;
    std::string summary_;
    // rate() returns -2.0 until setReadingRate is first called.
    double rate_ = -2.0;
};

// A simulated tester with exact readings.
inline sim::SimulatedTesterOptions quiet(const std::string& source = "pd65w") {
    // Zero noise makes the simulated readings exact, so tests can compare voltages without
    // tolerance.
    sim::SimulatedTesterOptions options;
    options.source = source;
    options.noiseMv = 0;
    return options;
}

// A simulated tester on a pty, the program's connection to it (recording every request), the
// monitoring loop running on it, and the graph window's process-wide record.
class GraphFixture : public ::testing::Test {
protected:
    // Tears down in reverse order of startTester. The runner goes first because its context refers
    // to the connection and the shared state. The loop is stopped before it is destroyed. The pty
    // tester goes last because the connection opened its slave. loop can be null when startTester
    // failed an assertion before creating it.
    ~GraphFixture() override {
        runner.reset();
        if (loop) {
            loop->stop();
        }
        loop.reset();
        connection.reset();
        simTester.reset();
    }

    // Each ASSERT returns from this function on failure, leaving the later members null. Tests
    // must not go on to run() when it fails.
    void startTester(sim::SimulatedTesterOptions options = quiet()) {
        std::string error;
        simTester = sim::SimulatedTester::start(options, error);
        ASSERT_TRUE(simTester) << error;
        // The opener records every request written to the tester into sent, which setLoads()
        // decodes.
        opener = std::make_unique<RecordingOpener>(simTester->slavePath(), sent);
        connection = std::make_unique<TesterConnection>(*opener);
        // Status codes reported by the connection are passed on to the shared PortEvents.
        ASSERT_TRUE(connection->connect(options.serial, [this](int code) {
            events.onStatus(code);
        })) << connection->lastError();
        connected = true;
        // Both are read before the loop starts. Once the loop is running it may already have taken
        // the pending flag and sent the load.
        const bool loadPending = requests.loadChangePending.load();
        const std::size_t loadsBefore = setLoads().size();
        loop = std::make_unique<MonitoringLoop>(MonitorContext{
            *connection, port, requests, events, settings, connected, monitorView, log});
        loop->start();
        // Waits up to 8 s for the loop to report the port attached and ready.
        ASSERT_TRUE(waitUntil([this] { return port.attachedAndReady.load() != 0; }, 8s));
        // The first ready cycle sends a pending load (the initial one); what follows is the
        // test's. The loop takes the pending flag before it writes, so wait for the write itself.
        if (loadPending) {
            ASSERT_TRUE(waitUntil([&] { return setLoads().size() > loadsBefore; }, 3s));
        }
        // The runner is created last, over references to the fixture's members. run() and
        // waitForEnd() therefore need a successful startTester first.
        runner = std::make_unique<GraphTestRunner>(context(), view);
    }

    // Every member is passed by reference, so changes the test makes to settings or state after
    // start are seen by the runner.
    GraphContext context() { return {*connection, port, requests, events, settings, log, state}; }

    // What the window does at Run Test: the chart of the type, set up, then the thread.
    void run(GraphType type) {
        // The type is set before setUpGraph, which reads state.activeType to size the chart.
        state.activeType = type;
        state.chart = std::make_unique<LineChart>();
        setUpGraph(state, port, settings.currentStepMa.load());
        // The monitoring loop reads the graph type and the idle flag from the shared requests.
        requests.graphType = static_cast<std::uint8_t>(type);
        state.idle = false;
        requests.testIdle = false;
        // Clears the previous run's outcome and steps, so waitForEnd and waitForSteps only see
        // this run.
        view.reset();
        ASSERT_TRUE(runner->start());
    }

    // The runner is joined even when the wait timed out. A missing outcome records a failure and
    // returns a default TestOutcome, so the test can go on checking.
    TestOutcome waitForEnd(std::chrono::milliseconds limit) {
        const auto outcome = view.waitForEnd(limit);
        EXPECT_TRUE(outcome.has_value()) << "the test did not end";
        runner->join();
        return outcome.value_or(TestOutcome{});
    }

    // The loads sent with SetLoad, in order.
    std::vector<int> setLoads() {
        // Bytes 1 and 2 of each request form a little-endian load. For example, 0xE8 and 0x03 give
        // 232 | 768 = 1000. A request shorter than three bytes gives -1.
        std::vector<int> loads;
        for (const auto& request : sent.with(command::kSetLoad)) {
            loads.push_back(request.size() >= 3 ? request[1] | (request[2] << 8) : -1);
        }
        return loads;
    }

    std::unique_ptr<sim::SimulatedTester> simTester;
    // Shared by the opener and setLoads(); it holds every request in the order it was sent.
    RecordingPort::Log sent;
    std::unique_ptr<RecordingOpener> opener;
    std::unique_ptr<TesterConnection> connection;
    PortStatus port;
    MonitorRequests requests;
    PortEvents events;
    TestSettings settings;
    // Atomic because the monitoring loop's thread reads it while the test thread sets it.
    std::atomic<bool> connected{false};
    NullMonitorView monitorView;
    MemoryLog log;
    std::unique_ptr<MonitoringLoop> loop;
    GraphWindowState state;
    RecordingTestView view;
    std::unique_ptr<GraphTestRunner> runner;
};

}  // namespace wattline::testing
