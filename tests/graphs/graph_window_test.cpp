// SPDX-License-Identifier: GPL-3.0-or-later
// The graph window's behaviour (no toolkit): its controls are recorded, the test thread's calls
// are queued and delivered on the test's thread as the window's event loop would.
#include "graphs/graph_window.h"

#include <gtest/gtest.h>

#include <deque>
#include <regex>

#include "chart/recording_canvas.h"
#include "graph_fixture.h"
#include "support/scripted_prompts.h"

using namespace wattline;
using namespace wattline::testing;

namespace {

class FakeControls final : public GraphWindowControls {
public:
    void setRunButton(const std::string& text, bool enabled) override {
        runText = text;
        runEnabled = enabled;
    }
    void setCloseEnabled(bool enabled) override { closeEnabled = enabled; }
    void setSaveGraphEnabled(bool enabled) override { saveEnabled = enabled; }
    void setExportCsvEnabled(bool enabled) override { exportEnabled = enabled; }
    void setGraphTypes(const std::vector<std::string>& names, int selected) override {
        types = names;
        selectedType = selected;
    }
    void showParameters(const ParameterFields& fields) override { parameters = fields; }
    std::string parameterText(int field) const override {
        return field == 1 ? parameters.value1 : parameters.value2;
    }
    void setParameterText(int field, const std::string& text) override {
        (field == 1 ? parameters.value1 : parameters.value2) = text;
    }
    void setSummary(const std::string& text) override { summary = text; }
    void setReadingRate(const std::string& text) override { readingRate = text; }
    void setVerdict(const std::string& text, std::optional<bool> pass) override {
        verdict = text;
        verdictPass = pass;
    }
    void setProgress(const std::string& text) override { progress = text; }

    std::string runText;
    bool runEnabled = false;
    bool closeEnabled = false;
    bool saveEnabled = false;
    bool exportEnabled = false;
    std::vector<std::string> types;
    int selectedType = -1;
    ParameterFields parameters;
    std::string summary = "<unset>";
    std::string readingRate = "<unset>";
    std::string verdict = "<unset>";
    std::optional<bool> verdictPass;
    std::string progress = "<unset>";
};

// The test thread's calls, queued for the window's thread.
class QueuedTestView final : public GraphTestView {
public:
    void setSummary(const std::string& text) override {
        post([this, text] { controls->setSummary(text); });
    }
    void setReadingRate(double perSecond) override {
        post([this, perSecond] { controls->setReadingRate(readingRateLine(perSecond)); });
    }
    void redraw() override {}
    void showMessage(const std::string& text, const std::string& title) override {
        post([this, text, title] { prompts->showMessage(text, title); });
    }
    void testEnded(const TestOutcome& outcome) override {
        post([this, outcome] {
            ++ended;
            window->testEnded(outcome);
        });
    }
    void sweepProgress(const SweepProgress& progress) override {
        post([this, progress] {
            window->sweepProgress(progress);
            progressSeen.push_back(controls->progress);
        });
    }

    // Delivers what is queued; true when something was.
    bool pump() {
        std::deque<std::function<void()>> calls;
        {
            std::lock_guard lock(mutex_);
            calls.swap(queue_);
        }
        for (auto& call : calls) {
            call();
        }
        return !calls.empty();
    }

    FakeControls* controls = nullptr;
    ScriptedPrompts* prompts = nullptr;
    GraphWindow* window = nullptr;
    int ended = 0;
    std::vector<std::string> progressSeen;  //!< the progress line after each step

private:
    void post(std::function<void()> call) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

class GraphWindowTest : public GraphFixture {
protected:
    void SetUp() override {
        startTester();
        testView.controls = &controls;
        testView.prompts = &prompts;
    }
    void TearDown() override {
        if (window) {
            window->close();
        }
        window.reset();
    }

    void openWindow() {
        window = std::make_unique<GraphWindow>(context(), controls, prompts, testView);
        testView.window = window.get();
        window->resizeGraphArea(1000, 500);
        window->open();
    }

    // Delivers the test thread's calls until the condition holds.
    bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
        return waitUntil(
            [&] {
                testView.pump();
                return condition();
            },
            limit);
    }

    bool ended() const { return controls.runEnabled && controls.runText == "Run Test"; }

    FakeControls controls;
    ScriptedPrompts prompts;
    QueuedTestView testView;
    std::unique_ptr<GraphWindow> window;
};

}  // namespace

