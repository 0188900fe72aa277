// SPDX-License-Identifier: GPL-3.0-or-later
#include "qualify/qualify_runner.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <ctime>

#include "common/text_format.h"
#include "graphs/graph_setup.h"
#include "graphs/step_response.h"
#include "qualify/qualify_verdicts.h"

namespace wattline::qualify {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polling interval of waitFor and of the waits in leaveSafe.
constexpr auto kPoll = 5ms;
// Time the tester has to take a profile or voltage request, and the source has to confirm it.
constexpr auto kSelectTimeout = 4s;
// Time the source has to be attached and ready again before a target's checks.
constexpr auto kReattachTimeout = 6s;
constexpr auto kSettleTimeout = 3s;
// Bounds both the whole wait for the load to reach its value and each wait for a fresh reading.
constexpr auto kLoadTimeout = 6s;
// A load counts as reached within 25 mA: asked for 1500 mA, a reading of 1478 mA is close enough
// (22 ≤ 25).
constexpr std::uint16_t kSettledLoadMa = 25;
// Two fresh voltage readings within 30 mV of each other count as settled: 5.10 V then 5.12 V
// agree.
constexpr float kSettledVolts = 0.03F;

}  // namespace

// Collects what one graph test reports and wakes the runner when it ends.
class CheckRecorder final : public GraphTestView {
public:
    // Summary, reading rate and redraw matter only to a window; the runner keeps just the outcome,
    // messages, sweep steps and real-time readings.
    void setSummary(const std::string&) override {}
    void setReadingRate(double) override {}
    void redraw() override {}
    void showMessage(const std::string& text, const std::string&) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(text);
    }
    // The outcome is stored under the lock before the notification, so the waiting predicate
    // cannot miss it.
    void testEnded(const TestOutcome& outcome) override {
        {
            std::lock_guard lock(mutex_);
            outcome_ = outcome;
        }
        ended_.notify_all();
    }
    void stepMeasured(const SweepStep& step) override {
        std::lock_guard lock(mutex_);
        steps_.push_back(step);
    }
    void realReading(const RealReading& reading) override {
        std::lock_guard lock(mutex_);
        readings_.push_back(reading);
    }

    // Returns an empty optional when the time runs out; once set, the outcome stays, so later
    // calls return at once.
    std::optional<TestOutcome> waitForEnd(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        ended_.wait_for(lock, limit, [this] { return outcome_.has_value(); });
        return outcome_;
    }
    // Returns a copy taken under the lock, because the test thread may still be appending.
    std::vector<SweepStep> steps() const {
        std::lock_guard lock(mutex_);
        return steps_;
    }
    std::vector<RealReading> readings() const {
        std::lock_guard lock(mutex_);
        return readings_;
    }

private:
    mutable std::mutex mutex_;  //!< Guards everything below (written by the test thread).
    std::condition_variable ended_;
    std::optional<TestOutcome> outcome_;
    std::vector<SweepStep> steps_;
    std::vector<RealReading> readings_;
    std::vector<std::string> messages_;
};

// Local time with its UTC offset; an empty string if strftime fails.
std::string isoTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) {
        return {};
    }
    // strftime gives +0100; ISO 8601's extended form wants +01:00.
    std::string iso(text);
    // Inserts the colon before the offset's last two digits, turning "+0100" into "+01:00".
    if (iso.size() >= 5) {
        iso.insert(iso.size() - 2, ":");
    }
    return iso;
}

QualifyRunner::QualifyRunner(QualifyContext context, QualifyView& view)
    : c_(context), view_(view) {}

// Stops an unfinished run and joins, so the thread never runs on after the runner is gone.
QualifyRunner::~QualifyRunner() {
    if (started() && !finished()) {
        requestStop();
    }
    join();
}

