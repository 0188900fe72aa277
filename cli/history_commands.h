// SPDX-License-Identifier: GPL-3.0-or-later
// The results history from the command line: the test commands store their runs through these
// hooks, and `history` lists, shows, exports and deletes them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "graphs/graph_test_view.h"
#include "graphs/graph_window_state.h"
#include "qualify/qualify_view.h"

namespace wattline::cli {

struct Session;

// What a test command was told about its history: where (--database, else the default file),
// under which label (--label), and whether at all (--no-history).
struct HistoryChoice {
    std::optional<std::string> database;
    std::string label;
    bool store = true;
    bool samples = false;  //!< real-time: every reading too (--store-samples)
};
// Takes --database, --label, --no-history (and, when offered, --store-samples) out of the
// arguments; a usage error for a label that is not UTF-8 text or a database URL with a password.
HistoryChoice takeHistoryOptions(Arguments& args, bool offerSamples = false);

// Store a finished (or stopped) run. When the database cannot be used, one line on standard
// error says the run was not stored; the command's result is not affected.
void recordSweep(const HistoryChoice& choice, Session& s, GraphWindowState& state,
                 const TestOutcome& outcome);
void recordStep(const HistoryChoice& choice, Session& s, GraphWindowState& state,
                const TestOutcome& outcome);
void recordRealtime(const HistoryChoice& choice, Session& s, const TestOutcome& outcome,
                    const std::vector<RealReading>& readings);
void recordQualify(const HistoryChoice& choice, Session& s, const qualify::QualifyResult& result,
                   const qualify::QualifyOptions& options);

int runHistory(const Options& options);

}  // namespace wattline::cli
