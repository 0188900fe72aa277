// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphs/graph_window.h"

#include <algorithm>

#include "chart/display_scale.h"
#include "common/session_clock.h"
#include "common/text_format.h"
#include "graphs/graph_export.h"
#include "graphs/graph_overlays.h"
#include "graphs/graph_setup.h"
#include "graphs/step_response.h"

namespace wattline {

namespace {

constexpr const char* kRunTest = "Run Test";
// How far back the markers are kept: the real-time window spans about a second.
constexpr std::int64_t kMarkerMemoryUs = 2'000'000;
constexpr const char* kStop = "Stop";

// Indexes outside the list's three entries fall back to the nearest end.
GraphType typeAt(int index) {
    return static_cast<GraphType>(std::clamp(index, 0, 2));
}

// Whole seconds, rounded up: 0 only when nothing is left.
std::int64_t secondsLeft(std::chrono::milliseconds time) {
    // Negative times count as 0, and adding 999 rounds up: 1001 ms shows as 2 s, 1000 ms as 1 s.
    return (std::max<std::int64_t>(time.count(), 0) + 999) / 1000;
}

std::string duration(std::chrono::milliseconds time) {
    const auto seconds = secondsLeft(time);
    // From an hour up, the hours are shown too: 3725 s reads 1:02:05, while 125 s reads 2:05.
    if (seconds >= 3600) {
        return formatText("%d:%02d:%02d", static_cast<int>(seconds / 3600),
                          static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    }
    return formatText("%d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
}

}  // namespace

std::string sweepProgressText(const SweepProgress& progress) {
    return formatText("Step %d of %d (%d mA), %s left", progress.step, progress.steps,
                      int{progress.currentMa}, duration(progress.left).c_str());
}

std::string captureWaitText(std::chrono::milliseconds left) {
    return formatText("Waiting for the tester to end its step response capture (at most %d s more)",
                      static_cast<int>(secondsLeft(left)));
}

GraphWindow::GraphWindow(GraphContext context, GraphWindowControls& controls, MessageSink& prompts,
                         GraphTestView& testView)
    : c_(context), controls_(controls), prompts_(prompts), runner_(context, testView) {}

GraphWindow::~GraphWindow() = default;

void GraphWindow::newChart() {
    // Replacing the chart drops the old one with its samples. The new one takes the area size last
    // seen, if one was seen.
    c_.state.chart = std::make_unique<LineChart>();
    if (areaWidth_ > 0 && areaHeight_ > 0) {
        resizeGraphArea(areaWidth_, areaHeight_);
    }
}

void GraphWindow::setUp() {
    // The current step setting is the interval used for the X axis and its labels.
    setUpGraph(c_.state, c_.port, c_.settings.currentStepMa.load());
    c_.requests.graphType = static_cast<std::uint8_t>(c_.state.activeType.load());
    controls_.setSummary("");
}

void GraphWindow::showParametersOf(GraphType type) {
    controls_.showParameters(parameterFields(type, c_.settings, c_.state));
}

void GraphWindow::open() {
    GraphWindowState& state = c_.state;
    newChart();
    setUp();
    controls_.setSaveGraphEnabled(false);
    controls_.setExportCsvEnabled(false);
    controls_.setCloseEnabled(true);
    // The list shows the active type, so that is the selection now (a choice left unrun when
    // the window last closed is forgotten with it).
    state.selectedType = state.activeType.load();
    std::vector<std::string> names(kGraphTypeNames.begin(), kGraphTypeNames.end());
    controls_.setGraphTypes(names, static_cast<int>(state.activeType.load()));
    showParametersOf(state.activeType.load());
    // Opening leaves the window Idle: both idle flags go up before the Run Test button is enabled.
    c_.requests.testIdle = true;
    state.idle = true;
    controls_.setRunButton(kRunTest, true);
    controls_.setReadingRate("");
    controls_.setVerdict("", std::nullopt);
    controls_.setProgress("");
    state.stopSignal.set();
}

void GraphWindow::graphTypeChosen(int index) {
    GraphWindowState& state = c_.state;
    // A running sweep or real-time graph ends at its next wait; the chart changes at the next
    // Run Test.
    c_.requests.testIdle = true;
    const GraphType selected = typeAt(index);
    state.selectedType = selected;
    showParametersOf(selected);
    // The flag defers the chart change: runOrStop swaps the chart in when the next test starts.
    if (selected != state.activeType.load()) {
        state.graphTypeChanged = true;
    }
}

bool GraphWindow::validate() {
    GraphWindowState& state = c_.state;
    // The fields are checked for the type about to run: the selected one when a change is pending,
    // otherwise the active one.
    const GraphType type =
        state.graphTypeChanged.load() ? state.selectedType.load() : state.activeType.load();
    const ParameterCheck check =
        checkParameters(type, controls_.parameterText(1), controls_.parameterText(2),
                        c_.port.currentLimitMa.load(), c_.settings, state);
    // A refused field goes back to the value in force, and the messages are shown one after
    // another under the error title.
    if (check.field1) {
        controls_.setParameterText(1, *check.field1);
    }
    if (check.field2) {
        controls_.setParameterText(2, *check.field2);
    }
    for (const std::string& message : check.messages) {
        prompts_.showMessage(message, kGraphErrorTitle);
    }
    return check.accepted;
}

void GraphWindow::runOrStop() {
    GraphWindowState& state = c_.state;
    // started() stays true until testEnded joins the thread, so until then the button acts as
    // Stop.
    if (runner_.started()) {
        // Stop. The window is Idle at once; Run Test waits for the thread to end.
        if (!state.idle.load()) {
            runner_.requestStop();
            controls_.setRunButton(kRunTest, false);
            // A step response capture runs to its end, so the progress line counts down the wait
            // instead.
            if (captureRunning()) {
                stopWaiting_ = true;
                showCaptureWait();
            }
        }
        return;
    }
    // Nothing changes when a field is refused; the window stays Idle.
    if (!validate()) {
        return;
    }
    controls_.setRunButton(kStop, true);
    controls_.setCloseEnabled(false);
    controls_.setSaveGraphEnabled(false);
    controls_.setExportCsvEnabled(false);
    // A pending Graph Type change takes effect only here: a new chart, a fresh set-up, and the
    // flag is cleared.
    if (state.graphTypeChanged.load()) {
        state.activeType = state.selectedType.load();
        newChart();
        setUp();
        state.graphTypeChanged = false;
    }
    controls_.setReadingRate("");
    controls_.setVerdict("", std::nullopt);
    controls_.setProgress("");
    c_.requests.graphType = static_cast<std::uint8_t>(state.activeType.load());
    // The idle flags are lowered before the thread starts, so the test does not begin with them
    // raised.
    state.idle = false;
    c_.requests.testIdle = false;
    runner_.start();
    const GraphType running = state.activeType.load();
    // Only the sweep and the step response mark the window as owning the power; releasePower gives
    // it back when the test ends or the window closes.
    if (running == GraphType::VoltageVsCurrent || running == GraphType::StepResponse) {
        ownsPower_ = true;
        controls_.setPowerOwner(running == GraphType::VoltageVsCurrent ? "sweep" : "step response");
    }
}

void GraphWindow::releasePower() {
    if (ownsPower_) {
        ownsPower_ = false;
        controls_.setPowerOwner("");
    }
}

void GraphWindow::testEnded(const TestOutcome& outcome) {
    // The join waits for the thread's last steps, after which started() is false and Run Test can
    // start a new run.
    runner_.join();
    releasePower();
    stopWaiting_ = false;
    controls_.setProgress("");
    // A close that a running capture deferred is finished here: the chart goes and no control is
    // enabled again.
    if (closeWaiting_) {
        dropChart();
        return;
    }
    controls_.setCloseEnabled(true);
    controls_.setSaveGraphEnabled(true);
    // Only the sweep and the step response have data to export.
    controls_.setExportCsvEnabled(outcome.type == GraphType::VoltageVsCurrent ||
                                  outcome.type == GraphType::StepResponse);
    controls_.setRunButton(kRunTest, true);
    // The verdict Export CSV and Save Report would give now; none for a test that did not run.
    const auto verdict =
        outcome.end == TestEnd::NotRun
            ? std::nullopt
            : resultVerdict(c_.state, c_.port, c_.settings.estimateUpstreamVbus.load() != 0);
    if (verdict && verdict->rows > 0) {
        std::string text = resultVerdictText(*verdict);
        if (outcome.end != TestEnd::Completed) {
            text += " (the test did not run to its end)";
        }
        controls_.setVerdict(text, verdict->passed());
    } else {
        controls_.setVerdict("", std::nullopt);
    }
}

void GraphWindow::sweepProgress(const SweepProgress& progress) {
    // Progress that arrives after Stop is dropped, so it cannot overwrite the capture wait or the
    // cleared line.
    if (runner_.started() && !c_.state.idle.load()) {
        controls_.setProgress(sweepProgressText(progress));
    }
}

bool GraphWindow::captureRunning() const {
    return runner_.started() && !runner_.finished() &&
           c_.state.activeType.load() == GraphType::StepResponse &&
           c_.state.captureEndsByMs.load() != 0;
}

void GraphWindow::showCaptureWait() {
    const std::int64_t endsBy = c_.state.captureEndsByMs.load();
    controls_.setProgress(captureWaitText(
        std::chrono::milliseconds(endsBy == 0 ? 0 : endsBy - steadyMilliseconds())));
}

bool GraphWindow::tick() {
    GraphWindowState& state = c_.state;
    // Only the real-time graph follows a renegotiation. The flag is consumed only when the
    // requested voltage differs from the one the graph was set up with.
    if (state.chart && c_.port.profileChanged.load() != 0 &&
        state.activeType.load() == GraphType::RealTimeVoltage &&
        state.requestedMv.load() != c_.port.requestedMv.load()) {
        // The source changed its voltage: the Y axis follows.
        c_.port.profileChanged = 0;
        setUp();
    }
    if ((stopWaiting_ || closeWaiting_) && captureRunning()) {
        showCaptureWait();  // counts down
    }
    // Markers from more than two seconds ago are let go. An update that changed anything bumps the
    // version, so the paint key differs.
    if (feed_ && runner_.started() && state.activeType.load() == GraphType::RealTimeVoltage &&
        feed_->update(SessionClock::shared().now() - kMarkerMemoryUs)) {
        ++markersVersion_;
    }
    // A repaint is needed when nothing has been painted since the last reset, or when anything the
    // paint depends on has changed.
    return !painted_ || !(*painted_ == paintKey());
}

bool GraphWindow::close() {
    if (closeWaiting_) {
        return false;
    }
    // The fields are checked so that accepted values are stored even on close; the result does not
    // hold the close back.
    validate();
    // A running test is asked to stop. Unless it is a capture, closeNow below waits for its
    // thread.
    if (runner_.started() && !runner_.finished()) {
        runner_.requestStop();
        if (captureRunning()) {
            // The capture runs to its end: say so at once and close when it is over.
            closeWaiting_ = true;
            controls_.setRunButton(kRunTest, false);
            controls_.setCloseEnabled(false);
            controls_.setSaveGraphEnabled(false);
            controls_.setExportCsvEnabled(false);
            showCaptureWait();
            // False tells the caller the window stays open for now; testEnded drops the chart
            // later.
            return false;
        }
    }
    closeNow();
    return true;
}

void GraphWindow::closeNow() {
    if (runner_.started()) {
        if (!runner_.finished()) {
            runner_.requestStop();
        }
        // The join blocks until the thread leaves its test, which the stop signal hastens.
        runner_.join();
        controls_.setRunButton(kRunTest, true);
    }
    releasePower();
    dropChart();
}

void GraphWindow::dropChart() {
    c_.state.chart.reset();
    // Forgetting the painted key makes the next tick ask for a repaint.
    painted_.reset();
}

void GraphWindow::resizeGraphArea(int width, int height) {
    areaWidth_ = width;
    areaHeight_ = height;
    if (c_.state.chart) {
        // Margins of 20 and 30 scaled pixels are left around the chart, with 1 pixel as the
        // smallest size.
        c_.state.chart->SetSize(std::max(width - scaledPixels(20), 1),
                                std::max(height - scaledPixels(30), 1));
    }
    painted_.reset();
}

GraphWindow::PaintKey GraphWindow::paintKey() const {
    const PortStatus& port = c_.port;
    PaintKey key;
    key.content = c_.state.contentVersion.load();
    key.chart = c_.state.chart.get();
    key.estimate = c_.settings.estimateUpstreamVbus.load() != 0;
    key.markers = markersVersion_;
    // For the sweep, the live port fields stay at their defaults, so port changes cause no repaint
    // of it.
    if (c_.state.activeType.load() != GraphType::VoltageVsCurrent) {
        // The acceptable range and the step response's bands are worked out from the live port
        // at every paint.
        key.loadSetpointMa = port.loadSetpointMa.load();
        key.internalLoadMa = port.internalLoadMa.load();
        key.family = port.activeFamily.load();
        key.requestedMv = port.requestedMv.load();
        key.currentLimitMa = port.currentLimitMa.load();
    }
    return key;
}

void GraphWindow::draw(ChartCanvas& canvas) {
    drawBackground(canvas);
    drawForeground(canvas);
}

void GraphWindow::drawBackground(ChartCanvas& canvas) {
    // The key is taken before drawing, so a change made during the paint still shows up at the
    // next tick.
    painted_ = paintKey();
    drawGraphBackground(c_.state, c_.port, c_.settings.estimateUpstreamVbus.load() != 0, canvas);
}

void GraphWindow::drawForeground(ChartCanvas& canvas) {
    drawGraphForeground(c_.state, c_.port, c_.settings.estimateUpstreamVbus.load() != 0, canvas);
    drawLive(canvas);
}

void GraphWindow::drawLive(ChartCanvas& canvas) {
    // The markers drawn are kept for hit testing in messageAt.
    drawnMarkers_ = drawLiveOverlayOn(canvas);
}

std::vector<DrawnMarker> GraphWindow::drawLiveOverlayOn(ChartCanvas& canvas) const {
    GraphWindowState& state = c_.state;
    if (!state.chart || state.activeType.load() != GraphType::RealTimeVoltage ||
        state.windowEntries.load() == 0) {
        return {};
    }
    LiveWindow window;
    std::vector<float> currents;
    {
        // Copies are taken under liveMutex so that drawing does not hold the lock.
        std::lock_guard lock(state.liveMutex);
        window.timesUs = state.windowTimesUs;
        currents = state.windowCurrents;
    }
    if (window.timesUs.empty()) {
        return {};
    }
    // The current scale starts from the limit in amps and grows to the highest current in view: a
    // 3000 mA limit gives 3.0, and a reading of 3.2 raises it to 3.2.
    float highest = static_cast<float>(c_.port.currentLimitMa.load()) / 1000.0F;
    for (const float a : currents) {
        highest = std::max(highest, a);
    }
    const std::vector<MessageMarker> markers =
        feed_ ? feed_->between(window.timesUs.front(), window.timesUs.back(), goodCrc_)
              : std::vector<MessageMarker>{};
    return drawLiveOverlay(*state.chart, canvas, window, currents, currentFullScale(highest),
                           markers);
}

void GraphWindow::setMessageSource(const TraceStore* store) {
    // A null store removes the feed, and either way the version bump forces a repaint.
    feed_ = store != nullptr ? std::make_unique<MessageMarkerFeed>(*store) : nullptr;
    ++markersVersion_;
}

void GraphWindow::showGoodCrc(bool on) {
    goodCrc_ = on;
    ++markersVersion_;
}

std::optional<std::uint64_t> GraphWindow::messageAt(int x) const {
    // A hit counts within 4 scaled pixels of a marker from the last paint.
    return markerNear(drawnMarkers_, x, scaledPixels(4));
}

}  // namespace wattline
