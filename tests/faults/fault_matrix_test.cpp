// SPDX-License-Identifier: GPL-3.0-or-later
// Every fault the simulated tester can play, against every activity that talks to a tester: no
// crash, no hang beyond the reply time-outs, no busy loop, a clear message or log line, and
// recovery once the fault ends or the tester comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "config/calibration.h"
#include "graphs/graph_fixture.h"
#include "monitor/live_vbus.h"
#include "platform/posix_serial_port.h"
#include "sim/simulated_tester.h"
#include "support/scripted_prompts.h"

namespace wattline::testing {
namespace {

using namespace std::chrono_literals;

enum class Fault {
    Silent,
    WrongCode,
    LateReply,
    StrayBytes,
    BadEndByte,
    DroppedFrames,
    HangUp,
    Killed
};
enum class Activity { Connect, Monitoring, Sweep, StepResponse, Tracing, CalibrationRead };

const char* name(Fault f) {
    switch (f) {
        case Fault::Silent:
            return "Silent";
        case Fault::WrongCode:
            return "WrongReplyCode";
        case Fault::LateReply:
            return "LateReply";
        case Fault::StrayBytes:
            return "StrayBytes";
        case Fault::BadEndByte:
            return "BadEndByte";
        case Fault::DroppedFrames:
            return "DroppedFrames";
        case Fault::HangUp:
            return "HangUp";
        case Fault::Killed:
            return "SimulatorKilled";
    }
    return "?";
}

const char* name(Activity a) {
    switch (a) {
        case Activity::Connect:
            return "Connect";
        case Activity::Monitoring:
            return "Monitoring";
        case Activity::Sweep:
            return "Sweep";
        case Activity::StepResponse:
            return "StepResponse";
        case Activity::Tracing:
            return "Tracing";
        case Activity::CalibrationRead:
            return "CalibrationRead";
    }
    return "?";
}

// The protocol's waits, shortened so that the matrix runs in reasonable time; the faults scale
// with them (a late reply comes after three reply time-outs).
TesterTimeouts shortTimeouts() {
    TesterTimeouts t;
    t.reply = 150ms;
    t.tracingReply = 300ms;
    t.settingsPause = 10ms;
    t.stepWrite = 600ms;
    t.stepReply = 900ms;
    return t;
}
constexpr auto kLateReply = 450ms;
// Longest a fault may take to show: two unanswered status polls at the tracing time-out, plus
// the cycles' own sleeps.
constexpr auto kNoticeLimit = 8s;
constexpr auto kRecoveryLimit = 12s;

// Opens whichever simulated tester is current: a tester that went away is replaced by a new one.
class SwitchableOpener final : public PortOpener {
public:
    void setPath(const std::string& path) {
        std::lock_guard lock(mutex_);
        path_ = path;
    }
    std::unique_ptr<SerialPort> open(const std::string&, std::string& error) override {
        std::lock_guard lock(mutex_);
        return platform::PosixSerialPort::openTty(path_, error);
    }

private:
    std::mutex mutex_;
    std::string path_;
};

// The published VBUS, sampled the way the Calibration dialog's Read does.
class LiveSampler final : public VbusSampler {
public:
    explicit LiveSampler(const PortStatus& port) : live_(port) {}
    std::optional<float> volts() override { return live_.volts(); }
    bool wait(std::chrono::milliseconds interval) override {
        std::this_thread::sleep_for(interval);
        return true;
    }

private:
    LiveVbus live_;
};

class NoStore final : public CalibrationStore {
public:
    bool read(std::uint8_t, CalibrationRecord&) override { return false; }
    bool write(std::uint8_t, int, std::uint8_t, const CalibrationRecord&) override { return false; }
    bool reset(std::uint8_t) override { return false; }
};

// CPU time of the whole process against wall time: a thread spinning on a dead tester would use
// a full core.
class CpuMeter {
public:
    CpuMeter() : cpu_(std::clock()), wall_(std::chrono::steady_clock::now()) {}
    double share() const {
        const double cpu = static_cast<double>(std::clock() - cpu_) / CLOCKS_PER_SEC;
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_;
        return wall.count() > 0 ? cpu / wall.count() : 0.0;
    }

private:
    std::clock_t cpu_;
    std::chrono::steady_clock::time_point wall_;
};

class FaultMatrixTest : public ::testing::TestWithParam<std::tuple<Fault, Activity>> {
protected:
    Fault fault() const { return std::get<0>(GetParam()); }
    Activity activity() const { return std::get<1>(GetParam()); }
    bool benign() const { return fault() == Fault::StrayBytes; }
    bool goesAway() const { return fault() == Fault::HangUp || fault() == Fault::Killed; }

    ~FaultMatrixTest() override {
        runner.reset();
        if (loop) {
            loop->stop();
        }
        loop.reset();
        connection.reset();
        simTester.reset();
    }

