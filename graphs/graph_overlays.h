// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "chart/chart_canvas.h"
#include "chart/line_chart.h"
#include "graphs/graph_window_state.h"
#include "monitor/voltage_window.h"

namespace wattline {

inline constexpr Rgb kRequiredColour{0, 255, 0};
inline constexpr Rgb kOutOfSpecColour{255, 0, 0};
inline constexpr Rgb kShutDownColour{100, 100, 100};

// A translucent region over the sweep graph in data units (x in mA, y in volts): a rectangle
// between two corners, or a polygon.
struct OverlayShape {
    bool rectangle = true;
    std::vector<int> xs;
    std::vector<float> ys;
    Rgb colour;
    friend bool operator==(const OverlayShape&, const OverlayShape&) = default;
};

// Where the source must stay (green), where it is out of spec (red) and where it may shut down
// (grey) for the profile the sweep was set up for, in drawing order. None for LEGACY and for a
// profile without a voltage window.
std::vector<OverlayShape> complianceRegions(const ProfileSnapshot& profile,
                                            bool estimateUpstreamVbus, float yBottom, float yTop);

// The regions over the chart and the legend under it.
void drawSweepOverlay(LineChart& chart, ChartCanvas& canvas, const ProfileSnapshot& profile,
                      bool estimateUpstreamVbus, float yBottom, float yTop);

// The acceptable range of the real-time graph: the profile voltage window for the load setpoint,
// cut to the Y axis. Nothing without a window (or when it lies outside the axis).
struct VoltageBand {
    float low = 0.0F;
    float high = 0.0F;
};
std::optional<VoltageBand> acceptableRange(const std::optional<VoltageWindow>& window, float yMin,
                                           float yMax);
std::optional<VoltageWindow> liveVoltageWindow(const PortStatus& port, bool estimateUpstreamVbus);

// The real-time graph's legend under the chart.
void drawRealTimeLegend(const LineChart& chart, ChartCanvas& canvas);

// The bands over a step response capture in the chart's units (x in microseconds, y in volts):
// where the source must be (green) and out of spec (red), widened by 0.5 V while the step
// settles. None without a voltage window.
struct StepBand {
    int x1 = 0;
    float y1 = 0.0F;
    int x2 = 0;
    float y2 = 0.0F;
    Rgb colour;
    friend bool operator==(const StepBand&, const StepBand&) = default;
};
std::vector<StepBand> stepResponseBands(std::uint16_t finalMa,
                                        const std::optional<VoltageWindow>& window, float yBottom,
                                        float yTop);

// The bands over the chart and the legend under it.
void drawStepResponseOverlay(LineChart& chart, ChartCanvas& canvas,
                             const std::vector<StepBand>& bands);

// The four lines an image of the real-time graph carries at its lower right: the load set, the
// highest and lowest voltage of the run and their difference.
void drawRealTimeAnnotations(const LineChart& chart, ChartCanvas& canvas,
                             std::uint16_t loadSetpointMa, float vMax, float vMin);

// The graph of the state's active type as the window shows it: the chart at (5, 5) and the
// overlay of its type, worked out from the live port where the type asks for it.
void drawGraph(GraphWindowState& state, const PortStatus& port, bool estimateUpstreamVbus,
               ChartCanvas& canvas);
// drawGraph in its two parts (see LineChart::DrawBackground): what changes seldom, then over
// it the samples and the overlay.
void drawGraphBackground(GraphWindowState& state, const PortStatus& port, bool estimateUpstreamVbus,
                         ChartCanvas& canvas);
void drawGraphForeground(GraphWindowState& state, const PortStatus& port, bool estimateUpstreamVbus,
                         ChartCanvas& canvas);

// The graph as Save Graph writes it: as the window draws it (with what `live` draws over it:
// the real-time graph's current and markers), and on the real-time graph the four lines of
// figures of the run.
void drawSavedGraph(GraphWindowState& state, const PortStatus& port, bool estimateUpstreamVbus,
                    ChartCanvas& canvas, const std::function<void(ChartCanvas&)>& live = {});

}  // namespace wattline
