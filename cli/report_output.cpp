// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/report_output.h"

#include "graphs/compliance_report.h"
#include "graphs/graph_export.h"
#include "graphs/graph_overlays.h"
#include "platform/qt/graph_image.h"
#include "platform/qt/report_pdf.h"
#include "platform/tester_ports.h"
#include "tester/tester_types.h"

namespace wattline::cli {

namespace {

// The graph area the window opens with, so that the report's graph looks like the window's.
constexpr int kGraphAreaWidth = 1040;
// Width and height are passed together to graphImageSize() below, and the chart is sized 20 by 30
// smaller than them, so changing one of them changes both the image and the chart.
constexpr int kGraphAreaHeight = 520;

}  // namespace

// This is the Qt build's answer: report_output_none.cpp defines the same function to return false
// and its writeGraphReport() to only set an error.
bool reportsAvailable() {
    return true;
}

bool writeGraphReport(Session& s, GraphWindowState& state, const std::string& summary,
                      bool incomplete, const std::filesystem::path& path, std::string& error) {
    // Kept alive for the whole call, so the graph rendering and the PDF writing below both run
    // while it exists.
    platform::OffscreenGui gui;
    // Read once, so that the report's figures and the drawn graph use the same upstream-VBUS
    // choice even if the setting changes meanwhile.
    const bool estimate = s.settings.estimateUpstreamVbus.load() != 0;
    const ReportIdentity identity{s.connection().modelCode(), s.connection().hardwareCode(),
                                  s.connection().firmwareVersion(),
                                  platform::testerSerialOf(s.tester->serial)};
    auto report = graphReport(identity, s.port, state, {s.settings.timeStepMs.load(), estimate},
                              summary, platform::reportDateTime());
    if (report) {
        report->incomplete = incomplete;
    }
    // A null report means the state holds neither a sweep nor a step response; nothing is written
    // and the caller gets the reason in error.
    if (!report) {
        error = "there is no sweep or step response to report";
        return false;
    }
    // Without a chart the image stays a null QImage and is still handed to the PDF writer.
    QImage graph;
    if (state.chart) {
        // The chart takes the room the window gives it: the area less the legend's.
        state.chart->SetSize(kGraphAreaWidth - 20, kGraphAreaHeight - 30);
        bool painted = false;
        graph = platform::renderGraphImage(
            graphImageSize(kGraphAreaWidth, kGraphAreaHeight),
            [&](ChartCanvas& canvas) { drawGraph(state, s.port, estimate, canvas); }, painted);
    }
    return platform::writeReportPdf(*report, graph, path, error);
}

}  // namespace wattline::cli
