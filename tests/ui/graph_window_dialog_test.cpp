// SPDX-License-Identifier: GPL-3.0-or-later
// The Graphs and Tests window on Qt's offscreen platform, with the monitoring loop and a
// simulated tester on a real pseudo-terminal.
#include "app/ui/graph_window_dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/ui/graph_area.h"
#include "graphs/graph_fixture.h"
#include "graphs/live_overlay.h"
#include "support/file_text.h"
#include "support/pdf_text.h"
#include "support/scripted_prompts.h"
#include "ui/window_harness.h"
#include "ui_graph_window.h"

using namespace std::chrono_literals;
using namespace wattline;
using namespace wattline::testing;

namespace {

class GraphWindowDialogTest : public GraphFixture {
protected:
    void SetUp() override { startTester(); }

    ui::GraphFiles files() {
        return {prompts, names, [] { return std::string("KTPD0001"); }};
    }

    ScriptedPrompts prompts;
    SaveDialogNames names;
};

}  // namespace

TEST_F(GraphWindowDialogTest, OpensIdleAndRunsAndStopsTheRealTimeGraph) {
    ui::GraphWindowDialog dialog(context(), prompts, files());
    dialog.show();
    Ui::GraphWindowDialog& form = dialog.form();
    EXPECT_EQ(dialog.windowTitle(), "Graphs and Tests");
    EXPECT_EQ(dialog.minimumSize(), QSize(900, 400));
    ASSERT_EQ(form.graphTypeList->count(), 3);
    EXPECT_EQ(form.graphTypeList->itemText(1), "Voltage vs. Current");
    EXPECT_EQ(form.graphTypeList->currentIndex(), 0);
    EXPECT_FALSE(form.parameter1Edit->isVisible());
    EXPECT_FALSE(form.parameter2Label->isVisible());
    EXPECT_EQ(form.runButton->text(), "Run Test");
    EXPECT_FALSE(form.saveGraphButton->isEnabled());
    EXPECT_FALSE(form.exportCsvButton->isEnabled());
    EXPECT_TRUE(form.closeButton->isDefault());
    EXPECT_EQ(form.summaryLabel->text(), "");

    form.runButton->click();
    EXPECT_EQ(form.runButton->text(), "Stop");
    EXPECT_FALSE(form.closeButton->isEnabled());
    ASSERT_TRUE(pumpUntil(
        [&] { return form.readingRateLabel->text().startsWith("Real readings: "); }, 10s));
    EXPECT_TRUE(form.summaryLabel->text().contains("V(Max): 5.0"))
        << form.summaryLabel->text().toStdString();

    // The graph area is painted on white, with the trace and the acceptable range on it.
    const QImage image = form.graphArea->grab().toImage();
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::white));
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; ++y) {
        for (int x = 0; x < image.width() && !drawn; ++x) {
            drawn = image.pixelColor(x, y) == QColor(Qt::black);
        }
    }
    EXPECT_TRUE(drawn);

    form.runButton->click();  // Stop: Idle at once, Run Test usable once the thread has ended
    EXPECT_EQ(form.runButton->text(), "Run Test");
    ASSERT_TRUE(pumpUntil([&] { return form.runButton->isEnabled(); }, 10s));
    EXPECT_TRUE(form.closeButton->isEnabled());
    EXPECT_TRUE(form.saveGraphButton->isEnabled());
    EXPECT_FALSE(form.exportCsvButton->isEnabled());
    dialog.reject();
    EXPECT_FALSE(state.chart);
}

TEST_F(GraphWindowDialogTest, EscapeDuringASweepEndsItBeforeTheWindowCloses) {
    ui::GraphWindowDialog dialog(context(), prompts, files());
    dialog.show();
    Ui::GraphWindowDialog& form = dialog.form();
    form.graphTypeList->setCurrentIndex(1);
    Q_EMIT form.graphTypeList->activated(1);
    EXPECT_TRUE(form.parameter1Edit->isVisible());
    EXPECT_EQ(form.parameter1Label->text(), "Current Intervals (mA) each step");
    form.parameter1Edit->setText("500");
    form.parameter2Edit->setText("667");
    form.runButton->click();
    ASSERT_TRUE(pumpUntil([&] { return log.count("Start Voltage vs. Current Test") == 1; }, 10s));
    dialog.reject();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(state.chart);
    EXPECT_TRUE(requests.testIdle.load());
    EXPECT_EQ(log.count("End Voltage vs. Current Test"), 1);
}

