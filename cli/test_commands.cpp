// SPDX-License-Identifier: GPL-3.0-or-later
// Commands that run the graph window's tests: sweep (voltage versus current), realtime (the
// real-time voltage graph) and step (the step response), through the same test thread as the
// window.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "app/main_controls.h"
#include "cli/history_commands.h"
#include "cli/report_output.h"
#include "cli/session.h"
#include "common/session_clock.h"
#include "common/text_format.h"
#include "graphs/graph_export.h"
#include "graphs/graph_parameters.h"
#include "graphs/graph_setup.h"
#include "graphs/graph_test_runner.h"
#include "graphs/session_recording.h"
#include "graphs/step_response.h"
#include "graphs/sweep_rules.h"
#include "pdtrace/trace_line.h"
#include "platform/atomic_file.h"

namespace wattline::cli {

namespace {

using namespace std::chrono_literals;

constexpr int kSomeFailed = 3;
constexpr int kMaxSeconds = 86400;
constexpr int kMaxStepMa = 9999;

// Prints what the test thread reports and tells the command when it has ended.
class ConsoleTestView final : public GraphTestView {
public:
    explicit ConsoleTestView(bool keepReadings) : keepReadings_(keepReadings) {}

    void setSummary(const std::string&) override {}
    void setReadingRate(double) override {}
    void redraw() override {}
    void showMessage(const std::string& text, const std::string&) override {
        std::fprintf(stderr, "wattline-cli: %s\n", text.c_str());
    }
    void testEnded(const TestOutcome& outcome) override {
        {
            std::lock_guard lock(mutex_);
            outcome_ = outcome;
        }
        ended_.notify_all();
    }
    // current_mA,voltage_V,lower_V,upper_V,PASS|FAIL,measured_mA: the measured total current
    // comes last, so that scripts reading the first five columns go on working.
    void stepMeasured(const SweepStep& step) override {
        const auto volts = [](float value) { return toMillivolts(value) / 1000.0; };
        const std::string limits =
            step.hasLimits ? formatText("%.3f,%.3f", volts(step.lower), volts(step.upper)) : ",";
        const std::string measured =
            step.measuredMa >= 0 ? formatText("%d", step.measuredMa) : std::string();
        std::printf("%d,%.3f,%s,%s,%s\n", int{step.currentMa}, volts(step.voltage), limits.c_str(),
                    step.pass ? "PASS" : "FAIL", measured.c_str());
        std::fflush(stdout);
    }
    void realReading(const RealReading& reading) override {
        if (keepReadings_) {
            std::lock_guard lock(mutex_);
            readings_.push_back(reading);
        }
    }