    void startSimulator() {
        std::string error;
        auto options = quiet();
        options.serial = "KTPD7F01";
        simTester = sim::SimulatedTester::start(options, error);
        ASSERT_TRUE(simTester) << error;
        opener.setPath(simTester->slavePath());
    }

    void inject() {
        switch (fault()) {
            case Fault::Silent:
                simTester->setSilent(true);
                break;
            case Fault::WrongCode:
                simTester->setWrongReplyCode(true);
                break;
            case Fault::LateReply:
                simTester->setReplyDelay(kLateReply);
                break;
            case Fault::StrayBytes:
                simTester->setStrayBytes(true);
                break;
            case Fault::BadEndByte:
                simTester->corruptNextEndBytes(1000000);
                break;
            case Fault::DroppedFrames:
                simTester->dropNextFrames(1000000);
                break;
            case Fault::HangUp:
                simTester->hangUpOnNextRequest();
                break;
            case Fault::Killed:
                simTester->stop();
                break;
        }
    }

    // The fault ends: switches off, or a tester that went away is plugged in again.
    void heal() {
        if (goesAway()) {
            startSimulator();
            return;
        }
        simTester->setSilent(false);
        simTester->setWrongReplyCode(false);
        simTester->setReplyDelay(0ms);
        simTester->setStrayBytes(false);
        simTester->corruptNextEndBytes(0);
        simTester->dropNextFrames(0);
    }

    bool connect() {
        return connection->connect("KTPD7F01", [this](int code) { events.onStatus(code); });
    }

    void startMonitoring() {
        ASSERT_TRUE(connect()) << connection->lastError();
        connected = true;
        loop = std::make_unique<MonitoringLoop>(MonitorContext{
            *connection, port, requests, events, settings, connected, monitorView, log});
        loop->start();
        ASSERT_TRUE(waitUntil([this] { return port.attachedAndReady.load() != 0; }, 8s));
    }

    // What the graph window does at Run Test: the chart of the type, set up, then the thread.
    void runTest(GraphType type) {
        if (!runner) {
            runner = std::make_unique<GraphTestRunner>(
                GraphContext{*connection, port, requests, events, settings, log, state}, testView);
        }
        state.activeType = type;
        state.chart = std::make_unique<LineChart>();
        setUpGraph(state, port, settings.currentStepMa.load());
        requests.graphType = static_cast<std::uint8_t>(type);
        state.idle = false;
        requests.testIdle = false;
        ASSERT_TRUE(runner->start());
    }

    // What the program says when a tester stops answering or goes away.
    int troubleLines() const {
        return log.count("The tester does not answer", LogType::Error) +
               log.count("Connection to the tester lost", LogType::Error);
    }

    // After the fault ended: a tester that went away is selected again, as the user would.
    bool recovered() {
        if (goesAway()) {
            connected = false;
            if (!waitUntil([this] { return port.attachedAndReady.load() == 0; }, 2s) ||
                !connect()) {
                return false;
            }
            connected = true;
        }
        const std::uint32_t before = port.readings.load();
        return waitUntil(
            [&] { return port.attachedAndReady.load() != 0 && port.readings.load() > before + 1; },
            kRecoveryLimit);
    }

