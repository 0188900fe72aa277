// SPDX-License-Identifier: GPL-3.0-or-later
// The graph tests end to end: the test thread, the monitoring loop and the simulated tester over
// a real pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "app/main_controls.h"
#include "common/text_format.h"
#include "graph_fixture.h"
#include "graphs/step_response.h"
#include "graphs/sweep_rules.h"
#include "graphs/test_statistics.h"

using namespace wattline;
using namespace wattline::testing;

namespace {

class GraphRunnerTest : public GraphFixture {
protected:
    // 500 mA steps on the 3000 mA profile: seven steps of about 0.7 s.
    void useHalfAmpSteps() {
        settings.currentStepMa = 500;
        settings.timeStepMs = 667;
    }
};

}  // namespace

TEST_F(GraphRunnerTest, SweepStepsTheLoadAndJudgesEveryStepAtItsOwnLoad) {
    startTester();
    useHalfAmpSteps();
    sent.clear();
    run(GraphType::VoltageVsCurrent);
    const TestOutcome outcome = waitForEnd(30s);
    EXPECT_EQ(outcome.end, TestEnd::Completed);
    EXPECT_EQ(outcome.stepsMeasured, 7);
    EXPECT_EQ(outcome.stepsFailed, 0);
    EXPECT_TRUE(waitUntil([&] { return setLoads().size() >= 8; }, 3s));
    EXPECT_EQ(setLoads(), (std::vector<int>{0, 500, 1000, 1500, 2000, 2500, 3000, 0}));

    EXPECT_EQ(log.count("Start Voltage vs. Current Test", LogType::Diagnostics), 1);
    EXPECT_EQ(log.count("V=", LogType::Diagnostics), 7);
    EXPECT_EQ(log.count("End Voltage vs. Current Test", LogType::Diagnostics), 1);

    // Each step is read with its own load in place: VBUS falls by the 130 milliohms of source
    // and cable per step, and the curve carries every step.
    std::lock_guard lock(state.samplesMutex);
    for (std::size_t k = 0; k < 7; ++k) {
        const float expected = 5.0F - 0.065F * static_cast<float>(k);
        EXPECT_NEAR(state.sweep.measured[k], expected, 0.005F) << k;
        EXPECT_NEAR(state.chart->Sample(0, static_cast<int>(k)), expected, 0.005F) << k;
        EXPECT_TRUE(stepPasses(state.sweep, k)) << k;
    }
    EXPECT_EQ(state.chart->SampleCount(0), 7);
    EXPECT_EQ(view.summary(), sweepSummary(state.statistics));
    const auto steps = view.steps();
    ASSERT_EQ(steps.size(), 7U);
    EXPECT_EQ(steps.back().currentMa, 3000);
    EXPECT_NEAR(steps.back().lower, 4.0F, 1e-4);
    EXPECT_NEAR(steps.back().upper, 5.5F, 1e-4);
}

TEST_F(GraphRunnerTest, WeakChargerFailsTheUpperSteps) {
    startTester(quiet("weak-charger"));
    useHalfAmpSteps();
    run(GraphType::VoltageVsCurrent);
    const TestOutcome outcome = waitForEnd(30s);
    EXPECT_EQ(outcome.end, TestEnd::Completed);
    const auto steps = view.steps();
    ASSERT_EQ(steps.size(), 7U);
    for (const SweepStep& step : steps) {
        EXPECT_EQ(step.pass, step.currentMa < 2500) << step.currentMa << " mA: " << step.voltage;
    }
    EXPECT_EQ(outcome.stepsFailed, 2);
    EXPECT_EQ(log.count("Under Voltage, V=", LogType::Error), 2);
}

