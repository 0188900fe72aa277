// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/history_window.h"

#include <QCloseEvent>
#include <QScreen>
#include <QSettings>
#include <algorithm>

#include "app/ui/history_window_text.h"
#include "chart/display_scale.h"
#include "common/text_format.h"
#include "history/run_chart.h"
#include "history/run_text.h"
#include "history/store_location.h"
#include "ui_history_window.h"

namespace wattline::ui {

namespace {

// Opening size before scaling, used through sizeHint only when no saved geometry can be restored.
constexpr int kOpeningWidth = 1100;
constexpr int kOpeningHeight = 720;
// A label longer than this is cut in the table and the filter list (the whole label is in the
// tooltip and in the details of an opened run).
constexpr int kShortLabel = 60;
// Each line of the run details is cut to this length.
constexpr int kLongestDetail = 400;

}  // namespace

// Reads the history database setting; it is empty when unset. An empty location makes openStore
// use the default store location.
std::string configuredHistoryDatabase() {
    return QSettings().value(QString::fromLatin1(kHistoryDatabaseSetting)).toString().toStdString();
}

HistoryWindow::HistoryWindow(std::string location, MessageSink& prompts, FileChooser& files,
                             QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::HistoryWindow>()),
      location_(std::move(location)),
      prompts_(prompts),
      files_(files) {
    ui_->setupUi(this);
    setWindowFlag(Qt::Window);
    setWindowTitle(QString::fromLatin1(kHistoryTitle));

    QTableWidget& table = *ui_->runTable;
    // Five columns; the TimeColumn … VerdictColumn constants index them, and the Time item also
    // carries the run's id.
    table.setColumnCount(5);
    table.setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Label"),
                                     QStringLiteral("Charger fingerprint"), QStringLiteral("Test"),
                                     QStringLiteral("Verdict")});
    table.verticalHeader()->hide();
    // The label takes the room left; the other columns fit their contents.
    table.horizontalHeader()->setSectionResizeMode(LabelColumn, QHeaderView::Stretch);
    table.resizeColumnsToContents();
    // The row model is parented to rowTable, so it is freed with it; showRuns casts it back to
    // RunRowModel.
    ui_->rowTable->setModel(new RunRowModel(ui_->rowTable));
    ui_->rowTable->verticalHeader()->hide();
    // Rows as high as their text: the tables show as many as they can.
    for (QHeaderView* rows : {table.verticalHeader(), ui_->rowTable->verticalHeader()}) {
        // Row height is the font height plus 6 scaled pixels.
        rows->setDefaultSectionSize(fontMetrics().height() + scaledPixels(6));
    }
    ui_->rowTable->horizontalHeader()->setStretchLastSection(true);
    // The outer splitter gives its two panes a 2:3 share of the room, and the run splitter gives
    // 3:2.
    ui_->splitter->setStretchFactor(0, 2);
    ui_->splitter->setStretchFactor(1, 3);
    ui_->runSplitter->setStretchFactor(0, 3);
    ui_->runSplitter->setStretchFactor(1, 2);
    ui_->runViewLayout->setStretch(1, 1);  // the details take the height they need

    // Until the store has been read (or when it cannot be), each list offers "all" alone.
    ui_->labelFilter->addItem(QStringLiteral("All labels"));
    ui_->fingerprintFilter->addItem(QStringLiteral("All chargers"));
    ui_->testFilter->addItem(QStringLiteral("All tests"));
    // Each test item carries testKindName as data, while the "All" item added first carries none.
    // filter() uses that difference to leave a field unset.
    for (const auto test : {history::TestKind::Sweep, history::TestKind::Step,
                            history::TestKind::Realtime, history::TestKind::Qualify}) {
        ui_->testFilter->addItem(toQt(testTitle(test)), toQt(std::string(testKindName(test))));
    }
    ui_->verdictFilter->addItem(QStringLiteral("All verdicts"));
    ui_->verdictFilter->addItem(QStringLiteral("PASS"), QStringLiteral("pass"));
    ui_->verdictFilter->addItem(QStringLiteral("FAIL"), QStringLiteral("fail"));
    ui_->verdictFilter->addItem(QStringLiteral("No verdict"), QStringLiteral("none"));
    for (QComboBox* box :
         {ui_->labelFilter, ui_->fingerprintFilter, ui_->testFilter, ui_->verdictFilter}) {
        // fillChoices rebuilds the lists, which changes their current index. Without the filling_
        // guard, each such change would start another refresh in the middle of the one that is
        // running.
        connect(box, &QComboBox::currentIndexChanged, this, [this] {
            if (!filling_) {
                refresh();
            }
        });
    }

    // A history chart is drawn on demand, not many times a second: drawn whole each time.
    ui_->graphArea->setPainters(nullptr, [this](ChartCanvas& canvas) {
        if (!chart_) {
            return;
        }
        chart_->Draw(canvas, kRunChartMargin, kRunChartMargin);
        // A legend is drawn only for an overlay. Each name reads like "Run 12: label", with the
        // label cut to 30 characters.
        if (opened_.size() > 1) {
            std::vector<std::string> names;
            for (const history::Run& run : opened_) {
                names.push_back(formatText("Run %lld", static_cast<long long>(run.id)) +
                                (run.label.empty() ? std::string()
                                                   : ": " + visible(run.label, 30).toStdString()));
            }
            history::drawRunLegend(canvas, *chart_, names);
        }
    });
    // The chart gets the area less a margin on each side, never below 1 pixel. For example, a
    // width of 50 with a margin of 30 gives 1.
    ui_->graphArea->setResized([this](int width, int height) {
        if (chart_) {
            chart_->SetSize(std::max(width - 2 * kRunChartMargin, 1),
                            std::max(height - 2 * kRunChartMargin, 1));
        }
    });

    connect(&table, &QTableWidget::itemSelectionChanged, this, [this] { followSelection(); });
    // The double-clicked row is selected first, so openSelected finds exactly that one run
    // selected.
    connect(&table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        ui_->runTable->selectRow(row);
        openSelected();
    });
    connect(ui_->openButton, &QPushButton::clicked, this, [this] { openSelected(); });
    connect(ui_->overlayButton, &QPushButton::clicked, this, [this] { overlaySelected(); });
    connect(ui_->exportCsvButton, &QPushButton::clicked, this, [this] { exportCsv(); });
    connect(ui_->exportReportButton, &QPushButton::clicked, this, [this] { exportReport(); });
    connect(ui_->deleteButton, &QPushButton::clicked, this, [this] { deleteSelected(); });
    connect(ui_->refreshButton, &QPushButton::clicked, this, [this] { refresh(); });
    connect(ui_->closeButton, &QPushButton::clicked, this, [this] { close(); });

    ui_->runDetails->setText(
        QStringLiteral("Double-click a run, or select it and press Open, to see its graph and "
                       "rows. Select two runs of one test and press Overlay to compare them."));
    const QSettings settings;
    if (!restoreGeometry(settings.value(QStringLiteral("historyWindow/geometry")).toByteArray())) {
        // Never larger than the screen (large scale factors, small screens).
        const QSize room = screen()->availableGeometry().size() * 9 / 10;
        resize(sizeHint().boundedTo(room));
    }
    ui_->splitter->restoreState(
        settings.value(QStringLiteral("historyWindow/splitter")).toByteArray());
    ui_->runSplitter->restoreState(
        settings.value(QStringLiteral("historyWindow/runSplitter")).toByteArray());
    // refresh fills the lists and the table, then followSelection sets the buttons to match the
    // empty selection.
    refresh();
    followSelection();
}

