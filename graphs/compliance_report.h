// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graphs/graph_window_state.h"
#include "monitor/port_status.h"

namespace wattline {

// The tester a result was measured with.
struct ReportIdentity {
    std::uint8_t modelCode = 0;
    std::uint8_t hardwareCode = 0;
    std::uint8_t firmwareVersion = 0;
    std::string serial;
};

// What the test ran with: the parameters the user gave and the settings that shape the
// verdicts.
struct ReportTestSettings {
    std::uint16_t timeStepMs = 0;  //!< the sweep's time per step
    bool estimateUpstreamVbus = false;
};

struct ReportRow {
    std::vector<std::string> cells;
    bool pass = false;
    std::string note;  //!< why a failing row fails, printed under it
};

// A one-file record of a test result, independent of how it is rendered: who measured what,
// on which source, with which parameters, every row with its verdict, and the overall verdict.
struct ComplianceReport {
    std::string title;
    std::string testName;
    std::string dateTime;
    std::vector<std::pair<std::string, std::string>> tester;
    std::vector<std::string> profiles;  //!< the source's profiles, the active one marked
    std::string activeProfile;
    std::vector<std::pair<std::string, std::string>> parameters;
    std::string summary;  //!< the summary line under the graph
    std::vector<std::string> columns;
    std::vector<ReportRow> rows;
    // The test did not run to its end: the rows are what it measured before, and the verdict
    // says INCOMPLETE whatever they hold.
    bool incomplete = false;

    int rowsPassed() const;
    // PASS only when the test completed, there are rows and every one passes.
    bool passed() const;
    // "Overall verdict: PASS (75 of 75 rows pass)", or INCOMPLETE.
    std::string verdictLine() const;
};

// The report of the state's last sweep or step response (nothing for the real-time graph). The
// step response's rows are judged as its CSV export judges them: for its final current with
// the port's values now.
std::optional<ComplianceReport> graphReport(const ReportIdentity& identity, const PortStatus& port,
                                            GraphWindowState& state,
                                            const ReportTestSettings& settings,
                                            const std::string& summary,
                                            const std::string& dateTime);

}  // namespace wattline
