// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "graphs/compliance_report.h"
#include "graphs/graph_test_view.h"
#include "graphs/graph_window_state.h"
#include "history/run_record.h"
#include "monitor/port_status.h"
#include "qualify/qualify_plan.h"
#include "qualify/qualify_view.h"
#include "tester/tester_connection.h"

namespace wattline::history {

// Where a run was measured. The command-line tool and the window fill it alike, so that a run
// stored by either reads the same.
struct RunOrigin {
    TesterConnection& tester;
    const PortStatus& port;
    std::string serial;           //!< the tester's serial number
    bool testerAnswering = true;  //!< false: its calibration dates are not asked for
    ReportTestSettings settings;  //!< what shaped the verdicts
    std::string label;            //!< the user's name for the device under test
};

// The tester as the history keeps it. A KT450 is asked for its calibration dates (while it
// answers); a KT410 keeps none.
TesterIdentity testerIdentity(const RunOrigin& origin);

// A finished or stopped test as a run, from the graph state it left (no test thread may run).
// `complete`: the test ran to its end.
Run sweepRun(const RunOrigin& origin, GraphWindowState& state, const TestOutcome& outcome,
             bool complete);
Run stepRun(const RunOrigin& origin, GraphWindowState& state, const TestOutcome& outcome,
            bool complete);
// The real-time graph's summary, with every reading when `readings` holds them.
Run realtimeRun(const RunOrigin& origin, const TestOutcome& outcome, bool complete,
                const std::vector<RealReading>& readings);

// A charger qualification: one row per check, its line as the command line prints it in the
// note, the target's voltage as the row's voltage. A run with skipped checks but no failure
// has no verdict of pass or fail.
Run qualifyRun(const RunOrigin& origin, const qualify::QualifyResult& result,
               const qualify::QualifyOptions& options);

}  // namespace wattline::history
