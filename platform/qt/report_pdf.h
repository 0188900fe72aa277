// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <filesystem>
#include <memory>
#include <string>

#include "graphs/compliance_report.h"

class QGuiApplication;

namespace wattline::platform {

// Writes the report as a PDF (A4): the heading with the overall verdict, the tester, the
// source, the test and its parameters, the graph image, the table of rows with their verdicts
// (continued over as many pages as it needs) and the overall verdict again. The file is
// written through a temporary file that replaces `path` only when complete; false and the
// reason on failure.
bool writeReportPdf(const ComplianceReport& report, const QImage& graph,
                    const std::filesystem::path& path, std::string& error);

// The local date and time for a report, "2024-05-01 14:03:59".
std::string reportDateTime();

// Text and images need a QGuiApplication. A program without one (the command-line tool) makes
// one with this for as long as it lives, on Qt's offscreen platform so that no display is
// needed; Qt's own chatter on standard error is silenced meanwhile. Does nothing where an
// application exists already.
class OffscreenGui {
public:
    OffscreenGui();
    ~OffscreenGui();
    OffscreenGui(const OffscreenGui&) = delete;
    OffscreenGui& operator=(const OffscreenGui&) = delete;

private:
    std::unique_ptr<QGuiApplication> app_;
};

}  // namespace wattline::platform
