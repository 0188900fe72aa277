// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chart/line_chart.h"
#include "common/file_chooser.h"
#include "common/message_sink.h"
#include "history/run_record.h"
#include "history/run_store.h"

namespace Ui {
class HistoryWindow;
}

namespace wattline::ui {

// The settings that choose the history's database (a postgresql:// URL or an SQLite file; empty
// or absent: the default file) and keep the label last typed for the device under test.
inline constexpr const char* kHistoryDatabaseSetting = "history/database";
inline constexpr const char* kLastLabelSetting = "history/lastLabel";

// The database in the settings; empty for the default file.
std::string configuredHistoryDatabase();

// "History": the stored runs as a table (time, label, charger fingerprint, test, verdict) with a
// filter on each; a run opened shows its rows and its graph as they were measured, two runs of
// one test are overlaid, a run is exported again as CSV or PDF report, runs are deleted. The
// store is opened for each action, so a database that was unreachable is used again as soon as
// it is back; its errors are shown, never thrown.
class HistoryWindow final : public QWidget {
    Q_OBJECT

public:
    // `location`: as for openRunStore, empty for the default file.
    HistoryWindow(std::string location, MessageSink& prompts, FileChooser& files,
                  QWidget* parent = nullptr);
    ~HistoryWindow() override;

    QSize sizeHint() const override;
    Ui::HistoryWindow& form() { return *ui_; }

    // Reads the runs again, keeping the filters, the selection and the opened run.
    void refresh();
    // The ids of the runs in the table, top to bottom, and of the selected ones.
    std::vector<std::int64_t> shownRuns() const;
    std::vector<std::int64_t> selectedRuns() const;
    void selectRuns(const std::vector<std::int64_t>& ids);
    // The runs whose graph and rows are shown (one, or two overlaid).
    const std::vector<history::Run>& openedRuns() const { return opened_; }

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The store, or nothing after the error has been shown (a message box when `loud`, the
    // status line always).
    std::unique_ptr<history::RunStore> openStore(bool loud);
    void storeFailed(const std::string& what, const std::string& reason, bool loud);
    void fillChoices(const std::vector<history::RunSummary>& runs);
    void fillTable(const std::vector<history::RunSummary>& runs);
    history::RunFilter filter() const;
    void openSelected();
    void overlaySelected();
    void showRuns(std::vector<history::Run> runs);
    void exportCsv();
    void exportReport();
    void deleteSelected();
    void followSelection();
    // The one run an export is about: the single selected run, else the single opened one.
    std::optional<history::Run> oneRun();
    // The stored run, or nothing with the reason shown (a run gone meanwhile, a store error).
    std::optional<history::Run> readRun(std::int64_t id);
    std::string proposedPath(const history::Run& run, const char* extension) const;
    void showInfo(const std::string& text);

    std::unique_ptr<Ui::HistoryWindow> ui_;
    std::string location_;
    MessageSink& prompts_;
    FileChooser& files_;
    std::optional<std::vector<history::RunSummary>> listed_;  //!< what the table shows
    std::vector<history::Run> opened_;
    std::unique_ptr<LineChart> chart_;  //!< of the opened runs; null while none is open
    bool filling_ = false;              //!< the filters are being refilled: no refresh
};

}  // namespace wattline::ui
