// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

#include "cli/session.h"
#include "graphs/graph_window_state.h"

namespace wattline::cli {

// Whether this build writes PDF reports (they need Qt's PDF writer).
bool reportsAvailable();

// Writes the compliance report of the state's last sweep or step response, with its graph
// drawn as the window draws it (its verdict INCOMPLETE for a test that did not run to its end).
// Runs on the main thread, after the test thread has ended.
bool writeGraphReport(Session& s, GraphWindowState& state, const std::string& summary,
                      bool incomplete, const std::filesystem::path& path, std::string& error);

}  // namespace wattline::cli
