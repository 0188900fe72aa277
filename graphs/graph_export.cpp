// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphs/graph_export.h"

#include <filesystem>

#include "common/text_format.h"
#include "graphs/step_response.h"
#include "graphs/sweep_rules.h"

namespace wattline {

namespace {

// Builds the dialog requests, file names, messages and image size for Save Graph, Export CSV and
// Save Report, and works out the CSV and the row verdict of the active graph type. graphCsv and
// resultVerdict take the same path under the state's sample mutex: the sweep's rows for the
// voltage-vs-current graph, or the step response's rows judged for the last final current against
// the live port's voltage window. The real-time graph yields empty text or no verdict.
constexpr int kImageMargin = 5;

// The dialogs open in the folder with an empty name.
std::string folderProposal(const std::string& folder) {
    // An empty folder stays empty, and one already ending in '/' is kept, so "docs/" does not
    // become "docs//".
    if (folder.empty() || folder.back() == '/') {
        return folder;
    }
    return folder + '/';
}

}  // namespace

SaveFileRequest saveGraphRequest() {
    // A default suffix would be the same whatever the filter: a bare name saved as JPG would
    // become "name.png" holding JPEG data.
    return {"Save Graph", {"PNG file (*.PNG)", "JPG file (*.JPG)"}, "", ""};
}

std::string imagePath(const std::string& chosen, ImageFormat format) {
    // A name that has any extension is kept as typed, e.g. "run.v2" stays "run.v2" under either
    // filter; an empty name or a folder gets nothing appended.
    if (std::filesystem::path(chosen).has_extension() || chosen.empty() || chosen.back() == '/') {
        return chosen;
    }
    return chosen + (format == ImageFormat::Jpeg ? ".jpg" : ".png");
}

std::string replaceImageQuestion(const std::string& path) {
    return std::filesystem::path(path).filename().string() +
           " already exists.\nDo you want to replace it?";
}

std::optional<ImageFormat> imageFormatForFilter(std::size_t filterIndex) {
    switch (filterIndex) {
        case 0:
            return ImageFormat::Png;
        case 1:
            return ImageFormat::Jpeg;
        default:
            return std::nullopt;
    }
}

std::string graphSavedMessage(const std::string& path) {
    return "Graph was successfully saved to image file: " + path;
}

ImageSize graphImageSize(int areaWidth, int areaHeight) {
    // E.g. a 600 by 400 area gives a 605 by 405 image.
    return {areaWidth + kImageMargin, areaHeight + kImageMargin};
}

SaveFileRequest exportCsvRequest(const std::string& documentsFolder) {
    return {
        "Select a csv file name", {"CSV Files (*.CSV)"}, "csv", folderProposal(documentsFolder)};
}

std::string graphCsv(GraphWindowState& state, const PortStatus& port, bool estimateUpstreamVbus) {
    // Held while the rows are read and the text is built, so the text comes from one set of
    // samples as far as writers take the same mutex.
    std::lock_guard lock(state.samplesMutex);
    switch (state.activeType.load()) {
        case GraphType::VoltageVsCurrent:
            return sweepCsv(state.sweep);
        case GraphType::StepResponse: {
            // Loaded once so the rows and the voltage window are judged for the same final
            // current.
            const std::uint16_t finalMa = state.lastStepFinalMa.load();
            return stepResponseCsv(
                stepRows(state.sweep.plotted, finalMa,
                         stepResponseWindow(port, finalMa, estimateUpstreamVbus)));
        }
        case GraphType::RealTimeVoltage:
            break;
    }
    return {};
}

std::optional<ResultVerdict> resultVerdict(GraphWindowState& state, const PortStatus& port,
                                           bool estimateUpstreamVbus) {
    std::lock_guard lock(state.samplesMutex);
    ResultVerdict verdict;
    // Counts every row and each one whose pass flag is false; e.g. 7 rows with 2 failing give rows
    // 7, failed 2.
    const auto count = [&verdict](const auto& rows) {
        for (const auto& row : rows) {
            ++verdict.rows;
            verdict.failed += row.pass ? 0 : 1;
        }
    };
    switch (state.activeType.load()) {
        case GraphType::VoltageVsCurrent:
            count(sweepRows(state.sweep));
            return verdict;
        case GraphType::StepResponse: {
            const std::uint16_t finalMa = state.lastStepFinalMa.load();
            count(stepRows(state.sweep.plotted, finalMa,
                           stepResponseWindow(port, finalMa, estimateUpstreamVbus)));
            return verdict;
        }
        case GraphType::RealTimeVoltage:
            break;
    }
    return std::nullopt;
}

std::string resultVerdictText(const ResultVerdict& verdict) {
    if (verdict.passed()) {
        // Passing means no row failed, so the passing count is the row count itself.
        return formatText("PASS: %d of %d rows pass", verdict.rows, verdict.rows);
    }
    return formatText("FAIL: %d of %d rows fail", verdict.failed, verdict.rows);
}

SaveFileRequest saveReportRequest(const std::string& documentsFolder) {
    return {
        "Select a report file name", {"PDF Files (*.PDF)"}, "pdf", folderProposal(documentsFolder)};
}

std::string reportSavedMessage(const std::string& path) {
    return "The report was saved to: " + path;
}

}  // namespace wattline
