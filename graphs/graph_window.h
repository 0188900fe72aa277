// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chart/chart_canvas.h"
#include "common/message_sink.h"
#include "graphs/graph_parameters.h"
#include "graphs/graph_test_runner.h"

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
};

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
    // waits for it, then drops the chart.
    void close();
    // The test thread has ended (delivered on this thread).
    void testEnded(const TestOutcome& outcome);
    // The graph area's new size: the chart takes it less room for the legend.
    void resizeGraphArea(int width, int height);
    // The chart at (5, 5) and the overlay of the active type.
    void draw(ChartCanvas& canvas);

    bool testRunning() const { return runner_.started(); }

private:
    struct PaintKey {
        std::uint64_t content = 0;
        const LineChart* chart = nullptr;
        std::uint16_t loadSetpointMa = 0;
        std::uint16_t internalLoadMa = 0;
        std::uint32_t family = 0;
        std::uint16_t requestedMv = 0;
        std::uint16_t currentLimitMa = 0;
        bool estimate = false;
        friend bool operator==(const PaintKey&, const PaintKey&) = default;
    };
    PaintKey paintKey() const;
    bool validate();
    void newChart();
    void setUp();
    void showParametersOf(GraphType type);

    GraphContext c_;
    GraphWindowControls& controls_;
    MessageSink& prompts_;
    GraphTestRunner runner_;
    int areaWidth_ = 0;
    int areaHeight_ = 0;
    std::optional<PaintKey> painted_;
};

}  // namespace wattline
