// SPDX-License-Identifier: GPL-3.0-or-later
// The Charger Qualification window on the main window, against simulated chargers: the plan
// table, the run filling it in, the main window's power controls locked meanwhile, Stop, and
// Save Report. WATTLINE_SCREENSHOT_DIR, when set, receives a picture of each window state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/ui/main_window.h"
#include "app/ui/qualify_window.h"
#include "history/run_store.h"
#include "history/store_location.h"
#include "support/pdf_text.h"
#include "ui/window_harness.h"
#include "ui_main_window.h"

namespace wattline::testing {
namespace {

using namespace std::chrono_literals;

// Builds on WindowHarness, which provides the main window, the simulated tester, the prompts and
// pumpUntil. The harness is given an 8-second duration.
class QualifyWindowTest : public WindowHarness {
protected:
    QualifyWindowTest() : WindowHarness(8s) {}

    // Opens the qualification window through the main window's button and expects a non-modal,
    // visible child. On any failure it records a non-fatal expectation and returns nullptr, so
    // each caller must ASSERT_NE before use.
    ui::QualifyWindow* openQualification() {
        auto* button = window->findChild<QPushButton*>(QStringLiteral("qualifyButton"));
        EXPECT_NE(button, nullptr);
        if (button == nullptr) {
            return nullptr;
        }
        button->click();
        auto* q = window->findChild<ui::QualifyWindow*>();
        EXPECT_NE(q, nullptr);
        if (q != nullptr) {
            EXPECT_FALSE(q->isModal());
            EXPECT_TRUE(q->isVisible());
        }
        return q;
    }

    // Returns an empty string for a cell with no item, so a verdict cell that is not yet filled
    // reads as empty. Column 0 holds the target, column 1 the check key, column 5 the verdict, and
    // column 6 is printed beside failures.
    static QString cell(ui::QualifyWindow* q, int row, int column) {
        auto* table = q->findChild<QTableWidget*>(QStringLiteral("planTable"));
        return table->item(row, column) ? table->item(row, column)->text() : QString();
    }
    static int rows(ui::QualifyWindow* q) {
        return q->findChild<QTableWidget*>(QStringLiteral("planTable"))->rowCount();
    }
    static QPushButton* button(ui::QualifyWindow* q, const char* name) {
        return q->findChild<QPushButton*>(QString::fromLatin1(name));
    }

    // Saves a PNG only when WATTLINE_SCREENSHOT_DIR is set; otherwise it does nothing.
    void screenshot(QWidget* widget, const std::string& name) {
        if (const char* dir = std::getenv("WATTLINE_SCREENSHOT_DIR")) {
            widget->grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
        }
    }

