// SPDX-License-Identifier: GPL-3.0-or-later
// The live bench: Graphs and Tests beside the main window and the tracer, against a simulated
// tester on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/ui/graph_window_dialog.h"
#include "app/ui/main_window.h"
#include "app/ui/trace_list_view.h"
#include "app/ui/tracer_window.h"
#include "common/session_clock.h"
#include "graphs/graph_setup.h"
#include "graphs/session_recording.h"
#include "ui/window_harness.h"
#include "ui_graph_window.h"
#include "ui_main_window.h"
#include "ui_tracer_window.h"

using namespace std::chrono_literals;
using namespace wattline;

namespace {

class LiveBenchTest : public wattline::testing::WindowHarness {
protected:
    LiveBenchTest() : WindowHarness(6s) {}

    void SetUp() override {
        documents = wattline::testing::useOwnDocumentsFolder("wattline-bench");
    }
    void TearDown() override {
        closeWindow();
        std::filesystem::remove_all(documents);
    }

    Ui::MainWindow& form() { return window->form(); }

    // Graphs and Tests from the main window's button; null when it did not open.
    ui::GraphWindowDialog* openGraphs() {
        form().graphsButton->click();
        return window->graphWindow();
    }
    // The sample drawn at or left of x.
    static int sampleUnder(const LineChart& chart, int x) {
        int best = 0;
        for (int i = 0; i < chart.SampleCount(0); ++i) {
            if (chart.SampleX(i).value_or(-100000) <= x) {
                best = i;
            }
        }
        return best;
    }
    // The x of each message marked in the last draw, by name.
    static std::map<std::string, int> markedAt(ui::GraphWindowDialog& graphs,
                                               const TraceStore& store) {
        std::map<std::string, int> xOf;
        for (const DrawnMarker& marker : graphs.behaviour().drawnMarkers()) {
            const auto lines = store.linesFrom(marker.sequence, 1);
            if (lines.size() == 1) {
                const std::string name(parseTraceLine(lines[0].text).messageType);
                xOf[name.substr(name.find_first_not_of(' '))] = marker.x;
            }
        }
        return xOf;
    }
    // The 9 V profile picked in the main window, and VBUS there.
    void chooseNineVolts() {
        const int nineVolts = form().voltageList->findText("PD-FIX 9.00V");
        ASSERT_GE(nineVolts, 0);
        form().voltageList->setCurrentIndex(nineVolts);
        Q_EMIT form().voltageList->activated(nineVolts);
        ASSERT_TRUE(pumpUntil([&] { return port.voltage.load() > 8.5F; }, 8s));
    }
    static void chooseType(Ui::GraphWindowDialog& g, int type) {
        g.graphTypeList->setCurrentIndex(type);
        Q_EMIT g.graphTypeList->activated(type);
    }

    std::vector<std::pair<std::string, std::string>> messages() const {
        std::vector<std::pair<std::string, std::string>> result;
        for (const auto& m : prompts.shown()) {
            result.emplace_back(m.text, m.title);
        }
        return result;
    }

    std::filesystem::path documents;
};

}  // namespace