TEST_F(GraphWindowTest, FirstOpeningShowsRealTimeVoltageWithHiddenFields) {
    openWindow();
    EXPECT_EQ(controls.types, (std::vector<std::string>{"Real-Time Voltage", "Voltage vs. Current",
                                                        "Step Response"}));
    EXPECT_EQ(controls.selectedType, 0);
    EXPECT_FALSE(controls.parameters.visible);
    EXPECT_EQ(controls.runText, "Run Test");
    EXPECT_TRUE(controls.runEnabled);
    EXPECT_TRUE(controls.closeEnabled);
    EXPECT_FALSE(controls.saveEnabled);
    EXPECT_FALSE(controls.exportEnabled);
    EXPECT_EQ(controls.summary, "");
    ASSERT_TRUE(state.chart);
    EXPECT_EQ(state.chart->SampleCount(0), 1000);
    EXPECT_EQ(state.chart->Width(), 980);
    EXPECT_EQ(state.chart->Height(), 470);
    EXPECT_TRUE(requests.testIdle.load());
    EXPECT_EQ(requests.graphType.load(), 0);
}

TEST_F(GraphWindowTest, RealTimeRunStopAndBackToIdle) {
    openWindow();
    window->runOrStop();
    EXPECT_EQ(controls.runText, "Stop");
    EXPECT_FALSE(controls.closeEnabled);
    EXPECT_FALSE(controls.saveEnabled);
    EXPECT_FALSE(requests.testIdle.load());
    ASSERT_TRUE(pumpUntil(
        [&] { return controls.summary.find("V(Max): 5.00V") != std::string::npos; }, 10s));

    window->runOrStop();  // Stop: Idle at once, Run Test only once the thread has ended
    EXPECT_EQ(controls.runText, "Run Test");
    EXPECT_TRUE(state.idle.load());
    EXPECT_TRUE(requests.testIdle.load());
    window->runOrStop();  // pressed again before the thread ended: nothing starts
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 10s));
    EXPECT_EQ(testView.ended, 1);
    EXPECT_FALSE(window->testRunning());
    EXPECT_TRUE(controls.closeEnabled);
    EXPECT_TRUE(controls.saveEnabled);
    EXPECT_FALSE(controls.exportEnabled);  // nothing to export after the real-time graph
    EXPECT_TRUE(controls.readingRate.starts_with("Real readings: ")) << controls.readingRate;
}

TEST_F(GraphWindowTest, RejectedParametersCorrectTheFieldAndStartNothing) {
    openWindow();
    window->graphTypeChosen(1);
    EXPECT_TRUE(controls.parameters.visible);
    EXPECT_EQ(controls.parameters.label1, "Current Intervals (mA) each step");
    EXPECT_TRUE(state.graphTypeChanged.load());

    controls.parameters.value1 = "4";
    window->runOrStop();
    EXPECT_EQ(controls.parameters.value1, "5");
    EXPECT_TRUE(prompts.saw("Minimum value for Current Intervals is 5mA", "Watbench Error"));
    EXPECT_FALSE(window->testRunning());
    EXPECT_EQ(controls.runText, "Run Test");

    controls.parameters.value1 = "100";
    controls.parameters.value2 = "120";
    window->runOrStop();
    EXPECT_EQ(controls.parameters.value2, "150");
    EXPECT_TRUE(prompts.saw("Maximum value for Time Intervals at 100mA steps is 150 mSec",
                            "Watbench Error"));
    EXPECT_FALSE(window->testRunning());
    EXPECT_EQ(state.activeType.load(), GraphType::RealTimeVoltage);

    // Accepted: the chart is rebuilt for the sweep with the new interval, and the sweep runs.
    controls.parameters.value2 = "133";
    const LineChart* before = state.chart.get();
    window->runOrStop();
    EXPECT_TRUE(window->testRunning());
    EXPECT_EQ(state.activeType.load(), GraphType::VoltageVsCurrent);
    EXPECT_NE(state.chart.get(), before);
    EXPECT_EQ(state.chart->SampleCount(0), 31);
    EXPECT_EQ(requests.graphType.load(), 1);
    EXPECT_EQ(settings.timeStepMs.load(), 133);
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 30s));
    EXPECT_TRUE(controls.exportEnabled);
    EXPECT_EQ(controls.summary.rfind("V(Min): ", 0), 0U) << controls.summary;
}

