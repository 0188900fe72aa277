// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "graphs/graph_window_state.h"

namespace wattline {

// The summary line of the voltage versus current sweep.
std::string sweepSummary(const SummaryStatistics& s);

// The real-time graph's two summary forms: the usual one, and the one its loop writes when a
// maximum rises, whose first item reads "Minimum".
std::string realTimeSummary(const SummaryStatistics& s, bool maximumRose);

// One pass of the statistics, in order: V(Max), V(Min), I Total(Max), I Total(Min), then the
// refresh asked for by a graph set-up. Every rule that fires rewrites the summary line; the text
// left standing is returned (nothing when no rule fired).
std::optional<std::string> updateStatistics(SummaryStatistics& s, float voltage,
                                            std::uint16_t totalMa, GraphType type);

}  // namespace wattline