// Graphs and Tests is modeless: the main window's controls work beside it while the real-time
// graph runs, and a sweep (which sets the load itself) holds them, saying why, until it ends.
// Calibration and Configure wait for it too; the button brings the open window forward.
TEST_F(LiveBenchTest, GraphsAndTestsIsModelessAndASweepHoldsThePowerControls) {
    openWindowOn({});
    ui::GraphWindowDialog* dialog = openGraphs();
    ASSERT_NE(dialog, nullptr);
    const QPointer<ui::GraphWindowDialog> graphs = dialog;
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    Ui::GraphWindowDialog& g = dialog->form();

    const auto locked = [&] {
        return !form().loadEdit->isEnabled() && !form().setLoadButton->isEnabled() &&
               !form().loadSlider->isEnabled() && !form().voltageList->isEnabled() &&
               form().setLoadGroup->title().endsWith(" (sweep running)") &&
               form().loadEdit->toolTip().contains("sweep");
    };
    const auto free = [&] {
        return form().loadEdit->isEnabled() && form().setLoadButton->isEnabled() &&
               form().voltageList->isEnabled() && form().loadEdit->toolTip().isEmpty() &&
               !form().setLoadGroup->title().contains("running");
    };

    // The real-time graph leaves the load to the main window, and shows what it sets.
    chooseType(g, 0);
    g.runButton->click();
    ASSERT_TRUE(pumpUntil([&] { return g.runButton->text() == "Stop"; }));
    EXPECT_TRUE(free());
    form().loadEdit->setText("1000");
    form().setLoadButton->click();
    ASSERT_TRUE(pumpUntil([&] { return port.internalLoadMa.load() >= 950; }, 5s));
    g.runButton->click();
    ASSERT_TRUE(
        pumpUntil([&] { return g.runButton->text() == "Run Test" && g.runButton->isEnabled(); }));

    chooseType(g, 1);
    g.parameter1Edit->setText("500");
    g.parameter2Edit->setText("667");
    g.runButton->click();
    EXPECT_TRUE(locked());
    prompts.clear();
    form().calibrationButton->click();
    form().configureButton->click();
    form().graphsButton->click();
    EXPECT_EQ(window->graphWindow(), dialog);
    const std::vector<std::pair<std::string, std::string>> refusals{
        {"Calibration is not available while the sweep runs.", "Wattline: Error"},
        {"Configure is not available while the sweep runs.", "Wattline: Error"}};
    EXPECT_EQ(messages(), refusals);

    g.runButton->click();  // Stop
    ASSERT_TRUE(pumpUntil([&] { return g.runButton->isEnabled() && free(); }, 10s));

    // A sweep still running when the window closes ends with it, and the controls come back.
    g.runButton->click();
    ASSERT_TRUE(locked());
    dialog->reject();
    ASSERT_TRUE(pumpUntil([&] { return graphs.isNull(); }));
    EXPECT_EQ(window->graphWindow(), nullptr);
    EXPECT_TRUE(free());
    EXPECT_TRUE(requests.testIdle.load());
}

// Closing the main window while a sweep runs ends the sweep cleanly before the tester goes.
TEST_F(LiveBenchTest, ClosingTheMainWindowEndsARunningSweep) {
    openWindowOn({});
    ui::GraphWindowDialog* dialog = openGraphs();
    ASSERT_NE(dialog, nullptr);
    const QPointer<ui::GraphWindowDialog> graphs = dialog;
    Ui::GraphWindowDialog& g = dialog->form();
    chooseType(g, 1);
    g.runButton->click();
    ASSERT_TRUE(pumpUntil([&] { return logged("Start Voltage vs. Current Test"); }, 10s));
    window->close();
    EXPECT_TRUE(graphs.isNull());
    EXPECT_TRUE(logged("End Voltage vs. Current Test"));
    EXPECT_TRUE(requests.testIdle.load());
}

// The tracer opened beside a graph that has run for a while: its messages are marked at once,
// and where they happened on the graph's time (the trace counts on the graph's clock).
TEST_F(LiveBenchTest, ATracerOpenedBesideARunningGraphMarksWhereMessagesHappened) {
    sim::SimulatedTesterOptions options;
    options.noiseMv = 0;
    openWindowOn(options);
    ASSERT_TRUE(pumpUntil([&] { return form().voltageList->count() >= 5; }));
    ui::GraphWindowDialog* graphs = openGraphs();
    ASSERT_NE(graphs, nullptr);
    Ui::GraphWindowDialog& g = graphs->form();
    EXPECT_FALSE(g.goodCrcBox->isEnabled()) << "no markers without the tracer";
    chooseType(g, 0);
    g.runButton->click();
    ASSERT_TRUE(
        pumpUntil([&] { return graphs->behaviour().testRunning() && port.readings.load() > 0; }));
    QTest::qWait(1200);  // more than the graph's window
    form().tracerButton->click();
    ui::TracerWindow* tracer = window->tracerWindow();
    ASSERT_NE(tracer, nullptr);
    EXPECT_TRUE(g.goodCrcBox->isEnabled());
    QTest::qWait(300);
    ASSERT_NO_FATAL_FAILURE(chooseNineVolts());
    // Marked while the graph runs.
    ASSERT_TRUE(pumpUntil([&] {
        graphs->repaintGraph();
        return markedAt(*graphs, tracer->store()).count("PS_RDY") == 1;
    }));
    QTest::qWait(300);
    g.runButton->click();
    ASSERT_TRUE(
        pumpUntil([&] { return g.runButton->text() == "Run Test" && g.runButton->isEnabled(); }));

    graphs->repaintGraph();
    std::map<std::string, int> xOf = markedAt(*graphs, tracer->store());
    ASSERT_TRUE(xOf.count("Request") && xOf.count("Accept") && xOf.count("PS_RDY"))
        << xOf.size() << " kinds of message marked";
    const LineChart* chart = graphs->behaviour().chart();
    ASSERT_NE(chart, nullptr);
    EXPECT_LT(chart->Sample(0, sampleUnder(*chart, xOf["Request"]) - 6), 6.0F);
    EXPECT_GT(chart->Sample(0, sampleUnder(*chart, xOf["PS_RDY"]) + 30), 8.5F);
}

