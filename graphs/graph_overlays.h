// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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

}  // namespace wattline
