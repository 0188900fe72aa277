// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <thread>

#include "common/event_log.h"
#include "config/test_settings.h"
#include "graphs/graph_test_view.h"
#include "graphs/graph_window_state.h"
#include "monitor/port_status.h"
#include "tester/tester_connection.h"

namespace wattline {

// Everything a graph test shares with the rest of the program.
struct GraphContext {
    TesterConnection& tester;
    PortStatus& port;
    MonitorRequests& requests;
    PortEvents& events;
    TestSettings& settings;
    EventLog& log;
    GraphWindowState& state;
};

inline constexpr const char* kProfileChangedMessage =
    "The Voltage Vs. Current test was stopped because a change in the selected power profile was "
    "detected. This can happen if the voltage from the device under test drops too low.";
inline constexpr const char* kTestStoppedTitle = "Test stopped";

// The graph tests' thread: one run of the active graph type's test at a time. The thread saves
// the load change speed and runs the load at the Slow speed meanwhile, runs the test, releases
// the load after a sweep, puts the idle flags back and tells the view last.
class GraphTestRunner {
public:
    GraphTestRunner(GraphContext context, GraphTestView& view);
    // Ends a running test and waits for its thread.
    ~GraphTestRunner();
    GraphTestRunner(const GraphTestRunner&) = delete;
    GraphTestRunner& operator=(const GraphTestRunner&) = delete;

    // Starts the test of the state's active type (its chart must exist). Refused (false) while
    // the thread of an earlier run has not been joined.
    bool start();
    // A thread was started and is not joined yet.
    bool started() const { return thread_.joinable(); }
    // The started thread has done its work (joining it is immediate).
    bool finished() const { return finished_.load(); }
    // The Stop button: the idle flags up and the stop signal; the thread ends at its next wait.
    void requestStop();
    void join();

private:
    void run();

    GraphContext c_;
    GraphTestView& view_;
    std::atomic<bool> finished_{true};
    // Set by requestStop before the idle flag: a test that sees only the flag still ended by Stop.
    std::atomic<bool> stopRequested_{false};
    std::thread thread_;
};

// The tests themselves, on the calling thread (the runner's, or a test's).
TestOutcome runVoltageCurrentSweep(GraphContext& c, GraphTestView& view);
TestOutcome runRealTimeGraph(GraphContext& c, GraphTestView& view);
TestOutcome runStepResponse(GraphContext& c, GraphTestView& view);

// The firmware a step response needs on a model (tenths); nothing for models that have none.
std::optional<std::uint8_t> stepResponseMinimumFirmware(std::uint8_t modelCode);

// The line under the real-time summary that tells real readings from filled-in samples.
std::string readingRateLine(double perSecond);

}  // namespace wattline