// The number fields refuse letters, blanks and numbers too long for them as they are typed; a
// text that got in all the same is refused with a message and does not stay in its field.
TEST_F(GraphWindowDialogTest, NumberFieldsRefuseWhatIsNoNumberOfTheirSize) {
    ui::GraphWindowDialog dialog(context(), prompts, files());
    dialog.show();
    Ui::GraphWindowDialog& form = dialog.form();
    form.graphTypeList->setCurrentIndex(1);
    Q_EMIT form.graphTypeList->activated(1);
    const auto judged = [](QLineEdit* edit, const char* typed) {
        QString text(typed);
        int position = static_cast<int>(text.size());
        return edit->validator()->validate(text, position);
    };
    struct Case {
        QLineEdit* edit;
        const char* typed;
        QValidator::State expected;
    };
    const Case cases[] = {
        {form.parameter1Edit, "12a", QValidator::Invalid},
        {form.parameter1Edit, "1 2", QValidator::Invalid},
        {form.parameter1Edit, "5000", QValidator::Invalid},      // longer than 500
        {form.parameter1Edit, "999", QValidator::Intermediate},  // refused by the check
        {form.parameter1Edit, "250", QValidator::Acceptable},
        {form.parameter2Edit, "600000", QValidator::Invalid},
        {form.parameter2Edit, "60000", QValidator::Acceptable},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(judged(c.edit, c.typed), c.expected) << c.typed;
    }
    form.graphTypeList->setCurrentIndex(2);
    Q_EMIT form.graphTypeList->activated(2);
    EXPECT_EQ(judged(form.parameter2Edit, "51000"), QValidator::Invalid);
    EXPECT_EQ(judged(form.parameter2Edit, "2500"), QValidator::Acceptable);

    form.parameter2Edit->setText(QStringLiteral("1k"));
    form.runButton->click();
    EXPECT_EQ(form.runButton->text(), "Run Test");
    EXPECT_EQ(form.parameter2Edit->text(), "1000");
    ASSERT_EQ(prompts.shown().size(), 1U);
    EXPECT_EQ(prompts.shown()[0].text,
              "\"1k\" is not a whole number. Enter the final current as a whole number from 0 to "
              "3000 mA.");
    dialog.reject();
}

// Escape during a step response capture: the window stays responsive and says what it waits
// for, then closes by itself when the tester has ended the capture.
TEST_F(GraphWindowDialogTest, EscapeDuringACaptureShowsTheWaitAndClosesAfterIt) {
    simTester->setStepCaptureTime(3000ms);
    ui::GraphWindowDialog dialog(context(), prompts, files());
    dialog.show();
    Ui::GraphWindowDialog& form = dialog.form();
    form.graphTypeList->setCurrentIndex(2);
    Q_EMIT form.graphTypeList->activated(2);
    form.runButton->click();
    ASSERT_TRUE(pumpUntil([&] { return simTester->stepCaptureRunning(); }, 10s));
    const auto pressed = std::chrono::steady_clock::now();
    dialog.reject();
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 1s);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(form.progressLabel->isVisible());
    EXPECT_TRUE(form.progressLabel->text().startsWith(
        "Waiting for the tester to end its step response capture (at most "))
        << form.progressLabel->text().toStdString();
    EXPECT_FALSE(form.closeButton->isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return !dialog.isVisible(); }, 30s));
    EXPECT_FALSE(state.chart);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(GraphWindowDialogTest, ResizingGrowsTheGraphAndMovesTheControls) {
    ui::GraphWindowDialog dialog(context(), prompts, files());
    dialog.resize(1000, 500);
    dialog.show();
    QCoreApplication::processEvents();
    Ui::GraphWindowDialog& form = dialog.form();
    const QRect area = form.graphArea->geometry();
    const QPoint run = form.runButton->geometry().topLeft();
    const QPoint summary = form.summaryLabel->geometry().topLeft();
    EXPECT_EQ(state.chart->Width(), area.width() - 20);
    EXPECT_EQ(state.chart->Height(), area.height() - 30);

    dialog.resize(1200, 650);
    QCoreApplication::processEvents();
    EXPECT_EQ(form.graphArea->geometry().topLeft(), area.topLeft());
    EXPECT_EQ(form.graphArea->width(), area.width() + 200);
    EXPECT_EQ(form.graphArea->height(), area.height() + 150);
    EXPECT_EQ(form.runButton->geometry().topLeft(), run + QPoint(200, 0));
    EXPECT_EQ(form.summaryLabel->geometry().topLeft(), summary + QPoint(0, 150));
    EXPECT_EQ(state.chart->Width(), area.width() + 200 - 20);
    EXPECT_EQ(state.chart->Height(), area.height() + 150 - 30);
    dialog.reject();
}

