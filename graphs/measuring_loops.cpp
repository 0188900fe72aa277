// SPDX-License-Identifier: GPL-3.0-or-later
// The measuring loops of the voltage versus current sweep and of the real-time voltage graph.
// Neither sends tester commands: loads go through MonitorRequests, readings come from PortStatus
// as the monitoring loop publishes them.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "common/session_clock.h"
#include "common/text_format.h"
#include "graphs/graph_setup.h"
#include "graphs/graph_test_runner.h"
#include "graphs/sweep_rules.h"
#include "graphs/test_statistics.h"

namespace wattline {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kStopSignal = 0;
constexpr std::size_t kDetachSignal = 1;
// Without readings the real-time graph still moves on (a held value) this often.
constexpr auto kRealTimeWake = 20ms;
constexpr std::uint16_t kReleasedLoadMa = 50;
constexpr auto kReleasePoll = 100ms;
constexpr auto kFreshReadingPoll = 2ms;
// How often the real-time graph hands its window to the chart and its summary line to the view.
constexpr auto kWindowHandOver = 10ms;
constexpr auto kSummaryInterval = 100ms;
// A reading normally follows within milliseconds of the step time; past this the latest one is
// taken as it is (the tester stopped answering).
constexpr auto kFreshReadingGrace = 1000ms;
// Entries a detach drops to the bottom of the graph, from the step it happened in.
constexpr std::size_t kDetachDropEntries = 5;

struct Signals {
    std::array<Event*, 2> events;
    explicit Signals(GraphContext& c) : events{&c.state.stopSignal, &c.events.detachSignal} {}
    std::optional<std::size_t> wait(std::chrono::milliseconds timeout) {
        return waitForAny(events, timeout);
    }
};

// After a step's time ran out: waits for the monitoring loop's next reading, which is the first
// one taken with the step's load in place for the whole step time. A stop or detach meanwhile is
// returned like the step wait's.
std::optional<std::size_t> awaitFreshReading(GraphContext& c, Signals& signals,
                                             std::chrono::milliseconds limit) {
    const std::uint32_t since = c.port.readings.load(std::memory_order_acquire);
    const auto deadline = Clock::now() + limit;
    while (c.port.readings.load(std::memory_order_acquire) == since && Clock::now() < deadline) {
        if (auto signal = signals.wait(kFreshReadingPoll)) {
            return signal;
        }
    }
    return std::nullopt;
}

// Lets the load fall to 50 mA or less before the first step. Ends early (false) when the test
// is stopped or the source goes away, so that a tester that stopped answering cannot hold the
// thread for ever.
bool releaseLoad(GraphContext& c, Signals& signals, TestEnd& end) {
    c.requests.requestLoad(0, c.port);
    while (c.port.internalLoadMa.load() > kReleasedLoadMa) {
        if (c.requests.testIdle.load()) {
            end = TestEnd::TestIdle;
            return false;
        }
        if (auto signal = signals.wait(kReleasePoll)) {
            end = *signal == kStopSignal ? TestEnd::Stopped : TestEnd::Detached;
            return false;
        }
    }
    return true;
}

}  // namespace

