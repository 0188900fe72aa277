// SPDX-License-Identifier: GPL-3.0-or-later
// The results history in the window: the Graphs and Tests window stores its runs (through the
// recorder, into a real SQLite file in a folder of the test's own), and the History window lists,
// filters, opens, overlays, exports and deletes them. Offscreen, with a simulated tester on a
// real pseudo-terminal where a run is measured.
#include "app/ui/history_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTableWidget>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/ui/graph_area.h"
#include "app/ui/graph_window_dialog.h"
#include "graphs/graph_fixture.h"
#include "history/run_store.h"
#include "history/run_text.h"
#include "support/cli_run.h"
#include "support/file_text.h"
#include "support/pdf_text.h"
#include "support/scripted_prompts.h"
#include "ui/window_harness.h"
#include "ui_graph_window.h"
#include "ui_history_window.h"

using namespace std::chrono_literals;
using namespace wattline;
using namespace wattline::testing;

using history::RunRow;
using history::TestKind;
using history::Verdict;

namespace {

// A folder of the test's own for the database, the files and the settings.
class OwnFolder {
public:
    OwnFolder() {
        path = std::filesystem::temp_directory_path() /
               ("wattline-history-window-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString((path / "config").string()));
        QCoreApplication::setOrganizationName(QStringLiteral("Wattline"));
        QCoreApplication::setApplicationName(QStringLiteral("Wattline"));
    }
    ~OwnFolder() { std::filesystem::remove_all(path); }
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;

    std::filesystem::path path;
};

RunRow sweepRow(double currentMa, double volts, bool pass) {
    RunRow row;
    row.voltageV = volts;
    row.currentMa = currentMa;
    row.measuredMa = currentMa + 3;
    row.powerW = volts * currentMa / 1000.0;
    row.lowerV = 4.75;
    row.upperV = 5.5;
    row.verdict = pass ? Verdict::Pass : Verdict::Fail;
    row.note = pass ? "" : "below the lower limit";
    return row;
}

// A stored run as a test makes it: a sweep of `steps` rows (the last failing when `fails`), or
// a step response of three samples.
history::Run madeRun(TestKind test, const std::string& label, const std::string& fingerprint,
                     bool fails, int steps = 4, double sag = 0.0) {
    history::Run run;
    run.timeUtc = "2026-12-13T10:00:00Z";
    run.tester = {"KT450", "KTPD0001", "4.6", "2.1", "2026/03", "N/A"};
    run.profiles = {"1: Fixed 5.00 V 3.00 A"};
    run.fingerprint = fingerprint;
    run.label = label;
    run.test = test;
    run.parameters = {{"Current interval", "500 mA"}, {"Active profile", "1: Fixed 5 V"}};
    run.summary = "V(Min): 4.90 V";
    if (test == TestKind::Sweep) {
        for (int i = 0; i < steps; ++i) {
            const bool last = i == steps - 1;
            run.rows.push_back(sweepRow(i * 500.0, 5.1 - 0.05 * i - sag, !(fails && last)));
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            RunRow row;
            row.voltageV = 5.0 - 0.1 * i;
            row.timeUs = 100.0 * i;
            row.verdict = Verdict::Pass;
            run.rows.push_back(row);
        }
    }
    run.complete = true;
    run.verdict = history::overallVerdict(run.rows, true);
    return run;
}

// Whether the image has a pixel near the colour (the curves are drawn smoothed), from row
// `fromY` down.
bool hasColour(const QImage& image, QColor colour, int fromY = 0) {
    for (int y = fromY; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 40 &&
                std::abs(c.green() - colour.green()) < 40 &&
                std::abs(c.blue() - colour.blue()) < 40) {
                return true;
            }
        }
    }
    return false;
}

QString cell(const QTableView& table, int row, int column) {
    return table.model()->index(row, column).data().toString();
}