HistoryWindow::~HistoryWindow() = default;

QSize HistoryWindow::sizeHint() const {
    return {scaledPixels(kOpeningWidth), scaledPixels(kOpeningHeight)};
}

void HistoryWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Runs stored while the window was in the background show when it comes forward.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        refresh();
    }
}

// Geometry and both splitters are saved at each close and restored by the constructor next time.
void HistoryWindow::closeEvent(QCloseEvent* event) {
    QSettings settings;
    settings.setValue(QStringLiteral("historyWindow/geometry"), saveGeometry());
    settings.setValue(QStringLiteral("historyWindow/splitter"), ui_->splitter->saveState());
    settings.setValue(QStringLiteral("historyWindow/runSplitter"), ui_->runSplitter->saveState());
    QWidget::closeEvent(event);
}

// An empty location_ means the default store location. Any exception while checking or opening
// becomes a red status line, plus an error dialog only when loud is true. refresh passes false
// because it runs each time the window comes forward.
std::unique_ptr<history::RunStore> HistoryWindow::openStore(bool loud) {
    try {
        const std::string location =
            location_.empty() ? history::defaultStoreLocation() : location_;
        history::checkStoreLocation(location);
        return history::openRunStore(location);
    } catch (const std::exception& error) {
        storeFailed("The history cannot be opened", error.what(), loud);
        return nullptr;
    }
}

