// SPDX-License-Identifier: GPL-3.0-or-later
// A build without Qt writes no PDF reports.
#include "cli/history_report.h"

namespace wattline::cli {

bool writeStoredReport(const ComplianceReport&, const std::filesystem::path&, std::string& error) {
    error = "this wattline-cli was built without PDF reports";
    return false;
}

}  // namespace wattline::cli
