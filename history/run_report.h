// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include "graphs/compliance_report.h"
#include "history/run_record.h"

namespace wattline::history {

// The parameter under which a run keeps the source's active profile as the report names it.
inline constexpr const char* kActiveProfileParameter = "Active profile";

// The compliance report of a stored sweep or step response, as the test's own report lays it
// out (without the graph): the tester with its calibration dates, the source, the label, the
// parameters and the rows with their stored verdicts. A stopped run's verdict is INCOMPLETE.
// Nothing for a test without a report (the real-time graph).
std::optional<ComplianceReport> storedRunReport(const Run& run);

}  // namespace wattline::history