// The status line turns red here; refresh sets the window's own palette back once a read succeeds.
void HistoryWindow::storeFailed(const std::string& what, const std::string& reason, bool loud) {
    const std::string text = what + ": " + reason;
    ui_->statusLabel->setText(visible(text));
    QPalette palette = ui_->statusLabel->palette();
    palette.setColor(QPalette::WindowText, QColor(200, 0, 0));
    ui_->statusLabel->setPalette(palette);
    if (loud) {
        prompts_.showIconMessage(text, kHistoryTitle, MessageIcon::Error);
    }
}

void HistoryWindow::showInfo(const std::string& text) {
    prompts_.showIconMessage(text, kHistoryTitle, MessageIcon::Information);
}

// An "All" entry carries no data, so its QVariant is invalid and the field stays unset. The "(no
// label)" entry carries an empty string, which is valid, so it filters for runs whose label is
// empty.
history::RunFilter HistoryWindow::filter() const {
    history::RunFilter f;
    if (const QVariant label = ui_->labelFilter->currentData(); label.isValid()) {
        f.label = label.toString().toStdString();
    }
    if (const QVariant print = ui_->fingerprintFilter->currentData(); print.isValid()) {
        f.fingerprint = print.toString().toStdString();
    }
    if (const QVariant test = ui_->testFilter->currentData(); test.isValid()) {
        f.test = history::parseTestKind(test.toString().toStdString());
    }
    if (const QVariant verdict = ui_->verdictFilter->currentData(); verdict.isValid()) {
        f.verdict = history::parseVerdict(verdict.toString().toStdString());
    }
    return f;
}

void HistoryWindow::refresh() {
    auto store = openStore(false);
    if (!store) {
        return;
    }
    try {
        // The choices are filled from the unfiltered list before filter() is read. A chosen value
        // that is no longer stored falls back to "All" before the table is filtered.
        fillChoices(store->list({}));
        const auto runs = store->list(filter());
        fillTable(runs);
        ui_->statusLabel->setPalette(palette());
        ui_->statusLabel->setText(runs.size() == 1 ? QStringLiteral("1 run")
                                                   : QStringLiteral("%1 runs").arg(runs.size()));
    } catch (const std::exception& error) {
        storeFailed("The history cannot be read", error.what(), false);
    }
}

void HistoryWindow::fillChoices(const std::vector<history::RunSummary>& runs) {
    filling_ = true;
    // Values are sorted and made unique: labels {"b","a","b"} become {"a","b"}, so the box must
    // hold 3 items. When the count and each item's data already match, the box is left untouched,
    // keeping its selection. Otherwise it is rebuilt and the previous choice found again by data.
    // If that choice is gone, findData gives -1 and the max selects item 0.
    const auto fill = [](QComboBox& box, const QString& all, std::vector<std::string> values) {
        const QVariant chosen = box.currentData();
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        bool unchanged = box.count() == static_cast<int>(values.size()) + 1;
        for (std::size_t i = 0; unchanged && i < values.size(); ++i) {
            unchanged = box.itemData(static_cast<int>(i) + 1).toString() == toQt(values[i]);
        }
        if (unchanged) {
            return;
        }
        box.clear();
        box.addItem(all);
        for (const std::string& value : values) {
            box.addItem(value.empty() ? QStringLiteral("(no label)") : visible(value, kShortLabel),
                        toQt(value));
        }
        box.setCurrentIndex(chosen.isValid() ? std::max(box.findData(chosen), 0) : 0);
    };
    std::vector<std::string> labels;
    std::vector<std::string> prints;
    for (const history::RunSummary& run : runs) {
        labels.push_back(run.label);
        prints.push_back(run.fingerprint);
    }
    fill(*ui_->labelFilter, QStringLiteral("All labels"), std::move(labels));
    fill(*ui_->fingerprintFilter, QStringLiteral("All chargers"), std::move(prints));
    filling_ = false;
}

