// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chart/chart_canvas.h"
#include "common/message_sink.h"
#include "graphs/graph_parameters.h"
#include "graphs/graph_test_runner.h"
#include "graphs/live_overlay.h"

namespace wattline {

// The controls of the "Graphs and Tests" window, as its behaviour sees them. Called on the user
// interface thread only.
class GraphWindowControls {
public:
    GraphWindowControls() = default;
    GraphWindowControls(const GraphWindowControls&) = delete;
    GraphWindowControls& operator=(const GraphWindowControls&) = delete;
    virtual ~GraphWindowControls() = default;

    virtual void setRunButton(const std::string& text, bool enabled) = 0;
    virtual void setCloseEnabled(bool enabled) = 0;
    virtual void setSaveGraphEnabled(bool enabled) = 0;
    virtual void setExportCsvEnabled(bool enabled) = 0;
    virtual void setGraphTypes(const std::vector<std::string>& names, int selected) = 0;
    virtual void showParameters(const ParameterFields& fields) = 0;
    // Fields 1 and 2.
    virtual std::string parameterText(int field) const = 0;
    virtual void setParameterText(int field, const std::string& text) = 0;
    virtual void setSummary(const std::string& text) = 0;
    virtual void setReadingRate(const std::string& text) = 0;
    // The overall verdict of the last sweep or step response: PASS (green) or FAIL (red) with
    // its count; nothing shows none.
    virtual void setVerdict(const std::string& text, std::optional<bool> pass) = 0;
    // What the window is busy with: the step of a running sweep and the time left, or the wait
    // for a capture the tester has to end. Empty when idle.
    virtual void setProgress(const std::string& text) = 0;
    // A sweep or step response sets the load itself from its start to its end, so the main
    // window's profile, voltage and load controls wait meanwhile: told the running test's name
    // ("sweep", "step response") at its start and an empty name when it has ended.
    virtual void setPowerOwner(const std::string& /*test*/) {}
};

// "Step 3 of 7 (1000 mA), 0:04 left".
std::string sweepProgressText(const SweepProgress& progress);
// What the window says while the tester still captures after Stop or Close.
std::string captureWaitText(std::chrono::milliseconds left);

// The behaviour of the "Graphs and Tests" window: opening, the Graph Type list, parameter
// checks, Run Test / Stop, the repaint timer, closing, and drawing the graph with the overlay
// of its type. Runs on the user interface thread; the test thread reaches it through the
// GraphTestView the window posts from (testEnded() here is the last of its calls).
class GraphWindow {
public:
    GraphWindow(GraphContext context, GraphWindowControls& controls, MessageSink& prompts,
                GraphTestView& testView);
    // Ends a running test and waits for it.
    ~GraphWindow();
    GraphWindow(const GraphWindow&) = delete;
    GraphWindow& operator=(const GraphWindow&) = delete;

    void open();
    // The Run Test / Stop button.
    void runOrStop();
    // Any notification of the Graph Type list.
    void graphTypeChosen(int index);
    // The 10 ms timer: follows a new requested voltage on the real-time graph; true when the
    // graph area must be repainted because something it shows changed.
    bool tick();
    // Close or Escape: checks the shown parameters (messages only), ends a running test and
    // waits for it, then drops the chart; true when the window may go. A step response capture
    // cannot be interrupted: then the window says how long it waits for the tester at most and
    // returns false, and closes (closeWaiting()) when the test has ended.
    bool close();
    bool closeWaiting() const { return closeWaiting_; }
    // Ends a running test and waits for it whatever it is (the window is going regardless).
    void closeNow();
    // The test thread has ended (delivered on this thread). After a waiting close() the window
    // is closed by it.
    void testEnded(const TestOutcome& outcome);
    // A running sweep moved to its next step (delivered on this thread).
    void sweepProgress(const SweepProgress& progress);
    // The graph area's new size: the chart takes it less room for the legend.
    void resizeGraphArea(int width, int height);
    // The chart at (5, 5) and the overlay of the active type.
    void draw(ChartCanvas& canvas);
    // draw in its two parts: what changes seldom (a window may keep its pixels), then the
    // samples, the overlay and the live markers over it.
    void drawBackground(ChartCanvas& canvas);
    void drawForeground(ChartCanvas& canvas);

    bool testRunning() const { return runner_.started(); }
    const LineChart* chart() const { return c_.state.chart.get(); }
    GraphWindowState& state() { return c_.state; }

    // The tracer's store whose messages the real-time graph marks; none turns the markers off
    // (the store must outlive its use here).
    void setMessageSource(const TraceStore* store);
    bool markingMessages() const { return feed_ != nullptr; }
    void showGoodCrc(bool on);
    // The trace line of the marker drawn at (or within a few pixels of) x in the last draw.
    std::optional<std::uint64_t> messageAt(int x) const;
    // The markers of the last draw, oldest first.
    const std::vector<DrawnMarker>& drawnMarkers() const { return drawnMarkers_; }
    // The real-time graph's current and markers as the window draws them over the chart (for a
    // saved picture too); the markers drawn.
    std::vector<DrawnMarker> drawLiveOverlayOn(ChartCanvas& canvas) const;

private:
    struct PaintKey {
        std::uint64_t content = 0;
        const LineChart* chart = nullptr;
        std::uint16_t loadSetpointMa = 0;
        std::uint16_t internalLoadMa = 0;
        std::uint32_t family = 0;
        std::uint16_t requestedMv = 0;
        std::uint16_t currentLimitMa = 0;
        std::uint64_t markers = 0;
        bool estimate = false;
        friend bool operator==(const PaintKey&, const PaintKey&) = default;
    };
    PaintKey paintKey() const;
    bool validate();
    void newChart();
    void setUp();
    void showParametersOf(GraphType type);
    bool captureRunning() const;
    void showCaptureWait();
    void dropChart();
    void releasePower();
    // drawLiveOverlayOn, keeping the markers drawn for clicks.
    void drawLive(ChartCanvas& canvas);

    GraphContext c_;
    GraphWindowControls& controls_;
    MessageSink& prompts_;
    GraphTestRunner runner_;
    int areaWidth_ = 0;
    int areaHeight_ = 0;
    std::optional<PaintKey> painted_;
    bool closeWaiting_ = false;
    bool ownsPower_ = false;    //!< a sweep or step response runs: setPowerOwner was told
    bool stopWaiting_ = false;  //!< Stop pressed during a capture: the wait is shown
    std::unique_ptr<MessageMarkerFeed> feed_;
    bool goodCrc_ = false;
    std::uint64_t markersVersion_ = 0;  //!< bumped when the markers to draw may have changed
    std::vector<DrawnMarker> drawnMarkers_;
};

}  // namespace wattline