// The History window over runs the test stores itself.
class HistoryWindowTest : public ::testing::Test {
protected:
    std::int64_t store(const history::Run& run) {
        return history::openRunStore(database())->store(run);
    }
    std::string database() const { return (folder.path / "history.sqlite").string(); }
    std::unique_ptr<ui::HistoryWindow> openWindow() {
        auto window = std::make_unique<ui::HistoryWindow>(database(), prompts, prompts);
        window->show();
        return window;
    }

    OwnFolder folder;
    ScriptedPrompts prompts;
};

// The Graphs and Tests window on a simulated tester, storing its runs.
class GraphRunsTest : public GraphFixture {
protected:
    void SetUp() override { startTester(); }

    std::unique_ptr<ui::GraphWindowDialog> openGraphWindow(const std::string& location) {
        auto dialog = std::make_unique<ui::GraphWindowDialog>(
            context(), prompts,
            ui::GraphFiles{prompts, names, [] { return std::string("KTPD0001"); }}, nullptr,
            ui::GraphHistory{recorder, location, {}, {}});
        dialog->show();
        return dialog;
    }

    // Runs the graph type with its parameters until the window is idle again, the run handed to
    // the history; with `stopWhen`, Stop is pressed once it holds.
    void runTest(ui::GraphWindowDialog& dialog, int type, const char* first, const char* second,
                 const std::function<bool()>& stopWhen = {}) {
        Ui::GraphWindowDialog& form = dialog.form();
        form.graphTypeList->setCurrentIndex(type);
        Q_EMIT form.graphTypeList->activated(type);
        form.parameter1Edit->setText(first);
        form.parameter2Edit->setText(second);
        form.runButton->click();
        if (stopWhen) {
            ASSERT_TRUE(pumpUntil(stopWhen, 20s));
            form.runButton->click();
        }
        ASSERT_TRUE(pumpUntil(
            [&] { return form.runButton->isEnabled() && form.runButton->text() == "Run Test"; },
            60s));
        recorder->waitIdle();
    }

    OwnFolder folder;
    ScriptedPrompts prompts;
    SaveDialogNames names;
    std::shared_ptr<history::RunRecorder> recorder = std::make_shared<history::RunRecorder>();
};

}  // namespace

// A step response that ran to its end, a sweep stopped part-way and a real-time graph ended by
// Stop (its one way to end in the window) are stored with the tester, the source's offers, their
// fingerprint and the label as typed (a hostile one); the sweep as incomplete. They appear in
// the History window, and the label is offered again next time.
TEST_F(GraphRunsTest, RunsOfTheGraphWindowAreStoredAndShownInTheHistory) {
    const std::string database = (folder.path / "history.sqlite").string();
    const std::string label = "bench \"A\"'; DROP TABLE runs; --\t\x01 \xC3\xA9";
    {
        auto dialog = openGraphWindow(database);
        Ui::GraphWindowDialog& form = dialog->form();
        dialog->labelEdit().setText(QString::fromStdString(label));
        runTest(*dialog, 2, "0", "1000");
        runTest(*dialog, 1, "500", "667",
                [&] { return form.progressLabel->text().startsWith("Step 2 of"); });
        runTest(*dialog, 0, "", "",
                [&] { return form.readingRateLabel->text().startsWith("Real readings: "); });
        dialog->reject();
    }
    EXPECT_EQ(log.count("the run was not stored"), 0);

    const auto stored = history::openRunStore(database)->list({});
    ASSERT_EQ(stored.size(), 3U);
    const auto step = history::openRunStore(database)->find(stored[0].id);
    const auto sweep = history::openRunStore(database)->find(stored[1].id);
    const auto realtime = history::openRunStore(database)->find(stored[2].id);
    ASSERT_TRUE(step && sweep && realtime);
    EXPECT_EQ(step->test, TestKind::Step);
    EXPECT_TRUE(step->complete);
    EXPECT_EQ(step->verdict, Verdict::Pass);
    EXPECT_EQ(step->rows.size(), 75U);
    EXPECT_EQ(step->label, label);
    EXPECT_EQ(step->tester.model, "KT450");
    EXPECT_EQ(step->tester.serial, "KTPD0001");
    EXPECT_FALSE(step->tester.vbusCalibrated.empty());  // a KT450 is asked for its dates
    ASSERT_FALSE(step->profiles.empty());
    EXPECT_EQ(step->fingerprint, history::profileFingerprint(step->profiles));
    EXPECT_EQ(sweep->test, TestKind::Sweep);
    EXPECT_FALSE(sweep->complete);
    EXPECT_EQ(sweep->verdict, Verdict::Fail);  // a stopped sweep has shown no compliance
    EXPECT_FALSE(sweep->rows.empty());
    EXPECT_EQ(sweep->fingerprint, step->fingerprint);
    EXPECT_EQ(realtime->test, TestKind::Realtime);
    EXPECT_TRUE(realtime->complete);
    EXPECT_EQ(realtime->verdict, Verdict::None);
    EXPECT_NE(realtime->summary.find("V(Max): "), std::string::npos) << realtime->summary;
    EXPECT_EQ(realtime->label, label);

    ui::HistoryWindow window(database, prompts, prompts);
    window.show();
    EXPECT_EQ(window.shownRuns(),
              (std::vector<std::int64_t>{realtime->id, sweep->id, step->id}));  // newest first
    const QTableWidget& table = *window.form().runTable;
    EXPECT_EQ(table.item(1, 1)->text(),
              QString::fromUtf8("bench \"A\"'; DROP TABLE runs; --\u2409\u2401 \u00e9"));
    EXPECT_EQ(table.item(1, 2)->text().toStdString(), sweep->fingerprint);
    EXPECT_EQ(table.item(1, 3)->text(), "Voltage vs. Current");
    EXPECT_EQ(table.item(1, 4)->text(), "FAIL (incomplete)");
    EXPECT_EQ(table.item(2, 4)->text(), "PASS");
    EXPECT_EQ(table.item(0, 4)->text(), "");  // the real-time graph judges nothing

    auto again = openGraphWindow(database);
    EXPECT_EQ(again->labelEdit().text().toStdString(), label);
    again->reject();
}