// The source lowers its capability to 1.5 A in the middle of the sweep: the tester cannot draw
// the loads above it, so those steps fail for the current they did not reach, and the log line,
// the step and the CSV say so together.
TEST_F(GraphRunnerTest, StepsAboveACappedSourceFailForTheCurrentNotReached) {
    startTester();
    useHalfAmpSteps();
    run(GraphType::VoltageVsCurrent);
    ASSERT_TRUE(view.waitForSteps(3, 20s));  // 0, 500 and 1000 mA measured
    simTester->setSourceCurrentCap(1500);
    const TestOutcome outcome = waitForEnd(30s);
    EXPECT_EQ(outcome.end, TestEnd::Completed);
    const auto steps = view.steps();
    ASSERT_EQ(steps.size(), 7U);
    for (const SweepStep& step : steps) {
        SCOPED_TRACE(step.currentMa);
        EXPECT_EQ(step.pass, step.currentMa <= 1500);
        if (step.currentMa > 1500) {
            EXPECT_NEAR(step.measuredMa, 1500, 20);
            EXPECT_EQ(step.reason, formatText("current not reached: %d mA of %d mA",
                                              step.measuredMa, int{step.currentMa}));
        }
    }
    EXPECT_EQ(outcome.stepsFailed, 3);
    EXPECT_EQ(log.count("V=", LogType::Error), 3);
    int reasons = 0;
    for (const auto& [text, type] : log.lines()) {
        reasons += text.find(", current not reached: ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(reasons, 3);
    std::lock_guard lock(state.samplesMutex);
    const std::string csv = sweepCsv(state.sweep);
    EXPECT_NE(csv.find(",3000,"), std::string::npos) << csv;
    std::size_t failed = 0;
    for (auto at = csv.find(",FAIL"); at != std::string::npos; at = csv.find(",FAIL", at + 1)) {
        ++failed;
    }
    EXPECT_EQ(failed, 3U) << csv;
}

TEST_F(GraphRunnerTest, StopEndsTheSweepAtTheNextWaitAndReleasesTheLoad) {
    startTester();
    settings.currentStepMa = 500;
    settings.timeStepMs = 20000;
    run(GraphType::VoltageVsCurrent);
    ASSERT_TRUE(waitUntil([&] { return log.count("Start Voltage vs. Current Test") == 1; }, 10s));
    const auto pressed = std::chrono::steady_clock::now();
    runner->requestStop();
    const TestOutcome outcome = waitForEnd(5s);
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 5s);
    EXPECT_EQ(outcome.end, TestEnd::Stopped);
    EXPECT_EQ(outcome.stepsMeasured, 0);
    EXPECT_TRUE(state.idle.load());
    EXPECT_TRUE(requests.testIdle.load());
    EXPECT_EQ(log.count("End Voltage vs. Current Test"), 1);
    EXPECT_TRUE(waitUntil([&] { return !requests.loadChangePending.load(); }, 3s));
    EXPECT_EQ(setLoads().back(), 0);
}

TEST_F(GraphRunnerTest, DetachEndsTheSweepAndDropsTheCurve) {
    startTester();
    useHalfAmpSteps();
    run(GraphType::VoltageVsCurrent);
    ASSERT_TRUE(view.waitForSteps(2, 20s));
    simTester->unplugSource();
    const TestOutcome outcome = waitForEnd(10s);
    EXPECT_EQ(outcome.end, TestEnd::Detached);
    std::lock_guard lock(state.samplesMutex);
    const auto k = static_cast<std::size_t>(outcome.stepsMeasured) - 1;
    // The step after the last one read is recorded at 0 V and the curve drops to the bottom.
    std::size_t zero = k + 1;
    while (zero < 7 && state.sweep.measured[zero] != 0.0F) {
        ++zero;
    }
    ASSERT_LT(zero, 7U);
    for (std::size_t i = zero; i < zero + 5; ++i) {
        EXPECT_EQ(state.sweep.plotted[i], static_cast<float>(state.yMin.load())) << i;
    }
}

TEST_F(GraphRunnerTest, GraphTypeChangeOrProfileChangeEndsTheSweep) {
    startTester();
    useHalfAmpSteps();
    run(GraphType::VoltageVsCurrent);
    ASSERT_TRUE(view.waitForSteps(1, 20s));
    requests.testIdle = true;  // what the Graph Type list does
    TestOutcome outcome = waitForEnd(10s);
    EXPECT_EQ(outcome.end, TestEnd::TestIdle);
    EXPECT_LT(outcome.stepsMeasured, 7);

    // The source renegotiates during the next sweep: the test stops with its message.
    run(GraphType::VoltageVsCurrent);
    ASSERT_TRUE(view.waitForSteps(1, 20s));
    requests.requestProfile(1);
    outcome = waitForEnd(10s);
    EXPECT_EQ(outcome.end, TestEnd::ProfileChanged);
    const auto messages = view.messages();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0].first, kProfileChangedMessage);
    EXPECT_EQ(messages[0].second, "Test stopped");
    EXPECT_EQ(port.profileChanged.load(), 0);
}