// Refuses while started() holds; otherwise it resets the result and flags and stores plan and
// options before the thread starts, since run() reads them from that thread.
bool QualifyRunner::start(QualifyPlan plan, const QualifyOptions& options) {
    if (started()) {
        return false;
    }
    result_ = QualifyResult{};
    result_.plan = std::move(plan);
    options_ = options;
    stop_ = false;
    finished_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

// The flag is set first so that shouldEnd sees it between tests; a graph test in progress is told
// as well, under runnerMutex_, because runGraphTest sets and clears graphRunner_ around each test.
void QualifyRunner::requestStop() {
    stop_ = true;
    std::lock_guard lock(runnerMutex_);
    if (graphRunner_ != nullptr) {
        graphRunner_->requestStop();
    }
}

void QualifyRunner::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

// A lost link is checked before a stop request, so a run stopped while the tester drops is
// recorded as TesterLost; each call that returns true records the end and its error.
bool QualifyRunner::shouldEnd() {
    if (c_.tester.linkLost()) {
        result_.end = RunEnd::TesterLost;
        result_.error = "lost the connection to the tester";
        return true;
    }
    if (stop_.load()) {
        result_.end = RunEnd::Stopped;
        result_.error = "the run was stopped";
        return true;
    }
    return false;
}

// Polls every kPoll; the condition is tested first, so one that already holds returns true even
// when the run should end, and false means the timeout passed or shouldEnd fired.
bool QualifyRunner::waitFor(const std::function<bool()>& condition,
                            std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (shouldEnd() || Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

// Asks for real-time voltage readings with the test loop active, as a graph test does.
void QualifyRunner::pollFast() {
    // Between the tests, too, the loop reads as fast as the tester answers, so that settling
    // voltages and loads are seen at once.
    c_.requests.graphType = static_cast<std::uint8_t>(GraphType::RealTimeVoltage);
    c_.requests.testIdle = false;
}

void QualifyRunner::run() {
    result_.started = isoTimeNow();
    // Settings and requests the checks change are saved here and restored after leaveSafe,
    // whatever way the run ends.
    const std::uint16_t savedStep = c_.settings.currentStepMa.load();
    const std::uint16_t savedTime = c_.settings.timeStepMs.load();
    const std::uint8_t savedSpeed = c_.requests.loadChangeSpeed.load();
    const std::uint8_t savedGraph = c_.requests.graphType.load();
    // Between the tests the load moves at the Fast speed (the tests run theirs at Slow).
    c_.requests.loadChangeSpeed = static_cast<std::uint8_t>(LoadChangeSpeed::Fast);
    c_.log.add("Start Charger Qualification", LogType::Diagnostics);
    pollFast();

    bool whole = true;
    // Stops at the first target that returns false; later targets keep their Pending checks, which
    // show as NOT_RUN.
    for (std::size_t t = 0; t < result_.plan.targets.size() && whole; ++t) {
        whole = runTarget(t);
    }
    // A target can return false without any recorded end (a check left Pending); shouldEnd here
    // may itself record a lost link or stop instead.
    if (!whole && result_.end == RunEnd::Completed && !shouldEnd()) {
        result_.end = RunEnd::Stopped;  // a check ended without a verdict
        result_.error = "the run ended before its last check";
    }
    // Runs before the settings are restored, while the load still moves at the Fast speed.
    leaveSafe();

    c_.settings.currentStepMa = savedStep;
    c_.settings.timeStepMs = savedTime;
    c_.requests.loadChangeSpeed = savedSpeed;
    c_.requests.graphType = savedGraph;
    c_.requests.testIdle = true;
    result_.finished = isoTimeNow();
    c_.log.add(formatText("End Charger Qualification: %s",
                          result_.complete() ? verdictWord(runVerdict(result_.plan))
                                             : result_.error.c_str()),
               LogType::Diagnostics);
    // Set before runEnded, so a view that checks finished() from the callback sees the run as
    // over.
    finished_ = true;
    view_.runEnded(result_);
}

void QualifyRunner::finishCheck(std::size_t index) {
    const PlannedCheck& check = result_.plan.checks[index];
    view_.checkFinished(result_.plan.targets[check.target], check);
    reportProgress();
}

// Progress is weighted by the checks' estimates: with 10 s, 20 s and 30 s planned and only the 30
// s one pending, done is 1 - 30/60 = 0.5; a plan with no estimated time counts as done.
void QualifyRunner::reportProgress() {
    std::chrono::milliseconds total{0};
    std::chrono::milliseconds left{0};
    for (const PlannedCheck& check : result_.plan.checks) {
        total += check.estimate;
        if (check.verdict == Verdict::Pending) {
            left += check.estimate;
        }
    }
    const double done = total.count() > 0 ? 1.0 - static_cast<double>(left.count()) /
                                                      static_cast<double>(total.count())
                                          : 1.0;
    view_.progress(done, left);
}

bool QualifyRunner::runTarget(std::size_t t) {
    const PlanTarget& target = result_.plan.targets[t];
    // Indices of this target's checks, kept in plan order.
    std::vector<std::size_t> checks;
    for (std::size_t i = 0; i < result_.plan.checks.size(); ++i) {
        if (result_.plan.checks[i].target == t) {
            checks.push_back(i);
        }
    }
    // A target whose checks were all skipped at planning needs no selection; its checks are only
    // reported.
    const bool anyToRun = std::any_of(checks.begin(), checks.end(), [&](std::size_t i) {
        return result_.plan.checks[i].verdict == Verdict::Pending;
    });
    if (anyToRun) {
        if (shouldEnd()) {
            return false;
        }
        // Load off before any selection, then the source must be attached and ready again.
        c_.requests.requestLoad(0, c_.port);
        if (!waitFor([&] { return c_.port.attachedAndReady.load() != 0; }, kReattachTimeout)) {
            // An end already recorded by shouldEnd inside waitFor is kept rather than overwritten.
            if (result_.end == RunEnd::Completed) {
                result_.end = RunEnd::SourceLost;
                result_.error = "the source went away and did not come back";
            }
            return false;
        }
        // Between two profiles the source goes back to its first one (5 V) without load, as at
        // the end: a profile that fails to come up leaves the device in a safe state.
        const bool newProfile = t > 0 && result_.plan.targets[t - 1].position != target.position;
        // Nothing to do if the source is already on position 0 or the target is position 0 itself.
        if (newProfile && c_.port.activeIndex.load() != 0 && target.position != 0) {
            selectFirstProfile();
        }
        // A refused selection skips every pending check of this target with the refusal as reason,
        // and the run goes on to the next target.
        if (auto refused = select(target)) {
            if (shouldEnd()) {
                return false;
            }
            for (std::size_t i : checks) {
                PlannedCheck& check = result_.plan.checks[i];
                if (check.verdict == Verdict::Pending) {
                    check.verdict = Verdict::Skipped;
                    check.reason = *refused;
                }
            }
        }
    }
    // Skipped checks, whether at planning or just now, are reported through finishCheck too, so
    // progress counts them.
    for (std::size_t i : checks) {
        PlannedCheck& check = result_.plan.checks[i];
        if (check.verdict == Verdict::Pending) {
            if (shouldEnd()) {
                return false;
            }
            view_.checkStarted(target, check);
            switch (check.kind) {
                case CheckKind::NoLoadVoltage:
                    runNoLoad(check, target);
                    break;
                case CheckKind::Sweep:
                    runSweep(check, target);
                    break;
                case CheckKind::StepResponse:
                    runStepResponse(check, target);
                    break;
                case CheckKind::Ripple:
                    runRipple(check, target);
                    break;
            }
            // The graph tests change the graph type; this puts the fast real-time polling back
            // before anything else waits on readings.
            pollFast();
            if (check.verdict == Verdict::Pending) {
                return false;  // the run ends inside the check: it has no verdict
            }
        }
        finishCheck(i);
    }
    return true;
}

// Returns the reason the target could not be brought up, or nothing once its voltage has settled
// without load.
std::optional<std::string> QualifyRunner::select(const PlanTarget& target) {
    PortStatus& port = c_.port;
    const auto position = static_cast<std::uint8_t>(target.position);
    // The tester confirms a change it made with a new-profile notification, which the loop
    // marks; a source that rejects the request leaves the mark clear.
    const auto confirmed = [&](const std::function<bool()>& taken) {
        return waitFor([&] { return port.profileChanged.load() != 0 && taken(); }, kSelectTimeout);
    };
    // A fixed profile is always requested again, even if active; an adjustable one at the position
    // already active only gets its voltage.
    if (port.activeIndex.load() != position || !target.adjustable) {
        // The mark is cleared before each request so that only a notification after it confirms
        // the change.
        port.profileChanged = 0;
        c_.requests.requestProfile(position);
        // First the tester must take the request (the pending flag clears), then the source must
        // confirm it.
        if (!waitFor([&] { return !c_.requests.profileSelectionPending.load(); }, kSelectTimeout)) {
            return "the tester did not take the selection";
        }
        if (!confirmed([&] { return port.activeIndex.load() == position; })) {
            return formatText("the source refused the profile (it stayed on position %d)",
                              int{port.activeIndex.load()});
        }
    }
    if (target.adjustable) {
        port.profileChanged = 0;
        c_.requests.requestVoltage(target.voltageMv, port);
        if (!waitFor([&] { return !c_.requests.voltageSetPending.load(); }, kSelectTimeout)) {
            return "the tester did not take the voltage";
        }
        if (!confirmed([&] {
                return port.requestedMv.load() == target.voltageMv &&
                       port.activeIndex.load() == position;
            })) {
            return formatText("the source refused %.2fV (it gives %.2fV)",
                              target.voltageMv / 1000.0, port.requestedMv.load() / 1000.0);
        }
    }
    if (!settle(0)) {
        return shouldEnd() ? "the run ended" : "the voltage did not settle";
    }
    return std::nullopt;
}

// Waits in two phases: fresh readings until the load is within kSettledLoadMa of loadMa
// (kLoadTimeout in all), then the voltage check; false when a phase times out or the run must end.
bool QualifyRunner::settle(std::uint16_t loadMa) {
    PortStatus& port = c_.port;
    // Only readings published after this call count: on a busy machine the last one may still
    // be from before the new profile or load arrived.
    std::uint32_t seen = port.readings.load(std::memory_order_acquire);
    const auto nextReading = [&](std::chrono::milliseconds limit) {
        return waitFor(
            [&] {
                const std::uint32_t now = port.readings.load(std::memory_order_acquire);
                if (now == seen) {
                    return false;
                }
                seen = now;
                return true;
            },
            limit);
    };
    const auto loadDeadline = Clock::now() + kLoadTimeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(loadDeadline - Clock::now());
        // Each wait for a reading only gets what is left of the load deadline.
        if (left <= 0ms || !nextReading(left)) {
            return false;
        }
        if (std::abs(int{port.internalLoadMa.load()} - int{loadMa}) <= kSettledLoadMa) {
            break;
        }
    }
    // Settled: two fresh readings at least 100 ms apart that agree.
    float previous = port.voltage.load();
    const auto deadline = Clock::now() + kSettleTimeout;
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        if (!nextReading(kLoadTimeout)) {
            return false;
        }
        const float now = port.voltage.load();
        if (std::abs(now - previous) <= kSettledVolts) {
            return true;
        }
        previous = now;
    }
    // After kSettleTimeout without two agreeing readings the source counts as settled anyway.
    return true;  // a noisy source is judged as it is
}

TestOutcome QualifyRunner::runGraphTest(GraphWindowState& state, CheckRecorder& recorder,
                                        std::chrono::milliseconds recordFor) {
    // The loop must poll this test's graph type while it runs.
    c_.requests.graphType = static_cast<std::uint8_t>(state.activeType.load());
    GraphTestRunner runner(
        GraphContext{c_.tester, c_.port, c_.requests, c_.events, c_.settings, c_.log, state},
        recorder);
    state.idle = false;
    c_.requests.testIdle = false;
    {
        std::lock_guard lock(runnerMutex_);
        graphRunner_ = &runner;
    }
    // The test reports its end through the recorder; this loop checks every 20 ms whether it
    // should be ended early.
    runner.start();
    const auto begin = Clock::now();
    bool asked = false;
    std::optional<TestOutcome> outcome;
    while (!(outcome = recorder.waitForEnd(20ms))) {
        // Once stop or the end of recording has been asked for, the loop only waits for the test
        // to end.
        if (asked) {
            continue;
        }
        if (shouldEnd()) {
            runner.requestStop();
            asked = true;
        } else if (recordFor.count() > 0 && Clock::now() - begin >= recordFor) {
            c_.requests.testIdle = true;  // the real-time loop ends after its pass
            asked = true;
        }
    }
    // Joined before the pointer is cleared, and cleared before the local runner is destroyed, so
    // requestStop never reaches a dead runner.
    runner.join();
    {
        std::lock_guard lock(runnerMutex_);
        graphRunner_ = nullptr;
    }
    // The loop above only exits once an outcome is there.
    return *outcome;
}

namespace {

// The graph of a test as the window sets it up before Run Test.
void setUpChart(GraphWindowState& state, GraphType type, const PortStatus& port,
                std::uint16_t stepMa) {
    // Active and selected type both set, and a fresh chart, before setUpGraph prepares the graph
    // for this port and current step.
    state.activeType = type;
    state.selectedType = type;
    state.chart = std::make_unique<LineChart>();
    setUpGraph(state, port, stepMa);
}

}  // namespace

void QualifyRunner::runNoLoad(PlannedCheck& check, const PlanTarget& target) {
    (void)target;
    // Judged on the latest voltage against the window for the active profile's family, subtype and
    // requested voltage, with no load asked for.
    const PortStatus& port = c_.port;
    VoltageWindowInput in;
    in.family = port.activeFamily.load();
    in.subtype = port.activeSubtype.load();
    in.requestedMv = port.requestedMv.load();
    in.currentMa = 0;
    in.measuredLoadMa = port.internalLoadMa.load();
    in.currentLimitMa = port.currentLimitMa.load();
    in.estimateUpstreamVbus = c_.settings.estimateUpstreamVbus.load() != 0;
    judgeNoLoad(check, port.voltage.load(), profileVoltageWindow(in));
}

void QualifyRunner::runSweep(PlannedCheck& check, const PlanTarget& target) {
    const SweepParameters p = sweepParameters(target.loadMa, options_);
    // The sweep reads its step from the settings; run() puts the user's values back at the end.
    c_.settings.currentStepMa = p.stepMa;
    c_.settings.timeStepMs = p.stepTimeMs;
    GraphWindowState state;
    setUpChart(state, GraphType::VoltageVsCurrent, c_.port, p.stepMa);
    // The sweep's top: the profile's current at this voltage, or the tester's limit if lower.
    state.currentLimitMa = target.loadMa;
    CheckRecorder recorder;
    const TestOutcome outcome = runGraphTest(state, recorder, std::chrono::milliseconds(0));
    // A stopped test leaves the check Pending, which runTarget reads as the run having ended
    // inside it.
    if (outcome.end == TestEnd::Stopped || shouldEnd()) {
        return;
    }
    judgeSweep(check, recorder.steps(), outcome.end, target.loadMa);
    // The runner asked for 0 at the test's Slow speed; ask again at this run's speed.
    c_.requests.requestLoad(0, c_.port);
    settle(0);
}

void QualifyRunner::runStepResponse(PlannedCheck& check, const PlanTarget& target) {
    GraphWindowState state;
    setUpChart(state, GraphType::StepResponse, c_.port, c_.settings.currentStepMa.load());
    // The step goes from 0 to half the target's load: a 3000 mA target steps to 1500 mA.
    const auto finalMa = static_cast<std::uint16_t>(target.loadMa / 2);
    state.stepInitialMa = 0;
    state.stepFinalMa = finalMa;
    CheckRecorder recorder;
    const TestOutcome outcome = runGraphTest(state, recorder, std::chrono::milliseconds(0));
    if (outcome.end == TestEnd::Stopped || shouldEnd()) {
        return;
    }
    std::vector<StepRow> rows;
    {
        // The plotted samples are shared with the test thread, so they are read under
        // samplesMutex; rows use the final current the test actually recorded.
        std::lock_guard lock(state.samplesMutex);
        const bool estimate = c_.settings.estimateUpstreamVbus.load() != 0;
        rows = stepRows(state.sweep.plotted, state.lastStepFinalMa.load(),
                        stepResponseWindow(c_.port, state.lastStepFinalMa.load(), estimate));
    }
    judgeStepResponse(check, rows, outcome.end, finalMa);
    // The capture ends with the load switched back to 0.
    c_.requests.requestLoad(0, c_.port);
    settle(0);
}

void QualifyRunner::runRipple(PlannedCheck& check, const PlanTarget& target) {
    // Ripple is recorded at half the target's load, e.g. 1500 mA for 3000 mA, once the load has
    // settled there.
    const auto halfMa = static_cast<std::uint16_t>(target.loadMa / 2);
    c_.requests.requestLoad(halfMa, c_.port);
    // A load that never settles fails the check, with the reason telling a vanished source apart
    // from a load that fell short.
    if (!settle(halfMa)) {
        if (shouldEnd()) {
            return;
        }
        check.verdict = Verdict::Fail;
        check.limit = formatText("%dmV", options_.rippleLimitMv);
        check.reason = c_.port.attachedAndReady.load() == 0
                           ? formatText("the source went away on the way to %dmA", int{halfMa})
                           : formatText("the load did not reach %dmA", int{halfMa});
        c_.requests.requestLoad(0, c_.port);
        return;
    }
    GraphWindowState state;
    setUpChart(state, GraphType::RealTimeVoltage, c_.port, c_.settings.currentStepMa.load());
    CheckRecorder recorder;
    const TestOutcome outcome =
        runGraphTest(state, recorder, std::chrono::seconds(options_.rippleSeconds));
    // Load off before judging, also when the run is ending.
    c_.requests.requestLoad(0, c_.port);
    if (outcome.end == TestEnd::Stopped || shouldEnd()) {
        return;
    }
    if (outcome.end == TestEnd::Detached) {
        check.verdict = Verdict::Fail;
        check.limit = formatText("%dmV", options_.rippleLimitMv);
        check.reason = formatText("the source went away at %dmA", int{halfMa});
        return;
    }
    judgeRipple(check, recorder.readings(), options_.rippleLimitMv, halfMa);
    // The settling result is not used here; the next target waits for the source again.
    settle(0);
}

// Best effort: the result is not checked, since the following select confirms the position it
// needs.
void QualifyRunner::selectFirstProfile() {
    c_.port.profileChanged = 0;
    c_.requests.requestProfile(0);
    waitFor(
        [&] {
            return !c_.requests.profileSelectionPending.load() &&
                   c_.port.profileChanged.load() != 0 && c_.port.activeIndex.load() == 0;
        },
        kSelectTimeout);
}

// Without the tester link nothing can be asked, and deviceLeftSafe keeps its reset value.
void QualifyRunner::leaveSafe() {
    if (c_.tester.linkLost()) {
        return;
    }
    // Load off first, then the first profile (5 V); both confirmed by the tester's readings.
    c_.requests.requestLoad(0, c_.port);
    // The stop flag is cleared during these waits and put back afterwards; these waits end on a
    // lost link or their timeout, not on a stop.
    const bool wasStopped = stop_.exchange(false);
    const auto wait = [&](const std::function<bool()>& condition) {
        const auto deadline = Clock::now() + kSelectTimeout;
        while (!condition() && !c_.tester.linkLost() && Clock::now() < deadline) {
            std::this_thread::sleep_for(kPoll);
        }
        return condition();
    };
    bool safe = wait([&] { return !c_.requests.loadChangePending.load(); });
    // A detached source cannot change profile, so only the load request is judged then.
    if (c_.port.attachedAndReady.load() != 0) {
        if (c_.port.activeIndex.load() != 0) {
            c_.requests.requestProfile(0);
        }
        safe = wait([&] {
                   return !c_.requests.profileSelectionPending.load() &&
                          c_.port.activeIndex.load() == 0;
               }) &&
               safe;
        // The readings must show the load at or below kSettledLoadMa, confirming it is really off.
        safe = wait([&] { return c_.port.internalLoadMa.load() <= kSettledLoadMa; }) && safe;
    }
    result_.deviceLeftSafe = safe;
    stop_ = wasStopped;
}

}  // namespace wattline::qualify