namespace {

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A step response run in the window, and the files it saves into a folder of its own (which is
// also the documents folder).
class GraphExportDialogTest : public GraphWindowDialogTest {
protected:
    void SetUp() override {
        folder = useOwnDocumentsFolder("wattline-graph-export");
        GraphWindowDialogTest::SetUp();
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    void runStepResponse(ui::GraphWindowDialog& dialog) {
        Ui::GraphWindowDialog& form = dialog.form();
        form.graphTypeList->setCurrentIndex(2);
        Q_EMIT form.graphTypeList->activated(2);
        EXPECT_EQ(form.parameter1Label->text(), "Initial Current (mA)");
        EXPECT_EQ(form.parameter2Edit->text(), "1000");
        EXPECT_FALSE(form.saveReportButton->isEnabled());
        form.runButton->click();
        ASSERT_TRUE(pumpUntil(
            [&] { return form.runButton->isEnabled() && form.runButton->text() == "Run Test"; },
            30s));
        EXPECT_TRUE(form.summaryLabel->text().startsWith("V(Min): "));
        // The overall verdict, in green for PASS.
        EXPECT_EQ(form.verdictLabel->text(), "PASS: 75 of 75 rows pass");
        EXPECT_EQ(form.verdictLabel->palette().color(QPalette::WindowText), QColor(0, 128, 0));
        EXPECT_TRUE(form.saveGraphButton->isEnabled());
        EXPECT_TRUE(form.exportCsvButton->isEnabled());
        EXPECT_TRUE(form.saveReportButton->isEnabled());
    }

    void choose(const std::filesystem::path& path, std::size_t filter = 0) {
        prompts.saveChoices.push_back(SaveFileChoice{path.string(), filter});
    }

    std::filesystem::path folder;
};

}  // namespace

// Save Graph of the real-time graph keeps what the window shows over it: the total current in
// orange, its axis and its legend.
TEST_F(GraphExportDialogTest, ASavedRealTimeGraphCarriesTheCurrentTrace) {
    ui::GraphWindowDialog dialog(context(), prompts, files());
    dialog.show();
    Ui::GraphWindowDialog& form = dialog.form();
    form.runButton->click();
    ASSERT_TRUE(pumpUntil(
        [&] { return form.readingRateLabel->text().startsWith("Real readings: "); }, 10s));
    form.runButton->click();
    ASSERT_TRUE(pumpUntil([&] { return form.runButton->isEnabled(); }, 10s));
    const auto orangePixels = [](const QImage& image) {
        const QColor orange(kCurrentTraceColour.red, kCurrentTraceColour.green,
                            kCurrentTraceColour.blue);
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                count += image.pixelColor(x, y) == orange ? 1 : 0;
            }
        }
        return count;
    };
    EXPECT_GT(orangePixels(form.graphArea->grab().toImage()), 100);
    choose(folder / "live.png");
    form.saveGraphButton->click();
    const QImage saved(QString::fromStdString((folder / "live.png").string()));
    ASSERT_FALSE(saved.isNull());
    EXPECT_GT(orangePixels(saved), 100);
}