TEST_F(GraphWindowTest, GraphTypeChangeEndsARunningTestAndTheChartChangesAtTheNextRun) {
    openWindow();
    window->runOrStop();
    const LineChart* realTime = state.chart.get();
    window->graphTypeChosen(2);
    EXPECT_EQ(controls.parameters.label1, "Initial Current (mA)");
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 10s));
    EXPECT_EQ(state.chart.get(), realTime);
    EXPECT_EQ(state.activeType.load(), GraphType::RealTimeVoltage);

    // The step response becomes the active type and runs; a reopened window shows it with its
    // fields and stored values.
    controls.parameters.value1 = "100";
    controls.parameters.value2 = "2000";
    window->runOrStop();
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 30s));
    EXPECT_EQ(state.chart->Title(), "Step Response: 100 mA to 2000 mA");
    EXPECT_TRUE(controls.summary.starts_with("V(Min): ")) << controls.summary;
    EXPECT_TRUE(prompts.shown().empty());
    EXPECT_TRUE(controls.exportEnabled);
    window->close();
    EXPECT_FALSE(state.chart);

    controls.parameters = {};
    controls.selectedType = -1;
    openWindow();
    EXPECT_EQ(controls.selectedType, 2);
    EXPECT_TRUE(controls.parameters.visible);
    EXPECT_EQ(controls.parameters.label1, "Initial Current (mA)");
    EXPECT_EQ(controls.parameters.label2, "Final Current (mA)");
    EXPECT_EQ(controls.parameters.value1, "100");
    EXPECT_EQ(controls.parameters.value2, "2000");
}

TEST_F(GraphWindowTest, ClosingEndsARunningTestAndStillClosesWithBadParameters) {
    openWindow();
    window->runOrStop();
    ASSERT_TRUE(window->testRunning());
    window->graphTypeChosen(1);
    controls.parameters.value1 = "4";
    window->close();
    EXPECT_TRUE(prompts.saw("Minimum value for Current Intervals is 5mA", "Watbench Error"));
    EXPECT_FALSE(window->testRunning());
    EXPECT_FALSE(state.chart);
    EXPECT_TRUE(state.idle.load());
    EXPECT_TRUE(requests.testIdle.load());
    // The thread's last calls may still be queued: they find no chart and do no harm.
    testView.pump();
    EXPECT_FALSE(state.chart);
}

TEST_F(GraphWindowTest, RepaintsOnlyWhenSomethingChangedAndFollowsANewVoltage) {
    openWindow();
    wattline::testing::RecordingCanvas canvas;
    EXPECT_TRUE(window->tick());
    window->draw(canvas);
    EXPECT_FALSE(window->tick());
    EXPECT_FALSE(canvas.texts.empty());
    EXPECT_EQ(canvas.texts.back().text, "Acceptable Range");

    state.contentChanged();
    EXPECT_TRUE(window->tick());
    window->draw(canvas);
    EXPECT_FALSE(window->tick());

    // A new requested voltage on the real-time graph rebuilds the Y axis around it.
    controls.summary = "old";
    port.requestedMv = 9000;
    port.profileChanged = 1;
    EXPECT_TRUE(window->tick());
    EXPECT_EQ(state.yMin.load(), 7);
    EXPECT_EQ(state.yMax.load(), 11);
    EXPECT_EQ(controls.summary, "");
    EXPECT_EQ(port.profileChanged.load(), 0);
}