// A profile change while the real-time graph runs beside the tracer: the Request, Accept and
// PS_RDY markers stand where VBUS moves (on the one clock of readings and messages), GoodCRC
// shows only when asked for, a click on a marker selects its line in the tracer, and the
// recording holds the same readings and messages in time order.
TEST_F(LiveBenchTest, AProfileChangeIsMarkedWhereItHappenedAndRecorded) {
    sim::SimulatedTesterOptions options;
    options.noiseMv = 0;
    openWindowOn(options);
    ASSERT_TRUE(pumpUntil([&] { return form().voltageList->count() >= 5; }));
    form().tracerButton->click();
    ui::TracerWindow* tracer = window->tracerWindow();
    ASSERT_NE(tracer, nullptr);
    ui::GraphWindowDialog* graphs = openGraphs();
    ASSERT_NE(graphs, nullptr);
    Ui::GraphWindowDialog& g = graphs->form();
    EXPECT_TRUE(g.goodCrcBox->isEnabled());
    EXPECT_FALSE(g.recordButton->isEnabled()) << "nothing to record before the graph runs";
    chooseType(g, 0);

    g.runButton->click();
    ASSERT_TRUE(pumpUntil([&] { return g.recordButton->isEnabled(); }));
    const std::filesystem::path recording = documents / "session.csv";
    prompts.saveChoices.push_back(SaveFileChoice{recording.string(), 0});
    g.recordButton->click();
    EXPECT_EQ(g.recordButton->text(), "Stop Recording");
    EXPECT_TRUE(g.recordingLabel->text().startsWith("Recording to session.csv"));
    // A second of 5 V, then 9 V; the window keeps the last second.
    ASSERT_TRUE(
        pumpUntil([&] { return graphs->behaviour().testRunning() && port.readings.load() > 0; }));
    QTest::qWait(1000);
    ASSERT_NO_FATAL_FAILURE(chooseNineVolts());
    QTest::qWait(300);
    g.runButton->click();  // Stop: the last window stays drawn
    ASSERT_TRUE(
        pumpUntil([&] { return g.runButton->text() == "Run Test" && g.runButton->isEnabled(); }));
    EXPECT_EQ(g.recordButton->text(), "Record");
    EXPECT_TRUE(g.recordingLabel->text().startsWith("Recorded "))
        << g.recordingLabel->text().toStdString();

    graphs->repaintGraph();
    const auto drawn = graphs->behaviour().drawnMarkers();
    std::map<std::string, std::uint64_t> bySequence;
    std::map<std::string, int> xOf;
    for (const DrawnMarker& marker : drawn) {
        const auto lines = tracer->store().linesFrom(marker.sequence, 1);
        ASSERT_EQ(lines.size(), 1U);
        const std::string name(parseTraceLine(lines[0].text).messageType);
        EXPECT_EQ(name.find("GoodCRC"), std::string::npos) << "hidden by default";
        const std::string trimmedName = name.substr(name.find_first_not_of(' '));
        bySequence[trimmedName] = marker.sequence;
        xOf[trimmedName] = marker.x;
    }
    ASSERT_TRUE(bySequence.count("Request") && bySequence.count("Accept") &&
                bySequence.count("PS_RDY"))
        << drawn.size() << " markers";
    EXPECT_LE(xOf["Request"], xOf["Accept"]);
    EXPECT_LE(xOf["Accept"], xOf["PS_RDY"]);

    // Each marker stands at its time on the readings' axis: the entry drawn under PS_RDY was
    // taken within a reading's time of it. VBUS was at 5 V a reading before the Request and
    // moves with the messages.
    const LineChart* shown = graphs->behaviour().chart();
    ASSERT_NE(shown, nullptr);
    const LineChart& chart = *shown;
    const auto sampleUnder = [&](int x) { return LiveBenchTest::sampleUnder(chart, x); };
    std::vector<std::int64_t> entryTimes;
    {
        GraphWindowState& state = graphs->behaviour().state();
        std::lock_guard lock(state.liveMutex);
        entryTimes = state.windowTimesUs;
    }
    const auto psRdy = tracer->store().linesFrom(bySequence["PS_RDY"], 1);
    ASSERT_EQ(psRdy.size(), 1U);
    const auto under = static_cast<std::size_t>(sampleUnder(xOf["PS_RDY"]));
    ASSERT_LT(under, entryTimes.size());
    EXPECT_NEAR(static_cast<double>(entryTimes[under]), static_cast<double>(psRdy[0].timeUs),
                6000.0);
    EXPECT_LT(chart.Sample(0, sampleUnder(xOf["Request"]) - 6), 6.0F);
    // The graph keeps measuring through the pause after the request: VBUS is seen at 9 V
    // within a few readings of PS_RDY, not half a second later.
    EXPECT_GT(chart.Sample(0, static_cast<int>(under) + 30), 8.5F);

    // GoodCRC on request; a click on a marker shows its line in the tracer.
    g.goodCrcBox->setChecked(true);
    graphs->repaintGraph();
    EXPECT_GT(graphs->behaviour().drawnMarkers().size(), drawn.size());
    QTest::mouseClick(g.graphArea, Qt::LeftButton, {},
                      QPoint(xOf["Accept"], g.graphArea->height() / 2));
    const std::optional<std::uint64_t> selected = tracer->list().selectedSequence();
    ASSERT_TRUE(selected.has_value());
    bool atThatX = false;
    for (const DrawnMarker& marker : graphs->behaviour().drawnMarkers()) {
        atThatX = atThatX || (marker.sequence == *selected && marker.x == xOf["Accept"]);
    }
    EXPECT_TRUE(atThatX) << "selected line " << *selected;

    // The recording: its header, readings at 5 V and 9 V, and the three messages in time order.
    std::ifstream in(recording);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line + "\n", std::string(kSessionRecordingHeader));
    double last = -1e9;
    int readings = 0;
    bool five = false;
    bool nine = false;
    std::vector<std::string> messageNames;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream parts(line);
        for (std::string field; std::getline(parts, field, ',');) {
            fields.push_back(field);
        }
        ASSERT_GE(fields.size(), 2U) << line;
        const double time = std::stod(fields[0]);
        EXPECT_GE(time, last) << line;
        last = time;
        if (fields[1] == "reading") {
            ++readings;
            const double volts = std::stod(fields[2]);
            five = five || (volts > 4.5 && volts < 5.5);
            nine = nine || (volts > 8.5 && volts < 9.5);
        } else {
            ASSERT_EQ(fields[1], "message") << line;
            messageNames.push_back(fields[6]);
        }
    }
    EXPECT_GT(readings, 50);
    EXPECT_TRUE(five && nine);
    const auto at = [&](const std::string& name) {
        return std::find(messageNames.begin(), messageNames.end(), name) - messageNames.begin();
    };
    ASSERT_LT(static_cast<std::size_t>(at("PS_RDY")), messageNames.size());
    EXPECT_LT(at("Request"), at("Accept"));
    EXPECT_LT(at("Accept"), at("PS_RDY"));
    EXPECT_NE(std::find(messageNames.begin(), messageNames.end(), "GoodCRC"), messageNames.end())
        << "the recording keeps every message";

    // With the tracer closed the markers are off.
    tracer->form().exitButton->click();
    ASSERT_TRUE(pumpUntil([&] { return window->tracerWindow() == nullptr; }));
    EXPECT_FALSE(graphs->behaviour().markingMessages());
    EXPECT_FALSE(g.goodCrcBox->isEnabled());
}