void HistoryWindow::fillTable(const std::vector<history::RunSummary>& runs) {
    // Left as it is when nothing changed: a refresh as the window comes forward must not
    // disturb the click that brought it there.
    const auto same = [](const history::RunSummary& a, const history::RunSummary& b) {
        // Two summaries count as the same only when every listed field matches.
        return a.id == b.id && a.timeUtc == b.timeUtc && a.label == b.label &&
               a.fingerprint == b.fingerprint && a.test == b.test && a.verdict == b.verdict &&
               a.complete == b.complete;
    };
    // The four-iterator std::equal also compares lengths, so a run added or removed counts as a
    // change. listed_ is empty before the first fill, so the first refresh always fills the table.
    if (listed_ && std::equal(runs.begin(), runs.end(), listed_->begin(), listed_->end(), same)) {
        return;
    }
    listed_ = runs;
    // The selection is read as ids before the rows are cleared, because the ids come from the
    // table's own items.
    const std::vector<std::int64_t> selected = selectedRuns();
    QTableWidget& table = *ui_->runTable;
    // Signals are blocked so that clearing and refilling do not call followSelection at each
    // change; it is called once at the end.
    const QSignalBlocker quiet(table);
    table.setRowCount(0);
    table.setRowCount(static_cast<int>(runs.size()));
    int row = 0;
    // Newest first.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run, ++row) {
        const auto set = [&](int column, const QString& text) {
            auto* item = new QTableWidgetItem(text);
            table.setItem(row, column, item);
            return item;
        };
        set(TimeColumn, localTime(run->timeUtc))->setData(Qt::UserRole, qint64{run->id});
        set(LabelColumn, visible(run->label, kShortLabel))->setToolTip(visible(run->label, 2000));
        set(FingerprintColumn, toQt(run->fingerprint));
        set(TestColumn, toQt(testTitle(run->test)));
        set(VerdictColumn, toQt(verdictText(run->verdict, run->complete, run->test)))
            ->setForeground(verdictColour(run->verdict));
    }
    table.resizeColumnsToContents();
    selectRuns(selected);
    followSelection();
}

// Relies on every row having a Time item, which fillTable sets for each row.
std::vector<std::int64_t> HistoryWindow::shownRuns() const {
    std::vector<std::int64_t> ids;
    for (int row = 0; row < ui_->runTable->rowCount(); ++row) {
        ids.push_back(ui_->runTable->item(row, TimeColumn)->data(Qt::UserRole).toLongLong());
    }
    return ids;
}

