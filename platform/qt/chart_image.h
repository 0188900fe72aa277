// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>

#include "chart/line_chart.h"

namespace wattline::platform {

// The chart drawn on a white image of its size plus `margin` pixels on every side, with its top
// left corner at (margin, margin); used for export and checks.
QImage renderLineChart(LineChart& chart, int margin = 0);

}  // namespace wattline::platform
