// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

#include "graphs/compliance_report.h"

namespace wattline::cli {

// Writes a stored run's report as a PDF; false and the reason on failure (also in a build
// without reports).
bool writeStoredReport(const ComplianceReport& report, const std::filesystem::path& path,
                       std::string& error);

}  // namespace wattline::cli
