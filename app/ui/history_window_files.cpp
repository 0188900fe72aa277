// SPDX-License-Identifier: GPL-3.0-or-later
// The History window's files and deletions: Export CSV, Export Report, Delete.
#include <QHeaderView>
#include <QItemSelectionModel>
#include <algorithm>
#include <filesystem>

#include "app/ui/history_window.h"
#include "app/ui/history_window_text.h"
#include "common/text_format.h"
#include "graphs/graph_export.h"
#include "history/run_chart.h"
#include "history/run_report.h"
#include "history/run_text.h"
#include "platform/atomic_file.h"
#include "platform/qt/documents_folder.h"
#include "platform/qt/graph_image.h"
#include "platform/qt/report_pdf.h"
#include "ui_history_window.h"

namespace wattline::ui {

// With nothing selected and exactly one run opened, that run is exported. Every other case without
// exactly one selected run ends with the message. These cases are zero selected with zero or two
// opened, and two or more selected.
std::optional<history::Run> HistoryWindow::oneRun() {
    const auto ids = selectedRuns();
    if (ids.empty() && opened_.size() == 1) {
        return opened_.front();
    }
    if (ids.size() != 1) {
        showInfo("Select one run to export.");
        return std::nullopt;
    }
    // An opened copy of the selected run is reused, so exporting what is on screen needs no store
    // access. Only a selected run that is not open is read from the store.
    for (const history::Run& run : opened_) {
        if (run.id == ids.front()) {
            return run;
        }
    }
    return readRun(ids.front());
}

// The name comes from the run id: run 12 with "csv" gives wattline-run-12.csv. It goes into the
// documents folder when that folder is found, and stays a bare relative name otherwise. The folder
// lookup's error text is dropped.
std::string HistoryWindow::proposedPath(const history::Run& run, const char* extension) const {
    std::filesystem::path folder;
    std::string error;
    const std::string name =
        formatText("wattline-run-%lld.%s", static_cast<long long>(run.id), extension);
    return platform::documentsFolder(folder, error) ? (folder / name).string() : name;
}

void HistoryWindow::exportCsv() {
    const auto run = oneRun();
    if (!run) {
        return;
    }
    // runCsv yields nothing for a test kind without a CSV form. The user is told which kind before
    // any file dialog opens.
    const auto csv = history::runCsv(*run);
    if (!csv) {
        showInfo("A " + testTitle(run->test) + " run has no CSV export.");
        return;
    }
    const auto chosen = files_.chooseSaveFile(
        {"Export CSV", {"CSV Files (*.csv)"}, "csv", proposedPath(*run, "csv")});
    // A cancelled chooser ends the export without a message. A successful CSV export shows none
    // either, unlike the report.
    if (!chosen) {
        return;
    }
    // Written beside the target and renamed over it when complete, as every export is.
    std::string error;
    auto file = platform::AtomicFileWriter::create(chosen->path, error);
    // The short-circuit keeps the order: write only on a created file, commit only after the
    // write. Any failing step falls through to the error message, with `error` as its reason.
    if (file && file->write(*csv) && file->commit(error)) {
        return;
    }
    prompts_.showIconMessage(std::string(kCsvExportError) + "\n" + error, kHistoryTitle,
                             MessageIcon::Error);
}

void HistoryWindow::exportReport() {
    const auto run = oneRun();
    if (!run) {
        return;
    }
    // storedRunReport yields nothing for a kind that has no report. That case is reported before
    // the chooser opens.
    const auto report = history::storedRunReport(*run);
    if (!report) {
        showInfo("A " + testTitle(run->test) + " run has no report.");
        return;
    }
    const auto chosen = files_.chooseSaveFile(
        {"Export Report", {"PDF Files (*.pdf)"}, "pdf", proposedPath(*run, "pdf")});
    if (!chosen) {
        return;
    }
    // The stored curve as the graph of the report, the size of the graph area (at least a
    // readable one while the window is small).
    LineChart chart;
    // The image stays null when the run gives no chart or painting fails. writeReportPdf is still
    // called with it.
    QImage image;
    if (history::setUpRunChart(chart, {&*run})) {
        // Example: a 600x300 graph area is raised to 800x450 before graphImageSize, and a 1000x600
        // one is kept as it is.
        const ImageSize size = graphImageSize(std::max(ui_->graphArea->width(), 800),
                                              std::max(ui_->graphArea->height(), 450));
        // The chart is drawn inside a margin on each side. For an 800x450 image and a margin of 5,
        // it is sized 790x440 and drawn at offset 5,5.
        chart.SetSize(size.width - 2 * kRunChartMargin, size.height - 2 * kRunChartMargin);
        bool painted = false;
        image = platform::renderGraphImage(
            size,
            [&chart](ChartCanvas& canvas) { chart.Draw(canvas, kRunChartMargin, kRunChartMargin); },
            painted);
        // An image whose drawing did not happen is dropped, so the report gets no graph rather
        // than a blank one.
        if (!painted) {
            image = QImage();
        }
    }
    std::string error;
    if (platform::writeReportPdf(*report, image, chosen->path, error)) {
        prompts_.showIconMessage(reportSavedMessage(chosen->path), kReportSavedTitle,
                                 MessageIcon::Information);
    } else {
        prompts_.showIconMessage(std::string(kReportError) + "\n" + error, kHistoryTitle,
                                 MessageIcon::Error);
    }
}

void HistoryWindow::deleteSelected() {
    const auto ids = selectedRuns();
    if (ids.empty()) {
        showInfo("Select the runs to delete.");
        return;
    }
    std::string question;
    // With one id there is exactly one selected row, so front() is that row. Its time and test
    // cells are read from the table and quoted in the question.
    if (ids.size() == 1) {
        const int row = ui_->runTable->selectionModel()->selectedRows().front().row();
        question = formatText("Delete run %lld (", static_cast<long long>(ids.front())) +
                   ui_->runTable->item(row, TimeColumn)->text().toStdString() + ", " +
                   ui_->runTable->item(row, TestColumn)->text().toStdString() +
                   ") from the history?\nThis cannot be undone.";
    } else {
        question = formatText(
            "Delete the %zu selected runs from the history?\nThis cannot be "
            "undone.",
            ids.size());
    }
    if (!prompts_.askYesNo(question, "Delete Runs")) {
        return;
    }
    // openStore(true) has already shown its error in a message box, so a missing store just ends
    // the deletion.
    auto store = openStore(true);
    if (!store) {
        return;
    }
    // Runs are removed one at a time. A throw stops the loop, so earlier ids stay deleted and
    // later ones remain, and the error is shown instead of propagating.
    try {
        for (const std::int64_t id : ids) {
            store->remove(id);
        }
    } catch (const std::exception& error) {
        storeFailed("The runs could not all be deleted", error.what(), true);
    }
    // This check runs even after a failed removal. If any opened run's id was among those to
    // delete, the graph and rows stop showing it.
    const bool openedGone = std::any_of(opened_.begin(), opened_.end(), [&](const auto& run) {
        return std::find(ids.begin(), ids.end(), run.id) != ids.end();
    });
    if (openedGone) {
        opened_.clear();
        chart_.reset();
        // setRuns is given the same, now empty, vector. The reset makes the model report zero rows
        // and no headings.
        static_cast<RunRowModel*>(ui_->rowTable->model())->setRuns(&opened_);
        ui_->runDetails->clear();
        ui_->graphArea->update();
    }
    // refresh runs in every case, so runs deleted before a failure also leave the table.
    refresh();
}

}  // namespace wattline::ui
