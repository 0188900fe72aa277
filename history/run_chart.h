// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "chart/line_chart.h"
#include "history/run_record.h"

namespace wattline::history {

// The colours of the first and the second run of a chart.
inline constexpr Rgb kFirstRunColour{0, 0, 0};
inline constexpr Rgb kSecondRunColour{200, 0, 0};

// The voltage of stored runs over their x value: a sweep's load (mA), a step response's time
// (µs) or a real-time graph's time (ms). One run is drawn as it was measured; a second run of
// the same test is laid over it, both on the x values of either, each drawn between its own
// first and last row (straight lines between its rows).
//
// Sets `chart` up (title, axes, scale, series) and returns false when there is nothing to draw:
// no runs, more than two, runs of different tests, or no rows.
bool setUpRunChart(LineChart& chart, const std::vector<const Run*>& runs);

// The names of overlaid runs in their colours, one line each, at the top right of the chart's
// plot (after a draw).
void drawRunLegend(ChartCanvas& canvas, const LineChart& chart,
                   const std::vector<std::string>& names);

// The x value of a row as the chart places it.
double runChartX(TestKind test, const RunRow& row);

}  // namespace wattline::history
