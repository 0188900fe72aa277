// SPDX-License-Identifier: GPL-3.0-or-later
// The step response test: the capture on the test thread, its extremes, verdicts and CSV.
#include "graphs/step_response.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "app/main_controls.h"
#include "chart/chart_geometry.h"
#include "common/text_format.h"
#include "graphs/graph_setup.h"
#include "graphs/graph_test_runner.h"
#include "graphs/sweep_rules.h"

namespace wattline {

namespace {

// The load is let go at once after the capture.
constexpr std::uint16_t kReleaseRampStep = 5000;

}  // namespace

std::chrono::milliseconds stepCaptureLongest() {
    // The request is written within its time-out, then each of the three replies within its.
    const TesterTimeouts timeouts;
    return timeouts.stepWrite + 3 * timeouts.stepReply;
}

std::int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string stepResponseTitle(std::uint16_t initialMa, std::uint16_t finalMa) {
    return formatText("Step Response: %i mA to %i mA", int{initialMa}, int{finalMa});
}

StepExtremes scanStepExtremes(std::span<const std::uint16_t> samplesMv) {
    StepExtremes e;
    for (std::size_t i = 0; i < samplesMv.size(); ++i) {
        const auto mv = static_cast<float>(samplesMv[i]);
        if (mv < e.minMv) {
            e.minMv = mv;
            e.minAt = static_cast<int>(i);
        }
        if (mv > e.maxMv) {
            e.maxMv = mv;
            e.maxAt = static_cast<int>(i);
        }
    }
    return e;
}

std::string stepResponseSummary(const StepExtremes& e) {
    return formatText("V(Min): %.2fV at %d microseconds   V(Max): %.2fV at %d microseconds",
                      e.minMv / 1000.0, e.minAt * kStepSampleUs, e.maxMv / 1000.0,
                      e.maxAt * kStepSampleUs);
}

std::optional<VoltageWindow> stepResponseWindow(const PortStatus& port, std::uint16_t finalMa,
                                                bool estimateUpstreamVbus) {
    // BC-DCP's 500 mA rule at the final current: the load of the capture, not the one left
    // after it was released.
    return profileVoltageWindow({port.activeFamily.load(), port.activeSubtype.load(),
                                 port.requestedMv.load(), finalMa, finalMa,
                                 port.currentLimitMa.load(), estimateUpstreamVbus});
}

bool stepSamplePasses(float volts, int timeUs, std::uint16_t finalMa,
                      const std::optional<VoltageWindow>& window) {
    if (!window) {
        return false;
    }
    if (finalMa < kStepAllowanceBelowMa || timeUs < kStepSettleUs) {
        const auto allowance = static_cast<float>(kStepSettleAllowanceV);
        return withinLimits(volts, window->lower - allowance, window->upper + allowance);
    }
    return withinLimits(volts, window->lower, window->upper);
}

std::vector<StepRow> stepRows(std::span<const float> plotted, std::uint16_t finalMa,
                              const std::optional<VoltageWindow>& window) {
    std::vector<StepRow> rows;
    const std::size_t count = std::min<std::size_t>(plotted.size(), kStepResponseSamples);
    for (std::size_t k = 0; k < count; ++k) {
        const float v = plotted[k];
        if (v == kNoValue) {
            break;
        }
        const int timeUs = static_cast<int>(k) * kStepResponseSpanUs / kStepResponsePoints;
        rows.push_back({v, timeUs, stepSamplePasses(v, timeUs, finalMa, window)});
    }
    return rows;
}

std::string stepResponseCsv(const std::vector<StepRow>& rows) {
    std::string csv = "Voltage (V), Time (microseconds), Compliance (PASS/FAIL)\r\n";
    for (const StepRow& row : rows) {
        csv += formatText("%.2f,%d,%s\r\n", double{row.voltage}, row.timeUs,
                          row.pass ? "PASS" : "FAIL");
    }
    return csv;
}

TestOutcome runStepResponse(GraphContext& c, GraphTestView& view) {
    GraphWindowState& state = c.state;
    TestOutcome outcome;
    outcome.type = GraphType::StepResponse;
    outcome.end = TestEnd::NotRun;
    const auto minimum = stepResponseMinimumFirmware(c.tester.modelCode());
    if (!minimum) {
        return outcome;
    }
    if (auto refusal = firmwareGateRefusal(c.tester.firmwareVersion(), *minimum)) {
        view.showMessage(*refusal, kFirmwareGateTitle);
        return outcome;
    }

    const std::uint16_t initialMa = state.stepInitialMa.load();
    const std::uint16_t finalMa = state.stepFinalMa.load();
    state.lastStepInitialMa = initialMa;
    state.lastStepFinalMa = finalMa;
    LineChart& chart = *state.chart;
    chart.SetTitle(stepResponseTitle(initialMa, finalMa));
    chart.SetXAxisTitle("Time (microseconds)", 0);
    {
        std::lock_guard lock(state.samplesMutex);
        std::fill_n(state.sweep.plotted.begin(), kStepResponsePoints, kNoValue);
        loadSeries(chart, GraphType::StepResponse, state.sweep.plotted, kStepResponsePoints, 0);
    }
    state.contentChanged();
    view.redraw();
    c.events.detachSignal.reset();

    // Stop works until the request is sent; after that the capture runs to its end (the tester
    // answers within 4 s + 3 x 6 s, or at once when the link goes away).
    if (c.requests.testIdle.load()) {
        outcome.end = TestEnd::Stopped;
        return outcome;
    }
    std::array<std::uint16_t, kStepResponseSamples> samples{};
    std::uint8_t status = 0;
    // The window tells how long a Stop or Close may have to wait for the tester.
    state.captureEndsByMs = steadyMilliseconds() + stepCaptureLongest().count();
    const bool complete =
        !c.tester.linkLost() && c.tester.stepResponse(initialMa, finalMa, samples, &status);
    state.captureEndsByMs = 0;

    const StepExtremes extremes = scanStepExtremes(samples);
    state.statistics.vMin = extremes.minMv;  // millivolts for this test
    state.statistics.vMax = extremes.maxMv;
    {
        std::lock_guard lock(state.samplesMutex);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            state.sweep.plotted[i] = static_cast<float>(samples[i]) / 1000.0F;
        }
    }
    if (!c.tester.linkLost()) {
        c.tester.setLoadRamped(0, kReleaseRampStep);
    }
    outcome.summary = stepResponseSummary(extremes);
    view.setSummary(outcome.summary);
    {
        std::lock_guard lock(state.samplesMutex);
        loadSeries(chart, GraphType::StepResponse, state.sweep.plotted, kStepResponsePoints, 0);
    }
    state.contentChanged();

    // The source went away during the capture when the tester says so, or its notification
    // came before the replies.
    const bool detached = status != 0 || c.events.detachSignal.wait(std::chrono::milliseconds(0)) ||
                          c.events.notification[PortEvents::kDetached].isSet();
    if (!complete) {
        outcome.end = TestEnd::Incomplete;
    } else if (detached) {
        outcome.end = TestEnd::Detached;
    } else {
        outcome.end = TestEnd::Completed;
    }
    return outcome;
}

}  // namespace wattline