    // Waits up to `limit` for the end; the outcome once there is one.
    std::optional<TestOutcome> waitForEnd(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        ended_.wait_for(lock, limit, [this] { return outcome_.has_value(); });
        return outcome_;
    }
    std::vector<RealReading> readings() const {
        std::lock_guard lock(mutex_);
        return readings_;
    }

private:
    const bool keepReadings_;
    mutable std::mutex mutex_;  //!< Guards outcome_ and readings_ (written by the test thread).
    std::condition_variable ended_;
    std::optional<TestOutcome> outcome_;
    std::vector<RealReading> readings_;
};

// Opens the CSV target before anything is sent to a tester, so that an unwritable path is an
// error at once; the file appears only when it is complete.
std::unique_ptr<platform::AtomicFileWriter> openCsv(const std::optional<std::string>& path,
                                                    std::string& error) {
    if (!path) {
        return nullptr;
    }
    return platform::AtomicFileWriter::create(*path, error);
}

int commitCsv(platform::AtomicFileWriter& csv, const std::string& text) {
    std::string error;
    if (!csv.write(text) || !csv.commit(error)) {
        return fail(error.empty() ? "cannot write the CSV file" : error);
    }
    return 0;
}

// Refuses a report that cannot be written before anything is sent to a tester: a build without
// reports, or a folder the report cannot go into (the trial file is removed at once).
int checkReportTarget(const std::optional<std::string>& path) {
    if (!path) {
        return 0;
    }
    std::string error;
    if (!reportsAvailable()) {
        return fail("this wattline-cli was built without PDF reports");
    }
    if (!platform::AtomicFileWriter::create(*path, error)) {
        return fail(error);
    }
    return 0;
}

// Opens the CSV and checks the report's folder before anything is sent to a tester; 0, or the
// exit status of the first refusal. A target that cannot be written (a folder, a missing or
// read-only folder) is bad usage, found before a test that could take minutes.
int openOutputs(const std::optional<std::string>& csvPath,
                const std::optional<std::string>& reportPath,
                std::unique_ptr<platform::AtomicFileWriter>& csv) {
    std::string error;
    csv = openCsv(csvPath, error);
    if (csvPath && !csv) {
        throw UsageError(error);
    }
    return checkReportTarget(reportPath);
}

int writeReport(Session& s, GraphWindowState& state, const std::string& summary, bool incomplete,
                const std::string& path) {
    std::string error;
    if (!writeGraphReport(s, state, summary, incomplete, path, error)) {
        return fail("cannot write the report: " + error);
    }
    return 0;
}

// What a test leaves in files: only a run that went to its end on a tester that answered
// throughout, unless the user asked for what a partial run measured.
struct Results {
    const char* testName;  //!< "sweep", "step response"
    bool complete = false;
    bool partialWanted = false;
};

// Writes a finished test's optional CSV (its text made only when wanted) and its optional
// report; nothing for an incomplete run unless --partial asked for it (its report's verdict
// then says INCOMPLETE).
int saveResults(Session& s, GraphWindowState& state, const std::string& summary,
                platform::AtomicFileWriter* csv, const std::function<std::string()>& csvText,
                const std::optional<std::string>& reportPath, const Results& results) {
    if (!csv && !reportPath) {
        return 0;
    }
    if (!results.complete && !results.partialWanted) {
        std::fprintf(stderr,
                     "wattline-cli: the %s did not run to its end: no file written (--partial "
                     "writes what it measured)\n",
                     results.testName);
        return 0;
    }
    if (csv) {
        if (int rc = commitCsv(*csv, csvText())) {
            return rc;
        }
    }
    return reportPath ? writeReport(s, state, summary, !results.complete, *reportPath) : 0;
}

// Runs the state's active type on the test thread until it ends; `shouldEnd` asks it to end
// early (the time is up). An interrupt or a lost tester stops it.
TestOutcome runTest(Session& s, GraphWindowState& state, ConsoleTestView& view,
                    const std::function<bool()>& shouldEnd) {
    // The tests sample what the monitoring loop publishes: not before its first reading.
    s.waitFor([&] { return s.port.readings.load() != 0; }, 3s);
    state.chart = std::make_unique<LineChart>();
    setUpGraph(state, s.port, s.settings.currentStepMa.load());
    s.requests.graphType = static_cast<std::uint8_t>(state.activeType.load());
    GraphTestRunner runner(
        GraphContext{s.connection(), s.port, s.requests, s.events, s.settings, s.log, state}, view);
    state.idle = false;
    s.requests.testIdle = false;
    runner.start();
    bool asked = false;
    std::optional<TestOutcome> outcome;
    while (!(outcome = view.waitForEnd(20ms))) {
        if (asked) {
            continue;
        }
        if (interrupted() || s.lost()) {
            runner.requestStop();
            asked = true;
        } else if (shouldEnd()) {
            s.requests.testIdle = true;  // the loop ends after its pass
            asked = true;
        }
    }
    runner.join();
    return *outcome;
}

// The sweep's last load request (back to 0) reaches the tester before the command ends, also
// after an interrupt.
void waitForLoadSent(Session& s) {
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (s.requests.loadChangePending.load() && !s.lost() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace

int runSweep(const Options& options) {
    Arguments args(options.arguments);
    const auto stepText = args.option("--step");
    const auto timeText = args.option("--time");
    const auto csvPath = args.option("--csv");
    const auto reportPath = args.option("--report");
    const bool partial = args.flag("--partial");
    const HistoryChoice history = takeHistoryOptions(args);
    args.finish();
    const int step = stepText ? parseNumber(*stepText, kMinCurrentIntervalMa, kMaxCurrentIntervalMa,
                                            "--step", "mA")
                              : TestSettings{}.currentStepMa.load();
    int time = std::max<int>(TestSettings{}.timeStepMs.load(), minimumStepTimeMs(step));
    if (timeText) {
        time = parseNumber(*timeText, 1, kMaxStepTimeMs, "--time", "ms");
        if (time < minimumStepTimeMs(step)) {
            throw UsageError(formatText("--time %d is too short for %d mA steps (at least %d ms)",
                                        time, step, minimumStepTimeMs(step)));
        }
    }
    std::unique_ptr<platform::AtomicFileWriter> csv;
    if (int rc = openOutputs(csvPath, reportPath, csv)) {
        return rc;
    }

    Session s;
    s.loadOffAtEnd = true;
    if (!s.open(options)) {
        return 1;
    }
    if (int rc = s.needsAttachedSource()) {
        return rc;
    }
    s.settings.currentStepMa = static_cast<std::uint16_t>(step);
    s.settings.timeStepMs = static_cast<std::uint16_t>(time);
    GraphWindowState state;
    state.activeType = GraphType::VoltageVsCurrent;
    ConsoleTestView view(false);
    const TestOutcome outcome = runTest(s, state, view, [] { return false; });
    waitForLoadSent(s);
    recordSweep(history, s, state, outcome);

    const auto text = [&state] {
        std::lock_guard lock(state.samplesMutex);
        return sweepCsv(state.sweep);
    };
    const Results results{"sweep", ranToItsEnd(s, outcome), partial};
    if (int rc = saveResults(s, state, outcome.summary, csv.get(), text, reportPath, results)) {
        return rc;
    }
    if (int rc = s.testerError()) {
        return rc;
    }
    switch (outcome.end) {
        case TestEnd::Completed:
            return outcome.stepsFailed > 0 ? kSomeFailed : 0;
        case TestEnd::Detached:
            std::fprintf(stderr, "wattline-cli: the source was detached during the sweep\n");
            break;
        case TestEnd::ProfileChanged:
            break;  // the test said why
        default:
            std::fprintf(stderr, "wattline-cli: the sweep was interrupted\n");
            break;
    }
    return outcome.stepsFailed > 0 ? kSomeFailed : 1;
}

int runRealtime(const Options& options) {
    Arguments args(options.arguments);
    const auto secondsText = args.option("--seconds");
    const auto csvPath = args.option("--csv");
    const bool events = args.flag("--events");
    const HistoryChoice history = takeHistoryOptions(args, true);
    args.finish();
    if (!secondsText) {
        throw UsageError("--seconds is missing");
    }
    if (events && !csvPath) {
        throw UsageError("--events records into the --csv file: give one");
    }
    const int seconds = parseNumber(*secondsText, 1, kMaxSeconds, "--seconds", "s");
    std::string error;
    auto csv = openCsv(csvPath, error);
    if (csvPath && !csv) {
        throw UsageError(error);
    }

    Session s;
    if (!s.open(options)) {
        return 1;
    }
    if (int rc = s.needsAttachedSource()) {
        return rc;
    }
    // --events: the PD messages of the same moments, on the clock the readings carry.
    std::mutex messagesMutex;
    std::vector<RecordedMessage> messages;  //!< guarded by messagesMutex (link worker, then us)
    PendingSend pending;                    // link worker only
    std::optional<TraceModeGuard> tracing;
    if (events) {
        TesterConnection& tester = s.connection();
        const ButtonContext context{true, true, tester.modelCode(), tester.firmwareVersion()};
        if (auto refusal = mainButtonRefusal(MainButton::MessageTracer, context)) {
            return fail(refusal->text);
        }
        tracing.emplace(tester);
        SessionClock::shared().startTracing();
        const bool on = tester.setTraceMode(true, [&](const TraceRecord& record) {
            const std::int64_t arrived = SessionClock::shared().now();
            if (auto line = traceLineFor(record, pending)) {
                std::lock_guard lock(messagesMutex);
                messages.push_back({arrived, std::move(*line)});
            }
        });
        if (!on) {
            SessionClock::shared().stopTracing();
            return fail("the tester did not switch tracing on");
        }
    }
    GraphWindowState state;
    state.activeType = GraphType::RealTimeVoltage;
    ConsoleTestView view(csv != nullptr || history.samples);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    const TestOutcome outcome =
        runTest(s, state, view, [&] { return std::chrono::steady_clock::now() >= until; });
    bool tracingEnded = true;
    if (tracing) {
        tracingEnded = tracing->switchOff();  // also ends the calls into the locals above
        SessionClock::shared().stopTracing();
    }
    recordRealtime(history, s, outcome, view.readings());

    std::printf("%s\n", outcome.summary.c_str());
    std::printf("Real readings: %.1f per second\n", outcome.realReadingsPerSecond());
    std::fflush(stdout);
    // A recording the tester or the source broke off is not the one asked for: an existing file
    // stays as it was.
    if (csv && (s.testerFailed() || outcome.end == TestEnd::Detached)) {
        std::fprintf(stderr, "wattline-cli: the recording did not run to its end: %s not written\n",
                     csvPath->c_str());
    } else if (csv) {
        std::string text;
        if (events) {
            std::lock_guard lock(messagesMutex);
            text = sessionRecordingCsv(view.readings(), messages);
        } else {
            text = "time_ms,voltage_V,total_mA\n";
            for (const RealReading& r : view.readings()) {
                text += formatText("%.1f,%.3f,%d\n", double{r.timeMs}, double{r.voltage},
                                   int{r.totalMa});
            }
        }
        if (int rc = commitCsv(*csv, text)) {
            return rc;
        }
    }
    if (!tracingEnded && !s.testerFailed()) {
        return fail("the tester did not confirm that tracing was switched off");
    }
    if (int rc = s.testerError()) {
        return rc;
    }
    if (outcome.end == TestEnd::Detached) {
        return fail("the source was detached");
    }
    return 0;
}

int runStep(const Options& options) {
    Arguments args(options.arguments);
    const auto initialText = args.option("--initial");
    const auto finalText = args.option("--final");
    const auto csvPath = args.option("--csv");
    const auto reportPath = args.option("--report");
    const bool partial = args.flag("--partial");
    const HistoryChoice history = takeHistoryOptions(args);
    args.finish();
    if (!initialText) {
        throw UsageError("--initial is missing");
    }
    if (!finalText) {
        throw UsageError("--final is missing");
    }
    const int initialMa = parseNumber(*initialText, 0, kMaxStepMa, "--initial", "mA");
    const int finalMa = parseNumber(*finalText, 0, kMaxStepMa, "--final", "mA");
    std::unique_ptr<platform::AtomicFileWriter> csv;
    if (int rc = openOutputs(csvPath, reportPath, csv)) {
        return rc;
    }

    Session s;
    s.loadOffAtEnd = true;
    if (!s.open(options)) {
        return 1;
    }
    if (!stepResponseMinimumFirmware(s.connection().modelCode())) {
        return fail("this tester has no step response");
    }
    if (int rc = s.needsAttachedSource()) {
        return rc;
    }
    GraphWindowState state;
    state.activeType = GraphType::StepResponse;
    // The window's checks: both currents within the source's current limit.
    const ParameterCheck check =
        checkParameters(GraphType::StepResponse, formatText("%d", initialMa),
                        formatText("%d", finalMa), s.port.currentLimitMa.load(), s.settings, state);
    if (!check.accepted) {
        return fail(check.messages.empty() ? "the currents were refused" : check.messages.front());
    }
    ConsoleTestView view(false);
    const TestOutcome outcome = runTest(s, state, view, [] { return false; });
    if (outcome.end == TestEnd::NotRun) {
        return 1;  // the firmware gate said why
    }
    recordStep(history, s, state, outcome);
    if (outcome.end == TestEnd::Stopped) {
        return fail("the step response was interrupted before the capture");
    }

    const bool estimate = s.settings.estimateUpstreamVbus.load() != 0;
    std::vector<StepRow> rows;
    {
        std::lock_guard lock(state.samplesMutex);
        const std::uint16_t final = state.lastStepFinalMa.load();
        rows = stepRows(state.sweep.plotted, final, stepResponseWindow(s.port, final, estimate));
    }
    // Samples of a capture that did not complete are no measurements: shown only when asked.
    const Results results{"step response", ranToItsEnd(s, outcome), partial};
    bool allPass = !rows.empty();
    if (results.complete || partial) {
        std::printf("%s\n", outcome.summary.c_str());
        for (const StepRow& row : rows) {
            std::printf("%d,%.3f,%s\n", row.timeUs, double{row.voltage},
                        row.pass ? "PASS" : "FAIL");
            allPass = allPass && row.pass;
        }
        std::fflush(stdout);
    }
    const auto text = [&rows] { return stepResponseCsv(rows); };
    if (int rc = saveResults(s, state, outcome.summary, csv.get(), text, reportPath, results)) {
        return rc;
    }
    if (int rc = s.testerError()) {
        return rc;
    }
    switch (outcome.end) {
        case TestEnd::Completed:
            return allPass ? 0 : kSomeFailed;
        case TestEnd::Detached:
            return fail("the source was detached during the step response");
        default:
            return fail("the tester did not deliver the whole capture");
    }
}

}  // namespace wattline::cli
