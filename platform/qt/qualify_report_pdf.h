// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <filesystem>
#include <string>

#include "qualify/qualify_report.h"

namespace wattline::platform {

// The light fill of a verdict's cell (the word carries the meaning, the colour only helps); grey
// for a check that did not run. The window's table and the report use the same.
QColor verdictFill(qualify::Verdict verdict);

// Writes the charger qualification report as a PDF (A4): a cover page with the overall verdict,
// the tester and the source's profile list; the summary table (profile x check, verdict words
// on coloured cells, readable in black and white); then a section per profile with the graphs
// of its checks drawn as vectors through the chart onto the page and their tables. Written
// through a temporary file that replaces `path` only when complete; false and the reason on
// failure. Needs a QGuiApplication (see OffscreenGui).
bool writeQualificationPdf(const qualify::QualificationReport& report,
                           const std::filesystem::path& path, std::string& error);

}  // namespace wattline::platform