// The format follows the filter chosen, not the name: a ".png" name with the JPG filter holds
// JPEG data, and a name without extension gets the chosen filter's. The image is the graph area
// with 5 pixels more each way, on white.
TEST_F(GraphExportDialogTest, SaveGraphWritesTheFormatOfTheChosenFilter) {
    ui::GraphWindowDialog dialog(context(), prompts, files());
    dialog.show();
    runStepResponse(dialog);
    const QSize area = dialog.form().graphArea->size();
    struct Case {
        const char* typed;
        const char* name;  //!< the file written
        std::size_t filter;
        std::string magic;
    };
    const Case cases[] = {{"graph.png", "graph.png", 0, "\x89PNG"},
                          {"jpeg-inside.png", "jpeg-inside.png", 1, "\xFF\xD8\xFF"},
                          {"g2", "g2.jpg", 1, "\xFF\xD8\xFF"},
                          {"g3", "g3.png", 0, "\x89PNG"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.clear();
        choose(folder / c.typed, c.filter);
        dialog.form().saveGraphButton->click();
        ASSERT_EQ(prompts.shown().size(), 1U);
        EXPECT_EQ(prompts.shown()[0], (ShownMessage{"Graph was successfully saved to image file: " +
                                                        (folder / c.name).string(),
                                                    "Watbench", MessageIcon::Information}));
        EXPECT_TRUE(fileText(folder / c.name).starts_with(c.magic));
        const QImage image(QString::fromStdString((folder / c.name).string()));
        EXPECT_EQ(image.size(), area + QSize(5, 5));
        EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::white));
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "g2.png"));
    EXPECT_FALSE(std::filesystem::exists(folder / "g2"));
    const SaveFileRequest request = prompts.saveRequests.back();
    EXPECT_EQ(request.filters, (std::vector<std::string>{"PNG file (*.PNG)", "JPG file (*.JPG)"}));

    // An existing file under the added extension is replaced only when the user says so.
    prompts.clear();
    writeFile(folder / "g2.jpg", "keep");
    choose(folder / "g2", 1);
    dialog.form().saveGraphButton->click();
    ASSERT_EQ(prompts.shown().size(), 1U);  // the question, answered No; nothing after it
    EXPECT_EQ(prompts.shown()[0].text, "g2.jpg already exists.\nDo you want to replace it?");
    EXPECT_EQ(fileText(folder / "g2.jpg"), "keep");
    EXPECT_EQ(names.log.name(), "WatbenchLog.txt");  // Save Graph leaves the log's name alone

    // A folder that cannot hold the file: the write error, and nothing left behind.
    prompts.clear();
    writeFile(folder / "plain", "x");
    choose(folder / "plain" / "graph.png");
    dialog.form().saveGraphButton->click();
    ASSERT_EQ(prompts.shown().size(), 1U);
    EXPECT_EQ(prompts.shown()[0].text,
              "Could not save to image file.\nCheck that the appropriate permissions are set for "
              "the file/directory.");
    EXPECT_EQ(prompts.shown()[0].title, "Watbench Error");
    EXPECT_EQ(prompts.shown()[0].icon, MessageIcon::Error);
    dialog.reject();
}