// The store cannot be created (its folder is a file): the test's result is shown as ever, the
// event log says once why the run was not kept, and the History window says what is wrong.
TEST_F(GraphRunsTest, AnUnusableDatabaseLeavesTheResultShownAndLogsOneLine) {
    std::ofstream(folder.path / "plain") << "x";
    const std::string database = (folder.path / "plain" / "history.sqlite").string();
    auto dialog = openGraphWindow(database);
    runTest(*dialog, 2, "0", "1000");
    EXPECT_EQ(dialog->form().verdictLabel->text(), "PASS: 75 of 75 rows pass");
    EXPECT_TRUE(dialog->form().exportCsvButton->isEnabled());
    EXPECT_EQ(log.count("the run was not stored in the history: ", LogType::Error), 1);
    dialog->reject();

    ui::HistoryWindow window(database, prompts, prompts);
    window.show();
    EXPECT_TRUE(window.shownRuns().empty());
    EXPECT_TRUE(window.form().statusLabel->text().startsWith("The history cannot be opened: "))
        << window.form().statusLabel->text().toStdString();
    window.form().refreshButton->click();  // asked again, still no crash
    EXPECT_TRUE(prompts.shown().empty());
}

// Each filter narrows the table to its runs; the label and charger lists offer what is stored,
// a 10 kB label with a line break among them, whole (the table shows its start on one line).
TEST_F(HistoryWindowTest, FiltersNarrowTheTableToTheMatchingRuns) {
    const auto a = store(madeRun(TestKind::Sweep, "bench A", "aaaa000000000001", false));
    const auto b = store(madeRun(TestKind::Sweep, "bench B", "bbbb000000000002", true));
    const auto c = store(madeRun(TestKind::Step, "bench A", "bbbb000000000002", false));
    const std::string huge = "line one\nline two " + std::string(10000, 'x');
    const auto d = store(madeRun(TestKind::Sweep, huge, "cccc000000000003", false));
    auto window = openWindow();
    Ui::HistoryWindow& form = window->form();
    EXPECT_EQ(window->shownRuns(), (std::vector<std::int64_t>{d, c, b, a}));
    ASSERT_EQ(form.labelFilter->count(), 4);  // all, bench A, bench B, the long one
    // The first 60 characters on one line, and the ellipsis.
    EXPECT_EQ(form.runTable->item(0, 1)->text().toStdString(),
              "line one\u240Aline two " + std::string(42, 'x') + "\u2026");

    struct Case {
        QComboBox* box;
        QString data;
        std::vector<std::int64_t> shown;
    };
    const Case cases[] = {{form.labelFilter, "bench A", {c, a}},
                          {form.labelFilter, QString::fromStdString(huge), {d}},
                          {form.fingerprintFilter, "bbbb000000000002", {c, b}},
                          {form.testFilter, "step", {c}},
                          {form.verdictFilter, "fail", {b}},
                          {form.verdictFilter, "pass", {d, c, a}}};
    for (const Case& check : cases) {
        SCOPED_TRACE(check.data.left(20).toStdString());
        const int index = check.box->findData(check.data);
        ASSERT_GE(index, 0);
        check.box->setCurrentIndex(index);
        EXPECT_EQ(window->shownRuns(), check.shown);
        check.box->setCurrentIndex(0);
    }
    // Two filters at once.
    form.labelFilter->setCurrentIndex(form.labelFilter->findData(QStringLiteral("bench A")));
    form.testFilter->setCurrentIndex(form.testFilter->findData(QStringLiteral("sweep")));
    EXPECT_EQ(window->shownRuns(), (std::vector<std::int64_t>{a}));
}