    // Locked means all four power controls are disabled and the load group's title names the
    // running qualification. Enabled controls, or the title alone, do not count.
    bool powerControlsLocked() {
        Ui::MainWindow& f = window->form();
        return !f.voltageList->isEnabled() && !f.loadEdit->isEnabled() &&
               !f.setLoadButton->isEnabled() && !f.voltageEdit->isEnabled() &&
               f.setLoadGroup->title().contains(QStringLiteral("charger qualification running"));
    }
};

// Simulator options that differ from the defaults only in the named source preset.
sim::SimulatedTesterOptions charger(const std::string& preset) {
    sim::SimulatedTesterOptions options;
    options.source = preset;
    return options;
}

// The ripple of the PPS profile fails at each of its three voltages, and only there.
TEST_F(QualifyWindowTest, RunFillsThePlanInLocksThePowerControlsAndSavesTheReport) {
    openWindowOn(charger("ripple-pps"));
    ui::QualifyWindow* q = openQualification();
    ASSERT_NE(q, nullptr);
    // 2 fixed profiles and a PPS one at three voltages, 4 checks each; quick drops the step
    // response, and the checks chosen are all that is planned.
    EXPECT_EQ(rows(q), 20);
    EXPECT_EQ(cell(q, 0, 0), QStringLiteral("0: PD-FIX 5.00V"));
    EXPECT_EQ(cell(q, 2, 1), QStringLiteral("step_response"));
    q->findChild<QCheckBox*>(QStringLiteral("quickBox"))->setChecked(true);
    // Quick leaves 3 checks per target, 15 rows, and disables the step box.
    EXPECT_EQ(rows(q), 15);
    EXPECT_FALSE(q->findChild<QCheckBox*>(QStringLiteral("stepBox"))->isEnabled())
        << "quick runs no step response";
    for (const char* name : {"noLoadBox", "sweepBox", "rippleBox"}) {
        q->findChild<QCheckBox*>(QString::fromLatin1(name))->setChecked(false);
    }
    // With the step box disabled, unchecking the other three leaves an empty plan.
    EXPECT_EQ(rows(q), 0);
    EXPECT_FALSE(button(q, "runButton")->isEnabled()) << "nothing to run";
    q->findChild<QCheckBox*>(QStringLiteral("rippleBox"))->setChecked(true);
    // With Ripple alone there is one row per target, and row 4 is the PPS entry at its highest
    // voltage.
    ASSERT_EQ(rows(q), 5);
    EXPECT_EQ(cell(q, 4, 0), QStringLiteral("2: PD-PPS 3.30V-11.00V @ 11.00V"));
    screenshot(q, "qualify-plan");

    button(q, "runButton")->click();
    EXPECT_FALSE(button(q, "runButton")->isEnabled());
    EXPECT_FALSE(q->findChild<QCheckBox*>(QStringLiteral("sweepBox"))->isEnabled());
    // The first PASS shows the run is under way, which is when the main window's controls must be
    // locked.
    ASSERT_TRUE(pumpUntil([&] { return cell(q, 0, 5) == QStringLiteral("PASS"); }, 30s));
    EXPECT_TRUE(powerControlsLocked());
    screenshot(window.get(), "qualify-main-window-locked");
    // Nor do the graphs' tests run beside it.
    window->form().graphsButton->click();
    ASSERT_FALSE(prompts.shown().empty());
    EXPECT_EQ(prompts.shown().back().text,
              "Graphs and Tests is not available while the charger qualification runs.");
    screenshot(q, "qualify-running");
    // A new profile during the run does not unlock the voltage controls.
    ASSERT_TRUE(pumpUntil([&] { return !cell(q, 2, 5).isEmpty(); }, 30s));
    EXPECT_TRUE(powerControlsLocked());

    ASSERT_TRUE(pumpUntil([&] { return q->result().has_value(); }, 60s));
    EXPECT_EQ(q->findChild<QLabel*>(QStringLiteral("verdictLabel"))->text(),
              QStringLiteral("Overall verdict: FAIL"));
    // Rows 0 and 1 are the fixed profiles, and every later row belongs to the PPS entry that the
    // ripple-pps preset fails.
    for (int row = 0; row < rows(q); ++row) {
        const bool pps = row >= 2;
        EXPECT_EQ(cell(q, row, 5), pps ? QStringLiteral("FAIL") : QStringLiteral("PASS"))
            << row << " " << cell(q, row, 0).toStdString() << ": " << cell(q, row, 6).toStdString();
    }
    EXPECT_FALSE(powerControlsLocked());
    EXPECT_TRUE(window->form().loadEdit->isEnabled());
    // After the run the source is back on profile 0.
    EXPECT_EQ(tester()->port().activePosition, 0);
    screenshot(q, "qualify-done");

    // The process id in the file name keeps runs at the same time from sharing one file. The
    // queued choice answers the save dialog that the button opens.
    const auto pdf = std::filesystem::temp_directory_path() /
                     ("wattline-qualify-window-" + std::to_string(::getpid()) + ".pdf");
    prompts.saveChoices.push_back(SaveFileChoice{pdf.string(), 0});
    button(q, "saveReportButton")->click();
    EXPECT_NE(pdfText(pdf).find("Overall verdict: FAIL"), std::string::npos);
    std::filesystem::remove(pdf);
}

TEST_F(QualifyWindowTest, StopLeavesTheFirstProfileWithNoLoadAndUnlocks) {
    openWindowOn(charger("good-65w"));
    ui::QualifyWindow* q = openQualification();
    ASSERT_NE(q, nullptr);
    button(q, "runButton")->click();
    // Stop during the 5 V sweep, with load on.
    ASSERT_TRUE(pumpUntil([&] { return cell(q, 0, 5) == QStringLiteral("PASS"); }, 30s));
    ASSERT_TRUE(pumpUntil([&] { return tester()->port().setpointMa > 0; }, 10s));
    button(q, "stopButton")->click();
    ASSERT_TRUE(pumpUntil([&] { return q->result().has_value(); }, 30s));
    EXPECT_FALSE(q->result()->complete());
    EXPECT_TRUE(q->findChild<QLabel*>(QStringLiteral("verdictLabel"))
                    ->text()
                    .startsWith(QStringLiteral("Overall verdict: INCOMPLETE")));
    // After Stop the source is back on profile 0 with no load, and the controls are unlocked.
    EXPECT_EQ(tester()->port().activePosition, 0);
    EXPECT_EQ(tester()->port().setpointMa, 0);
    EXPECT_FALSE(powerControlsLocked());
    screenshot(q, "qualify-stopped");
}

TEST_F(QualifyWindowTest, ClosingTheMainWindowDuringARunLeavesTheDeviceSafe) {
    openWindowOn(charger("good-65w"));
    ui::QualifyWindow* q = openQualification();
    ASSERT_NE(q, nullptr);
    button(q, "runButton")->click();
    ASSERT_TRUE(pumpUntil([&] { return tester()->port().setpointMa > 0; }, 30s));
    // Destroying the main window mid-run must still leave no load and profile 0 on the simulated
    // tester.
    window.reset();  // the run ends before the loop that carries its requests
    EXPECT_EQ(tester()->port().setpointMa, 0);
    EXPECT_EQ(tester()->port().activePosition, 0);
}

// A profile the source refuses is skipped, not passed, and so is the run.
TEST_F(QualifyWindowTest, ARefusedProfileIsSkippedAndSoIsTheRun) {
    openWindowOn(charger("refuses-profile"));
    ui::QualifyWindow* q = openQualification();
    ASSERT_NE(q, nullptr);
    // Only the no-load checks stay, one row per profile, 4 in all. Row 2 is the profile the preset
    // refuses.
    for (const char* name : {"sweepBox", "stepBox", "rippleBox"}) {
        q->findChild<QCheckBox*>(QString::fromLatin1(name))->setChecked(false);
    }
    ASSERT_EQ(rows(q), 4);
    q->findChild<QLineEdit*>(QStringLiteral("labelEdit"))->setText(QStringLiteral("bench 3"));
    button(q, "runButton")->click();
    ASSERT_TRUE(pumpUntil([&] { return q->result().has_value(); }, 60s));
    // One Skipped beside Passes makes the whole run Skipped, following the combination rule.
    const char* verdicts[] = {"PASS", "PASS", "SKIPPED", "PASS"};
    for (int row = 0; row < rows(q); ++row) {
        EXPECT_EQ(cell(q, row, 5).toStdString(), verdicts[row])
            << row << " " << cell(q, row, 0).toStdString() << ": " << cell(q, row, 6).toStdString();
    }
    EXPECT_EQ(q->findChild<QLabel*>(QStringLiteral("verdictLabel"))->text().toStdString(),
              "Overall verdict: SKIPPED");
    screenshot(q, "qualify-refuses-profile");

    // The run is kept in the history under its label, a line per check.
    std::vector<history::RunSummary> stored;
    // The store is polled rather than read once, so the test does not depend on when the finished
    // run is written.
    ASSERT_TRUE(pumpUntil([&] {
        stored = history::openRunStore(history::defaultStoreLocation())->list({});
        return !stored.empty();
    }));
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].test, history::TestKind::Qualify);
    EXPECT_EQ(stored[0].label, "bench 3");
    // A Skipped run is stored with no verdict rather than a pass or a fail.
    EXPECT_EQ(stored[0].verdict, history::Verdict::None);
    const auto run = history::openRunStore(history::defaultStoreLocation())->find(stored[0].id);
    ASSERT_TRUE(run);
    ASSERT_EQ(run->rows.size(), 4U);
    // Each stored row's note begins with position, label and voltage, then the check key. The
    // verdict and reason come later in the same comma-separated text.
    EXPECT_TRUE(run->rows[2].note.starts_with("2:PD-FIX@15.00V,no_load_voltage,"))
        << run->rows[2].note;
    EXPECT_NE(run->rows[2].note.find(",SKIPPED,the source refused the profile"), std::string::npos)
        << run->rows[2].note;
}

}  // namespace
}  // namespace wattline::testing
