// SPDX-License-Identifier: GPL-3.0-or-later
// The PDF report of a stored run, through the same writer as the test commands' --report.
#include "cli/history_report.h"

#include "platform/qt/report_pdf.h"

namespace wattline::cli {

bool writeStoredReport(const ComplianceReport& report, const std::filesystem::path& path,
                       std::string& error) {
    platform::OffscreenGui gui;
    // The stored rows are the result; the graph is not kept.
    return platform::writeReportPdf(report, QImage(), path, error);
}

}  // namespace wattline::cli
