// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/event_log.h"
#include "config/test_settings.h"
#include "graphs/graph_test_runner.h"
#include "monitor/port_status.h"
#include "qualify/qualify_plan.h"
#include "qualify/qualify_view.h"
#include "tester/tester_connection.h"

namespace wattline::qualify {

// What a run shares with the rest of the program: the tester and the monitoring loop's records.
struct QualifyContext {
    TesterConnection& tester;
    PortStatus& port;
    MonitorRequests& requests;
    PortEvents& events;
    TestSettings& settings;
    EventLog& log;
};

class CheckRecorder;

// The local time now in ISO 8601 with its offset, "2026-12-13T11:20:05+01:00".
std::string isoTimeNow();

// Runs a plan on its own thread, check by check, through the graph tests' own runner and on the
// monitoring loop's requests (it sends no power commands itself). Before each profile and at
// every end the load goes back to 0; at the end the source's first profile is selected again.
class QualifyRunner {
public:
    QualifyRunner(QualifyContext context, QualifyView& view);
    // Stops a running plan and waits for its thread.
    ~QualifyRunner();
    QualifyRunner(const QualifyRunner&) = delete;
    QualifyRunner& operator=(const QualifyRunner&) = delete;

    // Refused (false) while an earlier run's thread is not joined.
    bool start(QualifyPlan plan, const QualifyOptions& options);
    bool started() const { return thread_.joinable(); }
    bool finished() const { return finished_.load(); }
    // Ends the run at its next wait: the running test stops, the device is left safe.
    void requestStop();
    void join();

private:
    void run();
    bool shouldEnd();
    bool runTarget(std::size_t target);
    void finishCheck(std::size_t index);
    std::optional<std::string> select(const PlanTarget& target);
    bool settle(std::uint16_t loadMa);
    TestOutcome runGraphTest(GraphWindowState& state, CheckRecorder& recorder,
                             std::chrono::milliseconds recordFor);
    void runNoLoad(PlannedCheck& check, const PlanTarget& target);
    void runSweep(PlannedCheck& check, const PlanTarget& target);
    void runStepResponse(PlannedCheck& check, const PlanTarget& target);
    void runRipple(PlannedCheck& check, const PlanTarget& target);
    void selectFirstProfile();
    void leaveSafe();
    void reportProgress();
    // Polls until the condition holds; false on time-out or when the run must end.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
    void pollFast();

    QualifyContext c_;
    QualifyView& view_;
    QualifyResult result_;
    QualifyOptions options_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{true};
    std::mutex runnerMutex_;  //!< Guards graphRunner_ (Stop reaches the running test through it).
    GraphTestRunner* graphRunner_ = nullptr;
    std::thread thread_;
};

}  // namespace wattline::qualify
