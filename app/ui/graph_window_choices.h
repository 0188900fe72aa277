// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "config/test_settings.h"
#include "graphs/graph_window_state.h"

namespace wattline::ui {

// The choices of the Graphs and Tests window that come back in the next run of the program:
// the graph type, the sweep's current interval and step time, and the step response's
// currents, kept in the settings file (QSettings). A value out of its range (a hand-edited
// file) is passed over and the default stays.
void restoreGraphChoices(TestSettings& settings, GraphWindowState& state);
void keepGraphChoices(const TestSettings& settings, const GraphWindowState& state);

}  // namespace wattline::ui