TEST_F(GraphRunnerTest, RealTimeGraphTracesTheLastSecondAndCountsRealReadings) {
    startTester();
    run(GraphType::RealTimeVoltage);
    // Until the trace has filled its 1000 entries (about a second).
    ASSERT_TRUE(waitUntil([&] { return state.chart->Sample(0, 999) != kNoValue; }, 20s));
    ASSERT_GT(view.readings().size(), 20U);
    runner->requestStop();
    const TestOutcome outcome = waitForEnd(5s);
    EXPECT_EQ(outcome.end, TestEnd::Stopped);
    EXPECT_GT(outcome.realReadings, 20);
    EXPECT_EQ(static_cast<std::size_t>(outcome.realReadings), view.readings().size());
    EXPECT_NEAR(view.rate(), outcome.realReadingsPerSecond(), 1e-9);
    EXPECT_TRUE(outcome.summary.starts_with("V(Min): 5.00V") ||
                outcome.summary.starts_with("Minimum: 5.00V"))
        << outcome.summary;

    // The trace holds the newest 1000 entries with no gap of a whole millisecond or more left
    // unfilled, labelled in tenths of seconds now that the graph has stopped.
    const RealTimeTrace& trace = state.trace;
    ASSERT_EQ(trace.size(), RealTimeTrace::kCapacity);
    for (std::size_t i = 1; i < trace.size(); ++i) {
        const float gap = trace.time(i) - trace.time(i - 1);
        ASSERT_GT(gap, 0.0F) << i;
        ASSERT_LT(gap, 1.81F) << i;
    }
    EXPECT_EQ(state.chart->SampleLabel(999), formatText("%.1f", trace.time(999) / 1000.0));
    EXPECT_NEAR(state.chart->Sample(0, 500), 5.0F, 0.01F);

    // Each real reading carries its time on the clock trace lines share; with no trace running
    // that clock counts from the graph's start, as the graph's own times do.
    std::int64_t previous = -1;
    for (const RealReading& reading : view.readings()) {
        EXPECT_GT(reading.clockUs, previous);
        EXPECT_NEAR(static_cast<double>(reading.clockUs) / 1000.0, reading.timeMs, 0.01);
        previous = reading.clockUs;
    }
}

TEST_F(GraphRunnerTest, RealTimeGraphEndsWhenTheSourceDetaches) {
    startTester();
    run(GraphType::RealTimeVoltage);
    ASSERT_TRUE(waitUntil([&] { return !view.readings().empty(); }, 10s));
    simTester->unplugSource();
    const TestOutcome outcome = waitForEnd(10s);
    EXPECT_EQ(outcome.end, TestEnd::Detached);
    EXPECT_TRUE(requests.testIdle.load());
}

TEST_F(GraphRunnerTest, StepResponseNeedsItsFirmware) {
    struct Case {
        std::uint8_t model;
        std::uint8_t firmware;
        bool runs;
    };
    const Case cases[] = {{20, 38, false}, {20, 39, true}, {10, 29, false}, {10, 30, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + " / " + std::to_string(c.firmware));
        runner.reset();
        loop.reset();
        connection.reset();
        auto options = quiet();
        options.modelCode = c.model;
        options.firmwareVersion = c.firmware;
        startTester(options);
        sent.clear();
        run(GraphType::StepResponse);
        const TestOutcome outcome = waitForEnd(30s);
        EXPECT_EQ(outcome.end, c.runs ? TestEnd::Completed : TestEnd::NotRun);
        EXPECT_EQ(sent.with(command::kStepResponse).size(), c.runs ? 1U : 0U);
        const auto messages = view.messages();
        if (c.runs) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1U);
            EXPECT_EQ(messages[0].second, kFirmwareGateTitle);
            EXPECT_EQ(messages[0].first, *firmwareGateRefusal(c.firmware, c.model == 20 ? 39 : 30));
        }
    }
    EXPECT_FALSE(stepResponseMinimumFirmware(30).has_value());
}

namespace {

std::uint16_t u16At(const std::vector<std::uint8_t>& payload, std::size_t at) {
    return static_cast<std::uint16_t>(payload.at(at) | (payload.at(at + 1) << 8));
}

// The position of the first request with `code` in what was sent.
std::ptrdiff_t firstSent(RecordingPort::Log& log, std::uint8_t code) {
    std::lock_guard lock(log.mutex);
    const auto it = std::find_if(log.requests.begin(), log.requests.end(),
                                 [code](const auto& r) { return !r.empty() && r[0] == code; });
    return it == log.requests.end() ? -1 : it - log.requests.begin();
}

}  // namespace