// Open shows the run's rows as the test printed them and its curve; Overlay lays a second run of
// the same test over it in red, and refuses runs of different tests.
TEST_F(HistoryWindowTest, OpenShowsTheRowsAndOverlayDrawsTwoRuns) {
    const history::Run first = madeRun(TestKind::Sweep, "bench A", "aaaa000000000001", true);
    const auto a = store(first);
    const auto b = store(madeRun(TestKind::Sweep, "bench B", "aaaa000000000001", false, 6, 0.5));
    const auto c = store(madeRun(TestKind::Step, "bench C", "aaaa000000000001", false));
    auto window = openWindow();
    window->resize(1100, 720);
    Ui::HistoryWindow& form = window->form();

    window->selectRuns({a});
    Q_EMIT form.runTable->cellDoubleClicked(2, 0);  // the oldest run is the bottom one
    ASSERT_EQ(window->openedRuns().size(), 1U);
    EXPECT_EQ(window->openedRuns()[0].id, a);
    const QTableView& rows = *form.rowTable;
    ASSERT_EQ(rows.model()->rowCount(), 4);
    EXPECT_EQ(rows.model()->headerData(0, Qt::Horizontal).toString(), "Current (mA)");
    for (int row = 0; row < 4; ++row) {
        const QStringList fields =
            QString::fromStdString(
                history::runRowLine(TestKind::Sweep, first.rows[static_cast<std::size_t>(row)]))
                .split(',');
        for (int column = 0; column < fields.size(); ++column) {
            EXPECT_EQ(cell(rows, row, column), fields[column]) << row << "," << column;
        }
    }
    EXPECT_EQ(cell(rows, 3, 6), "below the lower limit");
    EXPECT_TRUE(form.runDetails->text().contains(
        "Tester: KT450, serial KTPD0001, firmware 4.6, hardware 2.1"));
    QImage graph = form.graphArea->grab().toImage();
    EXPECT_TRUE(hasColour(graph, Qt::black));
    EXPECT_FALSE(hasColour(graph, QColor(200, 0, 0)));

    window->selectRuns({a, b});
    form.overlayButton->click();
    ASSERT_EQ(window->openedRuns().size(), 2U);
    EXPECT_EQ(rows.model()->rowCount(), 10);  // both runs' rows, each under its id
    EXPECT_EQ(cell(rows, 4, 0).toLongLong(), b);
    graph = form.graphArea->grab().toImage();
    // Below the legend at the top of the plot, where the second curve runs.
    EXPECT_TRUE(hasColour(graph, QColor(200, 0, 0), graph.height() / 2));
    EXPECT_TRUE(form.runDetails->text().startsWith("Black: run "));

    window->selectRuns({a, c});
    form.overlayButton->click();
    EXPECT_TRUE(
        prompts.saw("Runs of different tests cannot be overlaid: select two runs of the same test.",
                    "History"));
    EXPECT_EQ(window->openedRuns().size(), 2U);  // the overlay shown stays
}

