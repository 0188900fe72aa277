// SPDX-License-Identifier: GPL-3.0-or-later
// The Graphs and Tests window on Qt's offscreen platform, with the monitoring loop and a
// simulated tester on a real pseudo-terminal.
#include "app/ui/graph_window_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/ui/graph_area.h"
#include "graphs/graph_fixture.h"
#include "support/scripted_prompts.h"
#include "ui_graph_window.h"

using namespace std::chrono_literals;
using namespace wattline;
using namespace wattline::testing;

namespace {

class GraphWindowDialogTest : public GraphFixture {
protected:
    void SetUp() override { startTester(); }

    bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    ui::GraphFiles files() {
        return {prompts, lastSaved, [] { return std::string("KTPD0001"); }};
    }

    ScriptedPrompts prompts;
    LastSavedFileName lastSaved;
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
