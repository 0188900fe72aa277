// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphs/graph_test_runner.h"

#include "common/text_format.h"
#include "graphs/sweep_rules.h"
#include "tester/tester_types.h"

namespace wattline {

GraphTestRunner::GraphTestRunner(GraphContext context, GraphTestView& view)
    : c_(context), view_(view) {}

// A running thread is asked to stop first. The join then waits for it, since the thread runs this
// object's run() and a still-joinable std::thread would end the program when destroyed.
GraphTestRunner::~GraphTestRunner() {
    if (started() && !finished()) {
        requestStop();
    }
    join();
}

bool GraphTestRunner::start() {
    // Refused while an earlier thread is still joinable, even a finished one, and when no chart
    // exists, as the tests draw on it.
    if (started() || !c_.state.chart) {
        return false;
    }
    // Both flags are reset before the thread exists, so finished() cannot still read true from the
    // last run.
    finished_ = false;
    stopRequested_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void GraphTestRunner::requestStop() {
    // The order matters: stopRequested_ is set before the idle flags, so when run() sees a
    // TestIdle end it can tell a Stop from a Graph Type change.
    stopRequested_ = true;
    c_.state.idle = true;
    c_.requests.testIdle = true;
    c_.state.stopSignal.set();
}

void GraphTestRunner::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void GraphTestRunner::run() {
    GraphWindowState& state = c_.state;
    const GraphType type = state.activeType.load();
    // The monitoring loop sends plain SetLoad commands during a test.
    const std::uint8_t savedSpeed = c_.requests.loadChangeSpeed.load();
    c_.requests.loadChangeSpeed = static_cast<std::uint8_t>(LoadChangeSpeed::Slow);
    // Cleared so that only a renegotiation during this test counts.
    c_.port.profileChanged = 0;

    if (type == GraphType::VoltageVsCurrent) {
        const std::uint16_t stepMa = c_.settings.currentStepMa.load();
        const std::uint16_t limitMa = state.currentLimitMa.load();
        // The limits are built before the lock is taken. They are then moved into the sweep under
        // samplesMutex, together with the step, limit and profile they belong to.
        StepLimits limits =
            buildStepLimits(c_.port, c_.settings.estimateUpstreamVbus.load() != 0, stepMa, limitMa);
        std::lock_guard lock(state.samplesMutex);
        state.sweep.lower = std::move(limits.lower);
        state.sweep.upper = std::move(limits.upper);
        state.sweep.stepMa = stepMa;
        state.sweep.currentLimitMa = limitMa;
        state.sweep.family = c_.port.activeFamily.load();
        state.sweep.subtype = c_.port.activeSubtype.load();
    }
    state.family = c_.port.activeFamily.load();
    state.subtype = c_.port.activeSubtype.load();
    if (type == GraphType::RealTimeVoltage) {
        state.chart->SetHideSampleLabels(true);
        state.trace.clear();
    }

    TestOutcome outcome;
    switch (type) {
        case GraphType::RealTimeVoltage:
            outcome = runRealTimeGraph(c_, view_);
            break;
        case GraphType::VoltageVsCurrent:
            outcome = runVoltageCurrentSweep(c_, view_);
            break;
        case GraphType::StepResponse:
            outcome = runStepResponse(c_, view_);
            break;
    }

    // Stop raises the idle flag and then its signal; a test that left on the flag alone was
    // still stopped.
    if (outcome.end == TestEnd::TestIdle && stopRequested_.load()) {
        outcome.end = TestEnd::Stopped;
    }
    if (type == GraphType::VoltageVsCurrent) {
        // After any sweep, however it ended, the load is requested back to 0 mA.
        c_.requests.requestLoad(0, c_.port);
        c_.log.add("End Voltage vs. Current Test", LogType::Diagnostics);
    }
    // The idle flags go up and the speed is restored before finished_ is set. The view is told
    // last, after all shared state is back in place.
    state.idle = true;
    c_.requests.testIdle = true;
    c_.requests.loadChangeSpeed = savedSpeed;
    finished_ = true;
    view_.testEnded(outcome);
}

std::optional<std::uint8_t> stepResponseMinimumFirmware(std::uint8_t modelCode) {
    // The values are in tenths, as the header states: 39 stands for 3.9.
    if (modelCode == kModelKT450) {
        return std::uint8_t{39};
    }
    if (modelCode == kModelKT410) {
        return std::uint8_t{30};
    }
    return std::nullopt;
}

std::string readingRateLine(double perSecond) {
    // A negative rate gives an empty line, in line with the view's rule that a negative rate
    // empties it.
    if (perSecond < 0.0) {
        return {};
    }
    return formatText(
        "Real readings: %.0f per second (the other samples of the 1000 per second are filled in "
        "between readings)",
        perSecond);
}

}  // namespace wattline