// Export CSV offers the documents folder, then the name chosen in it (its own, not the log's),
// writes the capture's file exactly, and reports a failure while an existing file stays as it was.
TEST_F(GraphExportDialogTest, ExportCsvWritesTheCaptureAndReportsFailures) {
    ui::GraphWindowDialog dialog(context(), prompts, files());
    dialog.show();
    runStepResponse(dialog);
    const auto csvFile = folder / "capture.csv";
    choose(csvFile);
    dialog.form().exportCsvButton->click();
    EXPECT_TRUE(prompts.shown().empty());
    const SaveFileRequest request = prompts.saveRequests.back();
    EXPECT_EQ(request.title, "Select a csv file name");
    EXPECT_EQ(request.proposedPath, (folder / "Brindell" / "Voltaris" / "").string());
    EXPECT_EQ(names.graphCsv.name(), "capture.csv");
    EXPECT_EQ(names.log.name(), "WatbenchLog.txt");
    const std::string csv = fileText(csvFile);
    EXPECT_TRUE(
        csv.starts_with("Voltage (V), Time (microseconds), Compliance (PASS/FAIL)\r\n"
                        "5.00,0,PASS\r\n"))
        << csv;
    EXPECT_TRUE(csv.ends_with(",7400,PASS\r\n")) << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 76);

    // The next Export CSV proposes the name chosen in it.
    dialog.form().exportCsvButton->click();
    EXPECT_EQ(prompts.saveRequests.back().proposedPath,
              (folder / "Brindell" / "Voltaris" / "capture.csv").string());

    // Targets that cannot be written: under a plain file, in a read-only folder (the system's
    // own for root, who may write anywhere else). An existing file is never touched.
    writeFile(folder / "plain", "x");
    std::vector<std::filesystem::path> failing{folder / "plain" / "capture.csv", "/proc/version"};
    const auto readOnly = folder / "read-only";
    std::filesystem::create_directory(readOnly);
    writeFile(readOnly / "old.csv", "keep me");
    if (::geteuid() != 0) {
        std::filesystem::permissions(
            readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        failing.push_back(readOnly / "old.csv");
    }
    const std::string kernelVersion = fileText("/proc/version");
    for (const auto& target : failing) {
        SCOPED_TRACE(target.string());
        prompts.clear();
        choose(target);
        dialog.form().exportCsvButton->click();
        ASSERT_EQ(prompts.shown().size(), 1U);
        const ShownMessage shown = prompts.shown()[0];
        EXPECT_TRUE(shown.text.starts_with("Could not export the CSV file.\n")) << shown.text;
        EXPECT_NE(shown.text.find(target.string()), std::string::npos) << shown.text;
        EXPECT_EQ(shown.title, "Watbench Error");
        EXPECT_EQ(shown.icon, MessageIcon::Error);
    }
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
    EXPECT_EQ(fileText(readOnly / "old.csv"), "keep me");
    EXPECT_EQ(fileText("/proc/version"), kernelVersion);
    EXPECT_EQ(fileText(csvFile), csv);
    dialog.reject();
}

// The report opened as a reader sees it: its pages, the tester, the test and every row with
// its verdict, and the overall verdict.
TEST_F(GraphExportDialogTest, SaveReportWritesAPdfWithTheVerdictTable) {
    ui::GraphWindowDialog dialog(context(), prompts, files());
    dialog.show();
    runStepResponse(dialog);
    const auto report = folder / "report.pdf";
    choose(report);
    dialog.form().saveReportButton->click();
    ASSERT_EQ(prompts.shown().size(), 1U) << prompts.shown()[0];
    EXPECT_EQ(prompts.shown()[0].text, "The report was saved to: " + report.string());
    EXPECT_EQ(prompts.saveRequests.back().filters, (std::vector<std::string>{"PDF Files (*.PDF)"}));
    EXPECT_TRUE(fileText(report).starts_with("%PDF-"));
    EXPECT_GE(wattline::testing::pdfPages(report), 2);
    const std::string text = wattline::testing::pdfText(report);
    for (const char* expected :
         {"Wattline Compliance Report", "Model: KT450", "Hardware revision: 2.1",
          "Firmware version: 4.6", "Serial number: KTPD0001", "Test: Step Response",
          "Final Current (mA): 1000", "Voltage (V) Time (microseconds) Compliance",
          "Overall verdict: PASS (75 of 75 rows pass)"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // Every sample's row, from 0 to 7400 microseconds.
    for (int t = 0; t <= 7400; t += 100) {
        EXPECT_TRUE(
            std::regex_search(text, std::regex("\\d\\.\\d{3} " + std::to_string(t) + " PASS")))
            << t;
    }
    dialog.reject();
}