// One request with both currents, three replies of 25 assembled into the 75 plotted samples,
// the extremes in the summary, and the load let go at once afterwards.
TEST_F(GraphRunnerTest, StepResponseCapturesTheStepAndReleasesTheLoad) {
    startTester();
    state.stepInitialMa = 200;
    state.stepFinalMa = 1500;
    sent.clear();
    run(GraphType::StepResponse);
    const TestOutcome outcome = waitForEnd(30s);
    EXPECT_EQ(outcome.end, TestEnd::Completed);

    const auto requestsSent = sent.with(command::kStepResponse);
    ASSERT_EQ(requestsSent.size(), 1U);
    EXPECT_EQ(u16At(requestsSent[0], 1), 200);
    EXPECT_EQ(u16At(requestsSent[0], 3), 1500);
    const auto releases = sent.with(command::kSetLoadRamped);
    ASSERT_EQ(releases.size(), 1U);
    EXPECT_EQ(u16At(releases[0], 1), 0);
    EXPECT_EQ(u16At(releases[0], 3), 5000);
    EXPECT_LT(firstSent(sent, command::kStepResponse), firstSent(sent, command::kSetLoadRamped));
    EXPECT_TRUE(waitUntil([&] { return simTester->port().setpointMa == 0; }, 5s));

    const LineChart& chart = *state.chart;
    EXPECT_EQ(chart.Title(), "Step Response: 200 mA to 1500 mA");
    ASSERT_EQ(chart.SampleCount(0), 75);
    EXPECT_EQ(chart.SampleLabel(0), "0");
    EXPECT_EQ(chart.SampleLabel(74), "7400");
    std::array<std::uint16_t, 75> millivolts{};
    {
        std::lock_guard lock(state.samplesMutex);
        for (std::size_t i = 0; i < 75; ++i) {
            const float v = state.sweep.plotted[i];
            EXPECT_EQ(chart.Sample(0, static_cast<int>(i)), v) << i;
            millivolts[i] = static_cast<std::uint16_t>(std::lround(v * 1000.0F));
        }
        EXPECT_EQ(state.sweep.plotted[75], kNoValue);
    }
    // Before the switch at 1 ms VBUS sits at the initial load's level (130 milliohms of source
    // and cable), after it the source dips and settles at the final load's.
    EXPECT_NEAR(millivolts[0], 5000 - 26, 2);
    EXPECT_NEAR(millivolts[74], 5000 - 195, 2);
    const StepExtremes extremes = scanStepExtremes(millivolts);
    EXPECT_EQ(extremes.minAt, 10);
    EXPECT_EQ(outcome.summary, stepResponseSummary(extremes));
    EXPECT_EQ(view.summary(), outcome.summary);
    EXPECT_FLOAT_EQ(state.statistics.vMin.load(), extremes.minMv);  // millivolts for this test
    EXPECT_EQ(state.lastStepFinalMa.load(), 1500);
}

// A stiff source stays inside the bands; a weak one dips out of the widened band right after
// the step, and both have settled inside the final limits by 5 ms.
TEST_F(GraphRunnerTest, StepResponseVerdictsFollowTheSource) {
    struct Case {
        const char* source;
        bool dipsOut;
    };
    for (const Case& c : {Case{"pd65w", false}, Case{"weak-charger", true}}) {
        SCOPED_TRACE(c.source);
        runner.reset();
        loop.reset();
        connection.reset();
        startTester(quiet(c.source));
        run(GraphType::StepResponse);
        ASSERT_EQ(waitForEnd(30s).end, TestEnd::Completed);
        std::vector<StepRow> rows;
        {
            std::lock_guard lock(state.samplesMutex);
            rows = stepRows(state.sweep.plotted, 1000, stepResponseWindow(port, 1000, false));
        }
        ASSERT_EQ(rows.size(), 75U);
        const bool anyFailBefore5ms =
            std::any_of(rows.begin(), rows.begin() + 50, [](const StepRow& r) { return !r.pass; });
        EXPECT_EQ(anyFailBefore5ms, c.dipsOut);
        EXPECT_TRUE(
            std::all_of(rows.begin() + 50, rows.end(), [](const StepRow& r) { return r.pass; }));
    }
}

// A tester that goes away mid-capture ends the capture at once: no release is sent to a tester
// that is not there, and the samples keep their zero fill.
TEST_F(GraphRunnerTest, StepResponseEndsWhenTheTesterGoesAwayMidCapture) {
    startTester();
    simTester->setStepCaptureTime(60s);
    sent.clear();
    run(GraphType::StepResponse);
    ASSERT_TRUE(waitUntil([&] { return simTester->stepCaptureRunning(); }, 10s));
    runner->requestStop();  // cannot interrupt the capture: the thread keeps waiting
    EXPECT_FALSE(runner->finished());
    simTester->hangUp();
    const TestOutcome outcome = waitForEnd(20s);
    EXPECT_EQ(outcome.end, TestEnd::Incomplete);
    EXPECT_TRUE(sent.with(command::kSetLoadRamped).empty());
    EXPECT_EQ(outcome.summary, "V(Min): 0.00V at 0 microseconds   V(Max): 0.00V at 0 microseconds");
    std::lock_guard lock(state.samplesMutex);
    EXPECT_EQ(state.sweep.plotted[0], 0.0F);
    EXPECT_EQ(state.sweep.plotted[74], 0.0F);
}