TestOutcome runVoltageCurrentSweep(GraphContext& c, GraphTestView& view) {
    GraphWindowState& state = c.state;
    TestOutcome outcome;
    outcome.type = GraphType::VoltageVsCurrent;
    outcome.end = TestEnd::TestIdle;

    const std::uint16_t stepMa = std::max<std::uint16_t>(c.settings.currentStepMa.load(), 1);
    const std::uint16_t stepTimeMs = c.settings.timeStepMs.load();
    const std::chrono::milliseconds stepTime(stepTimeMs);
    const std::uint16_t limitMa = state.currentLimitMa.load();
    const float yMin = static_cast<float>(state.yMin.load());
    const std::size_t n =
        std::min<std::size_t>(limitMa / stepMa + 1U, kGraphSampleCapacity - kDetachDropEntries);
    c.requests.timePerTestStepMs = stepTimeMs;

    state.statistics.reset();
    LineChart& chart = *state.chart;
    {
        std::lock_guard lock(state.samplesMutex);
        std::fill_n(state.sweep.measured.begin(), n - 1, kNoValue);
        std::fill_n(state.sweep.plotted.begin(), n - 1, kNoValue);
        state.sweep.measuredMa.fill(-1);  // no current of an earlier sweep judges this one
        loadSeries(chart, GraphType::VoltageVsCurrent, state.sweep.plotted, static_cast<int>(n),
                   stepMa);
    }
    state.contentChanged();
    view.redraw();
    Signals signals(c);
    state.stopSignal.reset();
    c.events.detachSignal.reset();

    if (!releaseLoad(c, signals, outcome.end)) {
        return outcome;
    }
    c.log.add("Start Voltage vs. Current Test", LogType::Diagnostics);
    const bool hasLimits = [&] {
        std::lock_guard lock(state.samplesMutex);
        return !state.sweep.lower.empty();
    }();
    if (!hasLimits) {
        c.log.add(noLimitsLine(state.sweep.family, state.sweep.subtype), LogType::Error);
    }
    {
        std::lock_guard lock(state.samplesMutex);
        state.sweep.measured[0] = state.sweep.plotted[0] = c.port.voltage.load();
    }

    unsigned current = 0;
    // The step the sweep is on (1-based) and the time the steps still to come take.
    const auto reportProgress = [&](std::size_t k) {
        view.sweepProgress({static_cast<int>(k) + 1, static_cast<int>(n),
                            static_cast<std::uint16_t>(k * stepMa),
                            stepTime * static_cast<int>(n - k)});
    };
    reportProgress(0);
    while (!c.requests.testIdle.load()) {
        std::optional<std::size_t> signal = signals.wait(stepTime);
        if (!signal) {
            signal = awaitFreshReading(c, signals, stepTime + kFreshReadingGrace);
        }
        if (c.port.profileChanged.load() != 0) {
            view.showMessage(kProfileChangedMessage, kTestStoppedTitle);
            c.port.profileChanged = 0;
            outcome.end = TestEnd::ProfileChanged;
            break;
        }
        const std::size_t k = current / stepMa;
        const float voltage = c.port.voltage.load();
        const std::uint16_t totalMa = c.port.totalMa.load();
        if (signal && *signal == kStopSignal) {
            outcome.end = TestEnd::Stopped;
            break;
        }
        LoggedLine line;
        {
            std::lock_guard lock(state.samplesMutex);
            SweepSamples& sweep = state.sweep;
            sweep.measuredMa[k] = totalMa;
            if (!signal) {
                sweep.measured[k] = voltage;
                const float plotted = voltage < yMin ? yMin : voltage;
                sweep.plotted[k] = plotted;
                if (k + 2 < n) {
                    sweep.plotted[k + 1] = plotted;  // held flat until the next step
                }
            } else {
                // The source went away: this step reads 0 V and the curve drops to the bottom.
                c.requests.testIdle = true;
                outcome.end = TestEnd::Detached;
                sweep.measured[k] = 0.0F;
                std::fill_n(sweep.plotted.begin() + static_cast<std::ptrdiff_t>(k),
                            kDetachDropEntries, yMin);
            }
            // The log line, the step's verdict, the CSV and the report all judge the step by
            // its own limits and measured current.
            const StepVerdict verdict = stepVerdict(sweep, k);
            const bool stepHasLimits = k < sweep.lower.size();
            if (!signal) {
                SweepStep step;
                step.currentMa = static_cast<std::uint16_t>(current);
                step.voltage = sweep.measured[k];
                step.hasLimits = stepHasLimits;
                if (step.hasLimits) {
                    step.lower = sweep.lower[k];
                    step.upper = sweep.upper[k];
                }
                step.measuredMa = totalMa;
                step.pass = verdict.pass;
                step.reason = verdict.reason;
                ++outcome.stepsMeasured;
                outcome.stepsFailed += step.pass ? 0 : 1;
                view.stepMeasured(step);
            }
            line = stepVerdictLine(verdict, stepHasLimits, voltage,
                                   static_cast<std::uint16_t>(current));
        }
        if (auto summary =
                updateStatistics(state.statistics, voltage, totalMa, GraphType::VoltageVsCurrent)) {
            outcome.summary = *summary;
            view.setSummary(*summary);
        }
        c.log.add(line.text, line.type);
        {
            std::lock_guard lock(state.samplesMutex);
            loadSeries(chart, GraphType::VoltageVsCurrent, state.sweep.plotted, static_cast<int>(n),
                       stepMa);
        }
        state.contentChanged();

        current += stepMa;
        if (current > limitMa) {
            if (outcome.end != TestEnd::Detached) {
                outcome.end = TestEnd::Completed;
            }
            break;
        }
        c.requests.requestLoad(static_cast<std::uint16_t>(current), c.port);
        reportProgress(current / stepMa);
    }
    return outcome;
}