// Export CSV writes what `wattline-cli history export --csv` writes; Export Report a PDF report
// of the stored rows; Delete asks first and removes only on Yes.
TEST_F(HistoryWindowTest, ExportsMatchTheCommandLineToolAndDeleteAsksFirst) {
    const auto id = store(madeRun(TestKind::Sweep, "bench A", "aaaa000000000001", true));
    auto window = openWindow();
    Ui::HistoryWindow& form = window->form();
    window->selectRuns({id});

    const auto mine = folder.path / "window.csv";
    const auto cli = folder.path / "cli.csv";
    prompts.saveChoices.push_back(SaveFileChoice{mine.string(), 0});
    form.exportCsvButton->click();
    const CliRun exported = runCli("history export " + std::to_string(id) + " --csv " +
                                   cli.string() + " --database " + database());
    ASSERT_EQ(exported.status, 0) << exported.output;
    EXPECT_EQ(fileText(mine), fileText(cli));
    EXPECT_TRUE(fileText(mine).starts_with("Voltage (V), Current (mA)"));

    const auto report = folder.path / "run.pdf";
    prompts.saveChoices.push_back(SaveFileChoice{report.string(), 0});
    form.exportReportButton->click();
    ASSERT_TRUE(std::filesystem::exists(report));
    const std::string text = pdfText(report);
    EXPECT_NE(text.find("FAIL"), std::string::npos) << text;
    EXPECT_NE(text.find("bench A"), std::string::npos) << text;
    EXPECT_NE(text.find("4.950 1500 1503 7.43 4.750 5.500 FAIL"), std::string::npos) << text;
    // The stored curve is the report's graph (the command-line tool's report has none).
    const std::string images = commandOutput("pdfimages -list '" + report.string() + "'");
    EXPECT_GE(std::count(images.begin(), images.end(), '\n'), 3) << images;

    prompts.answers = {false, true};
    form.deleteButton->click();
    EXPECT_EQ(window->shownRuns(), (std::vector<std::int64_t>{id}));
    form.deleteButton->click();
    EXPECT_TRUE(window->shownRuns().empty());
    EXPECT_FALSE(history::openRunStore(database())->find(id));
    const auto questions = prompts.shown();
    ASSERT_GE(questions.size(), 2U);
    EXPECT_TRUE(questions.back().question);
    EXPECT_TRUE(questions.back().text.starts_with("Delete run " + std::to_string(id)));
}

namespace {

class MainWindowHistoryTest : public WindowHarness {
protected:
    MainWindowHistoryTest() : WindowHarness(10s) {}

    OwnFolder folder;
};

}  // namespace

// The main window's History button needs no tester: it opens one modeless History window on the
// database the settings name, and brings that one forward when pressed again.
TEST_F(MainWindowHistoryTest, HistoryButtonOpensOneWindowOnTheConfiguredDatabase) {
    const auto database = (folder.path / "lab.sqlite").string();
    const auto id = history::openRunStore(database)->store(
        madeRun(TestKind::Step, "bench A", "aaaa000000000001", false));
    QSettings().setValue(ui::kHistoryDatabaseSetting, QString::fromStdString(database));
    openWindow();
    auto* button = window->findChild<QPushButton*>(QStringLiteral("historyButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());
    button->click();
    ui::HistoryWindow* history = window->historyWindow();
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(history->isVisible());
    EXPECT_FALSE(history->isModal());
    EXPECT_EQ(history->shownRuns(), (std::vector<std::int64_t>{id}));
    button->click();
    EXPECT_EQ(window->historyWindow(), history);
}