// Ids are sorted ascending, not in table order. Because of this, an overlay always puts the lower
// id first.
std::vector<std::int64_t> HistoryWindow::selectedRuns() const {
    std::vector<std::int64_t> ids;
    const auto shown = shownRuns();
    for (const QModelIndex& index : ui_->runTable->selectionModel()->selectedRows()) {
        ids.push_back(shown[static_cast<std::size_t>(index.row())]);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Reselects the given runs by id after a rebuild; a run no longer shown is simply left out.
void HistoryWindow::selectRuns(const std::vector<std::int64_t>& ids) {
    QTableWidget& table = *ui_->runTable;
    table.clearSelection();
    const auto shown = shownRuns();
    QItemSelection selection;
    for (std::size_t row = 0; row < shown.size(); ++row) {
        if (std::find(ids.begin(), ids.end(), shown[row]) != ids.end()) {
            const int r = static_cast<int>(row);
            selection.select(table.model()->index(r, 0),
                             table.model()->index(r, table.columnCount() - 1));
        }
    }
    table.selectionModel()->select(selection, QItemSelectionModel::Select);
}

// The export buttons also work with nothing selected while exactly one run is open. For example,
// after opening run 5 and clearing the selection, both exports stay enabled.
void HistoryWindow::followSelection() {
    const std::size_t selected = selectedRuns().size();
    ui_->openButton->setEnabled(selected == 1);
    ui_->overlayButton->setEnabled(selected == 2);
    const bool one = selected == 1 || (selected == 0 && opened_.size() == 1);
    ui_->exportCsvButton->setEnabled(one);
    ui_->exportReportButton->setEnabled(one);
    ui_->deleteButton->setEnabled(selected > 0);
}

void HistoryWindow::openSelected() {
    const auto ids = selectedRuns();
    if (ids.size() != 1) {
        showInfo("Select one run to open.");
        return;
    }
    if (auto run = readRun(ids.front())) {
        std::vector<history::Run> runs;
        runs.push_back(std::move(*run));
        showRuns(std::move(runs));
    }
}

// A run deleted since the list was read gives an information message, a refresh, and an empty
// result.
std::optional<history::Run> HistoryWindow::readRun(std::int64_t id) {
    auto store = openStore(true);
    if (!store) {
        return std::nullopt;
    }
    try {
        auto run = store->find(id);
        if (!run) {
            showInfo(
                formatText("Run %lld is no longer in the history.", static_cast<long long>(id)));
            refresh();
        }
        return run;
    } catch (const std::exception& error) {
        storeFailed("The run cannot be read", error.what(), true);
        return std::nullopt;
    }
}

void HistoryWindow::overlaySelected() {
    const auto ids = selectedRuns();
    if (ids.size() != 2) {
        showInfo("Select two runs of the same test to overlay them.");
        return;
    }
    auto store = openStore(true);
    if (!store) {
        return;
    }
    try {
        // Both runs are read from one opened store. If either is missing, the whole overlay is
        // dropped after a refresh.
        std::vector<history::Run> runs;
        for (const std::int64_t id : ids) {
            auto run = store->find(id);
            if (!run) {
                showInfo(formatText("Run %lld is no longer in the history.",
                                    static_cast<long long>(id)));
                refresh();
                return;
            }
            runs.push_back(std::move(*run));
        }
        // Only runs of the same test share axes, so mixed tests are refused before anything is
        // drawn.
        if (runs[0].test != runs[1].test) {
            showInfo(
                "Runs of different tests cannot be overlaid: select two runs of the same "
                "test.");
            return;
        }
        showRuns(std::move(runs));
    } catch (const std::exception& error) {
        storeFailed("The runs cannot be read", error.what(), true);
    }
}

void HistoryWindow::showRuns(std::vector<history::Run> runs) {
    opened_ = std::move(runs);
    // The chart is given pointers into opened_, which stay valid until the next showRuns replaces
    // it.
    std::vector<const history::Run*> drawn;
    for (const history::Run& run : opened_) {
        drawn.push_back(&run);
    }
    chart_ = std::make_unique<LineChart>();
    // When setUpRunChart cannot build a chart, chart_ is reset and the painter draws nothing.
    if (history::setUpRunChart(*chart_, drawn)) {
        chart_->SetSize(std::max(ui_->graphArea->width() - 2 * kRunChartMargin, 1),
                        std::max(ui_->graphArea->height() - 2 * kRunChartMargin, 1));
    } else {
        chart_.reset();
    }
    ui_->graphArea->update();
    // The row model is given a pointer to opened_, so it always shows the runs opened last.
    static_cast<RunRowModel*>(ui_->rowTable->model())->setRuns(&opened_);
    ui_->rowTable->resizeColumnsToContents();

    std::string details;
    if (opened_.size() == 1) {
        const history::Run& run = opened_.front();
        // Compact, so that the graph keeps its room: the parameters share one line.
        details = "Run " + runLine(run).substr(4) +
                  "\nLabel: " + (run.label.empty() ? std::string("(none)") : run.label) +
                  "\nTester: " + history::testerLine(run.tester) +
                  "\nCharger fingerprint: " + run.fingerprint;
        std::string parameters;
        // Parameters share one line, for example "Step: 100; Time: 200".
        for (const auto& [name, value] : run.parameters) {
            parameters += (parameters.empty() ? "" : "; ") + name + ": " + value;
        }
        if (!parameters.empty()) {
            details += "\n" + parameters;
        }
        if (!run.summary.empty()) {
            details += "\n" + run.summary;
        }
        if (run.rows.empty()) {
            details += "\nNo rows were stored for this run.";
        }
    } else {
        // The colour names follow the runs' order in opened_, first and second.
        const char* colours[] = {"Black", "Red"};
        for (std::size_t i = 0; i < opened_.size(); ++i) {
            const history::Run& run = opened_[i];
            details += std::string(i == 0 ? "" : "\n") + colours[i] + ": " + runLine(run) +
                       (run.label.empty() ? "" : ", " + run.label) + ", charger " + run.fingerprint;
        }
    }
    // Labels are shown as typed, control characters made visible, each on its own line; a very
    // long one is cut here and shown whole in the tooltip.
    QStringList lines;
    // Cutting each line on its own keeps a long label from swallowing the lines after it.
    for (const QString& line : toQt(details).split(QLatin1Char('\n'))) {
        lines.push_back(visible(line.toStdString(), kLongestDetail));
    }
    ui_->runDetails->setText(lines.join(QLatin1Char('\n')));
    // The tooltip holds the label up to 2000 characters for a single run, and is empty for an
    // overlay.
    ui_->runDetails->setToolTip(opened_.size() == 1 ? visible(opened_.front().label, 2000)
                                                    : QString());
    followSelection();
}

}  // namespace wattline::ui