TestOutcome runRealTimeGraph(GraphContext& c, GraphTestView& view) {
    GraphWindowState& state = c.state;
    TestOutcome outcome;
    outcome.type = GraphType::RealTimeVoltage;
    outcome.end = TestEnd::TestIdle;
    const std::uint16_t intervalMa = c.settings.currentStepMa.load();

    state.statistics.reset();
    LineChart& chart = *state.chart;
    {
        std::lock_guard lock(state.samplesMutex);
        std::fill_n(state.sweep.measured.begin(), kRealTimePoints - 1, kNoValue);
        std::fill_n(state.sweep.plotted.begin(), kRealTimePoints - 1, kNoValue);
        loadSeries(chart, GraphType::RealTimeVoltage, state.sweep.plotted, kRealTimePoints,
                   intervalMa);
    }
    state.contentChanged();
    view.redraw();
    view.setReadingRate(-1.0);
    // Woken by each reading (or a stop or a detach) rather than every millisecond: the trace
    // fills the milliseconds between readings itself.
    const std::array<Event*, 3> wakers{&state.stopSignal, &c.events.detachSignal,
                                       &c.events.readingSignal};
    state.stopSignal.reset();
    c.events.detachSignal.reset();
    c.events.readingSignal.reset();

    const auto start = Clock::now();
    SessionClock& sessionClock = SessionClock::shared();
    sessionClock.startGraph(start);
    struct GraphRun {
        SessionClock& clock;
        ~GraphRun() { clock.stopGraph(); }
    } graphRun{sessionClock};
    const std::int64_t startUs = sessionClock.microseconds(start);
    const auto clockUs = [startUs](float timeMs) {
        return startUs + static_cast<std::int64_t>(std::llround(double{timeMs} * 1000.0));
    };
    state.windowEntries = 0;
    auto rateStart = start;
    int rateReadings = 0;
    std::uint32_t lastReading = c.port.readings.load(std::memory_order_acquire);
    RealTimeTrace& trace = state.trace;
    std::vector<float> window(static_cast<std::size_t>(kRealTimePoints), kNoValue);
    std::vector<std::string> windowLabels(static_cast<std::size_t>(kRealTimePoints));
    // The graph's window as handed to the chart, in one locked call, with the times and
    // currents the window's overlay puts beside it.
    const auto handOver = [&](float t) {
        for (std::size_t at = 0; at < window.size(); ++at) {
            const bool filled = at < trace.size();
            window[at] = filled ? trace.voltage(at) : kNoValue;
            // The newest fifth of the window carries the whole seconds.
            if (filled && at > 800) {
                windowLabels[at] = std::to_string(static_cast<int>(trace.time(at)) / 1000);
            } else {
                windowLabels[at].clear();
            }
        }
        chart.SetSamples(0, window, windowLabels);
        {
            std::lock_guard lock(state.liveMutex);
            state.windowCurrents.resize(trace.size());
            state.windowTimesUs.resize(trace.size());
            for (std::size_t at = 0; at < trace.size(); ++at) {
                state.windowCurrents[at] = trace.current(at);
                state.windowTimesUs[at] = clockUs(trace.time(at));
            }
        }
        state.windowEntries = static_cast<int>(trace.size());
        chart.SetHideSampleLabels(false);
        chart.SetXAxisTitle("Time (seconds) - 1000 samples per second", 2);
        if (t > 100.0F) {
            chart.SetXRange(t - 100.0F, t);
        }
        state.contentChanged();
    };
    auto lastHanded = start - kWindowHandOver;
    bool summaryPending = false;
    auto lastSummary = start - kSummaryInterval;
    while (!c.requests.testIdle.load()) {
        if (auto signal = waitForAny(wakers, kRealTimeWake)) {
            if (*signal == kStopSignal) {
                outcome.end = TestEnd::Stopped;
                break;
            }
            if (*signal == kDetachSignal) {
                c.requests.testIdle = true;  // this pass still runs
                outcome.end = TestEnd::Detached;
            }
        }
        const std::uint32_t reading = c.port.readings.load(std::memory_order_acquire);
        const float voltage = c.port.voltage.load();
        const std::uint16_t totalMa = c.port.totalMa.load();
        const auto now = Clock::now();
        const auto t =
            static_cast<float>(std::chrono::duration<double, std::milli>(now - start).count());
        if (reading != lastReading) {
            lastReading = reading;
            ++outcome.realReadings;
            ++rateReadings;
            view.realReading({t, voltage, totalMa, sessionClock.microseconds(now),
                              c.port.internalLoadMa.load(), c.port.loopbackMa.load()});
        }

        // Each entry of the trace (one a millisecond) counts in the ripple's window, so that it
        // spans about a second whatever the reading rate. The ripple is stored before the line
        // is written, so the line shows the new one.
        // The milliseconds since the last entry hold the value shown then, as a reading holds
        // until the next one comes: joining the two readings by a line would draw VBUS moving
        // before anything was measured (a profile change half a second early).
        float ripple = state.statistics.lastRipple.load();
        if (trace.size() > 0 && t - trace.time(trace.size() - 1) > 1.5F) {
            const std::size_t held = trace.add(t - 1.0F, trace.voltage(trace.size() - 1),
                                               trace.current(trace.size() - 1));
            for (std::size_t i = 0; i < held; ++i) {
                ripple = state.ripple.add(trace.voltage(trace.size() - 1));
            }
        }
        const std::size_t entries = trace.add(t, voltage, static_cast<float>(totalMa) / 1000.0F);
        for (std::size_t i = 0; i < entries; ++i) {
            ripple = state.ripple.add(voltage);
        }
        if (ripple != state.statistics.lastRipple.load()) {
            state.statistics.lastRipple = ripple;
            outcome.summary = realTimeSummary(state.statistics, false);
            summaryPending = true;
        }
        if (auto summary =
                updateStatistics(state.statistics, voltage, totalMa, GraphType::RealTimeVoltage)) {
            outcome.summary = *summary;
            summaryPending = true;
        }
        // A person reads the line: the newest one about ten times a second is plenty.
        if (summaryPending && now - lastSummary >= kSummaryInterval) {
            view.setSummary(outcome.summary);
            summaryPending = false;
            lastSummary = now;
        }

        // The window is repainted about 30 times a second: handing it to the chart on every
        // millisecond's pass would rebuild its 1000 samples and their labels for nothing.
        if (now - lastHanded >= kWindowHandOver) {
            lastHanded = now;
            handOver(t);
        }

        if (now - rateStart >= 1s) {
            view.setReadingRate(rateReadings /
                                std::chrono::duration<double>(now - rateStart).count());
            rateStart = now;
            rateReadings = 0;
        }
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (trace.size() > 0) {
        handOver(trace.time(trace.size() - 1));
    }
    if (summaryPending) {
        view.setSummary(outcome.summary);
    }

    // The stopped graph is labelled in tenths of seconds.
    for (int i = 0; i < kRealTimePoints; ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (at < trace.size()) {
            chart.SetSampleLabel(i, formatText("%.1f", trace.time(at) / 1000.0));
        } else {
            chart.SetSample(0, i, kNoValue);
            chart.SetSampleLabel(i, "");
        }
    }
    state.contentChanged();
    view.setReadingRate(outcome.realReadingsPerSecond());
    return outcome;
}

}  // namespace wattline