// The step response on its own thread: Stop cannot interrupt a sent capture, so the window is
// Idle at once but Run Test waits for the thread; a source that goes away mid-capture ends it
// soundly and leaves the window Idle, its zero samples shown and exportable.
TEST_F(GraphWindowTest, StepResponseCaptureEndsIdleAfterStopOrDetach) {
    simTester->setStepCaptureTime(3000ms);
    openWindow();
    window->graphTypeChosen(2);
    window->runOrStop();
    ASSERT_TRUE(waitUntil([&] { return simTester->stepCaptureRunning(); }, 10s));
    window->runOrStop();  // Stop: the window says at once what it waits for, and how long
    EXPECT_EQ(controls.runText, "Run Test");
    EXPECT_FALSE(controls.runEnabled);
    EXPECT_TRUE(std::regex_match(
        controls.progress,
        std::regex(
            R"(Waiting for the tester to end its step response capture \(at most (\d+) s more\))")))
        << controls.progress;
    EXPECT_LE(std::stoi(controls.progress.substr(controls.progress.find("most ") + 5)), 22);
    window->runOrStop();  // Run Test pressed while the capture still runs: nothing starts
    EXPECT_FALSE(controls.runEnabled);
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 30s));
    EXPECT_EQ(sent.with(command::kStepResponse).size(), 1U);
    EXPECT_TRUE(controls.summary.starts_with("V(Min): 4.")) << controls.summary;
    EXPECT_EQ(controls.progress, "");
    EXPECT_EQ(controls.verdict, "PASS: 75 of 75 rows pass");
    EXPECT_EQ(controls.verdictPass, true);

    window->runOrStop();
    ASSERT_TRUE(waitUntil([&] { return simTester->stepCaptureRunning(); }, 10s));
    std::this_thread::sleep_for(300ms);  // into the capture
    simTester->unplugSource();
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 30s));
    EXPECT_TRUE(controls.closeEnabled);
    EXPECT_TRUE(controls.saveEnabled);
    EXPECT_TRUE(controls.exportEnabled);
    EXPECT_TRUE(state.idle.load());
    EXPECT_TRUE(requests.testIdle.load());
    EXPECT_TRUE(controls.summary.starts_with("V(Min): 0.00V")) << controls.summary;
    EXPECT_TRUE(controls.verdict.starts_with("FAIL: ")) << controls.verdict;
    EXPECT_TRUE(controls.verdict.ends_with(" of 75 rows fail (the test did not run to its end)"))
        << controls.verdict;
    EXPECT_EQ(controls.verdictPass, false);
    std::lock_guard lock(state.samplesMutex);
    EXPECT_GT(state.sweep.plotted[0], 4.5F);
    EXPECT_EQ(state.sweep.plotted[74], 0.0F);
}

// Closing during a capture does not hold the window: it says at once that it waits for the
// tester, and closes when the capture has ended.
TEST_F(GraphWindowTest, ClosingDuringACaptureWaitsForTheTesterWithoutBlocking) {
    simTester->setStepCaptureTime(3000ms);
    openWindow();
    window->graphTypeChosen(2);
    window->runOrStop();
    ASSERT_TRUE(waitUntil([&] { return simTester->stepCaptureRunning(); }, 10s));
    const auto pressed = std::chrono::steady_clock::now();
    EXPECT_FALSE(window->close());
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 1s);
    EXPECT_TRUE(window->closeWaiting());
    EXPECT_TRUE(
        controls.progress.starts_with("Waiting for the tester to end its step response "
                                      "capture (at most "))
        << controls.progress;
    EXPECT_FALSE(controls.closeEnabled);
    EXPECT_FALSE(controls.runEnabled);
    EXPECT_TRUE(state.chart);       // the capture's thread still uses it
    EXPECT_FALSE(window->close());  // a second Escape changes nothing
    ASSERT_TRUE(pumpUntil([&] { return testView.ended == 1; }, 30s));
    EXPECT_FALSE(state.chart);
    window.reset();
}

// A sweep shows the step it is on and the time its steps still take, and at its end the overall
// verdict with the count of its rows.
TEST_F(GraphWindowTest, SweepShowsItsProgressAndThenItsVerdict) {
    openWindow();
    window->graphTypeChosen(1);
    controls.parameters.value1 = "500";
    controls.parameters.value2 = "667";
    window->runOrStop();
    EXPECT_EQ(controls.verdict, "");
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 30s));
    ASSERT_EQ(testView.progressSeen.size(), 7U);
    EXPECT_EQ(testView.progressSeen.front(), "Step 1 of 7 (0 mA), 0:05 left");
    EXPECT_EQ(testView.progressSeen[2], "Step 3 of 7 (1000 mA), 0:04 left");
    EXPECT_EQ(testView.progressSeen.back(), "Step 7 of 7 (3000 mA), 0:01 left");
    EXPECT_EQ(controls.progress, "");
    EXPECT_EQ(controls.verdict, "PASS: 7 of 7 rows pass");
    EXPECT_EQ(controls.verdictPass, true);
    EXPECT_EQ(sweepProgressText({12, 121, 275, std::chrono::milliseconds(3'723'001)}),
              "Step 12 of 121 (275 mA), 1:02:04 left");
}
