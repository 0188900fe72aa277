// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "chart/line_chart.h"
#include "graphs/graph_window_state.h"
#include "monitor/port_status.h"

namespace wattline {

// The names of the Graph Type list, by GraphType.
inline constexpr std::array<const char*, 3> kGraphTypeNames{"Real-Time Voltage",
                                                            "Voltage vs. Current", "Step Response"};

inline constexpr int kRealTimePoints = 1000;
inline constexpr int kStepResponsePoints = 75;
inline constexpr int kStepResponseSpanUs = 7500;

// The chart layout of a graph type for a profile.
struct GraphSetup {
    int xMax = 0;  //!< mA (the current limit), or 75 for the step response
    int yMin = 0;  //!< whole volts
    int yMax = 0;
    int yDivisions = 0;
    int xDivisions = 0;
    int points = 0;  //!< samples of series 0 at set-up
};

GraphSetup computeGraphSetup(GraphType type, const ProfileSnapshot& profile,
                             std::uint16_t currentIntervalMa);

ProfileSnapshot snapshotOf(const PortStatus& port);

// Builds the graph of the state's active type on its chart: snapshots the profile, sets the
// axes, titles and divisions, empties the sample arrays and loads series 0. The caller empties
// the summary line.
void setUpGraph(GraphWindowState& state, const PortStatus& port, std::uint16_t currentIntervalMa);

// Hands `points` plotted samples to series 0 with their X labels (the current in mA for the
// real-time and sweep graphs, microseconds for the step response).
void loadSeries(LineChart& chart, GraphType type, std::span<const float> plotted, int points,
                std::uint16_t currentIntervalMa);

// The X label of sample i.
std::string sampleLabel(GraphType type, int i, std::uint16_t currentIntervalMa);

}  // namespace wattline
