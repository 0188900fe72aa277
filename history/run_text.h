// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "history/run_record.h"

namespace wattline::history {

// "id,time,label,fingerprint,test,verdict". A label with a comma, quote or line break is quoted
// as CSV quotes it (quotes doubled), so the line still reads back to the label as typed.
std::string runListLine(const RunSummary& run);

// A row as the test printed it: sweep "current_mA,voltage_V,lower_V,upper_V,PASS|FAIL,
// measured_mA", step response "time_us,voltage_V,PASS|FAIL", real-time
// "time_ms,voltage_V,total_mA".
std::string runRowLine(TestKind test, const RunRow& row);

// The CSV file the test itself writes: the sweep's and the step response's exports (lines in
// CR LF), the real-time readings of wattline-cli realtime --csv. Nothing for a test without one.
std::optional<std::string> runCsv(const Run& run);

// The tester as one line: "KT450, serial KTPD0001, firmware 4.6, hardware 2.1, VBUS calibrated
// 2026/03, current calibrated N/A".
std::string testerLine(const TesterIdentity& tester);

}  // namespace wattline::history