    SwitchableOpener opener;
    std::unique_ptr<sim::SimulatedTester> simTester;
    std::unique_ptr<TesterConnection> connection =
        std::make_unique<TesterConnection>(opener, SerialLink::Options{}, shortTimeouts());
    PortStatus port;
    MonitorRequests requests;
    PortEvents events;
    TestSettings settings;
    std::atomic<bool> connected{false};
    NullMonitorView monitorView;
    MemoryLog log;
    GraphWindowState state;
    RecordingTestView testView;
    std::unique_ptr<MonitoringLoop> loop;
    std::unique_ptr<GraphTestRunner> runner;
};

TEST_P(FaultMatrixTest, NoticedReportedAndRecovered) {
    startSimulator();
    if (activity() == Activity::Connect) {
        inject();
        const auto started = std::chrono::steady_clock::now();
        const bool ok = connect();
        // Identify and its write, a sub-revision and the drain: never much more.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
        if (benign()) {
            EXPECT_TRUE(ok) << connection->lastError();
        } else {
            EXPECT_FALSE(ok);
            EXPECT_FALSE(connection->lastError().empty());
        }
        heal();
        // A late reply still on its way keeps a busy tester busy a moment longer; the user
        // simply selects it again.
        EXPECT_TRUE(waitUntil([this] { return connect(); }, 3s)) << connection->lastError();
        return;
    }

    startMonitoring();
    if (activity() == Activity::Sweep) {
        settings.currentStepMa = 500;
        settings.timeStepMs = 400;
        requests.timePerTestStepMs = 400;
        runTest(GraphType::VoltageVsCurrent);
        ASSERT_TRUE(testView.waitForSteps(1, 8s));
    }
    if (activity() == Activity::StepResponse) {
        // A capture long enough for the fault to come in the middle of it, within the reply
        // wait.
        simTester->setStepCaptureTime(500ms);
        state.stepInitialMa = 0;
        state.stepFinalMa = 1000;
        runTest(GraphType::StepResponse);
        ASSERT_TRUE(waitUntil([this] { return simTester->stepCaptureRunning(); }, 5s));
    }
    if (activity() == Activity::Tracing) {
        ASSERT_TRUE(connection->setTraceMode(true, [](const TraceRecord&) {}));
    }
    std::future<void> reading;
    ScriptedPrompts prompts;
    NoStore store;
    Calibration calibration(CalibrationContext{store, prompts});
    if (activity() == Activity::CalibrationRead) {
        calibration.open();
        reading = std::async(std::launch::async, [&] {
            LiveSampler sampler(port);
            calibration.read(0, sampler);
        });
        std::this_thread::sleep_for(300ms);
    }

    const CpuMeter cpu;
    inject();
    if (benign()) {
        // Noise before every reply changes nothing.
        const std::uint32_t before = port.readings.load();
        EXPECT_TRUE(waitUntil([&] { return port.readings.load() > before + 2; }, kNoticeLimit));
        EXPECT_EQ(troubleLines(), 0);
    } else {
        EXPECT_TRUE(waitUntil([this] { return troubleLines() > 0; }, kNoticeLimit))
            << "nothing said the tester stopped answering";
        EXPECT_EQ(port.attachedAndReady.load(), 0) << "stale readings must not pass for live ones";
    }
    if (activity() == Activity::Sweep) {
        const auto outcome = testView.waitForEnd(benign() ? 30s : kNoticeLimit);
        ASSERT_TRUE(outcome) << "the sweep did not end";
        EXPECT_EQ(outcome->end, benign() ? TestEnd::Completed : TestEnd::Detached);
        runner->join();
    }
    if (activity() == Activity::StepResponse) {
        // The capture already sent runs to its end or to its waits' limits, never longer.
        const auto outcome = testView.waitForEnd(kNoticeLimit);
        ASSERT_TRUE(outcome) << "the step response did not end";
        if (benign()) {
            EXPECT_EQ(outcome->end, TestEnd::Completed);
        }
        runner->join();
    }
    if (activity() == Activity::CalibrationRead) {
        ASSERT_EQ(reading.wait_for(kNoticeLimit), std::future_status::ready);
        reading.get();
        if (benign()) {
            EXPECT_FALSE(calibration.form().measured[0].text.empty());
            EXPECT_TRUE(prompts.shown().empty());
        } else {
            EXPECT_TRUE(prompts.saw(kReadingStoppedMessage, kCalibrationErrorTitle))
                << "a Read on stale readings must measure nothing";
        }
    }
    std::this_thread::sleep_for(500ms);  // the loop idles on, however long the fault lasts
    EXPECT_LT(cpu.share(), 0.6) << "busy loop while the tester misbehaves";

    heal();
    EXPECT_TRUE(recovered()) << "no live readings after the fault ended";
    if (!benign() && !goesAway()) {
        EXPECT_EQ(log.count("The tester answers again"), 1);
    }
    if (activity() == Activity::Tracing) {
        EXPECT_TRUE(connection->setTraceMode(true, [](const TraceRecord&) {}));
        EXPECT_TRUE(connection->setTraceMode(false));
    }
    if (activity() == Activity::StepResponse) {
        simTester->setStepCaptureTime(8ms);
        testView.reset();
        runTest(GraphType::StepResponse);
        const auto outcome = testView.waitForEnd(kRecoveryLimit);
        ASSERT_TRUE(outcome) << "no step response after the fault ended";
        EXPECT_EQ(outcome->end, TestEnd::Completed);
        runner->join();
    }
    if (activity() == Activity::CalibrationRead) {
        prompts.clear();
        LiveSampler sampler(port);
        calibration.read(0, sampler);
        EXPECT_TRUE(prompts.shown().empty());
        EXPECT_FALSE(calibration.form().measured[0].text.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cells, FaultMatrixTest,
    ::testing::Combine(::testing::Values(Fault::Silent, Fault::WrongCode, Fault::LateReply,
                                         Fault::StrayBytes, Fault::BadEndByte, Fault::DroppedFrames,
                                         Fault::HangUp, Fault::Killed),
                       ::testing::Values(Activity::Connect, Activity::Monitoring, Activity::Sweep,
                                         Activity::StepResponse, Activity::Tracing,
                                         Activity::CalibrationRead)),
    [](const auto& cell) {
        return std::string(name(std::get<0>(cell.param))) + "_" + name(std::get<1>(cell.param));
    });

}  // namespace
}  // namespace wattline::testing
