// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/event_log.h"
#include "config/danger.h"
#include "config/test_settings.h"
#include "eventlog/application_log.h"
#include "eventlog/last_saved_name.h"
#include "graphs/graph_window_state.h"
#include "history/run_recorder.h"
#include "monitor/port_status.h"
#include "tester/tester_connection.h"

namespace wattline {
class TesterSelection;
class TesterClaims;
}  // namespace wattline

namespace wattline::ui {

// The process-wide records the window works with; they outlive the window. Wired in one place
// (the entry point), so who owns which thread and lock stays visible there.
struct AppServices {
    TesterConnection& tester;
    PortStatus& port;
    MonitorRequests& requests;
    PortEvents& events;
    TestSettings& settings;
    std::atomic<bool>& testerConnected;
    ApplicationLog& log;
    TesterClaims* claims = nullptr;  //!< null: this copy runs without the instance registry
    std::uint32_t processId = 1;
    // Serial numbers of every attached bridge and announced tester.
    std::function<std::vector<std::string>()> enumerateTesters;
    std::chrono::milliseconds reconnectWait{1000};
    // Risks accepted in this run; shared by every copy of these services, so one per process.
    std::shared_ptr<DangerAcceptances> acceptances = std::make_shared<DangerAcceptances>();
    // The graph window's record: its graph type, parameters and results outlive the window.
    std::shared_ptr<GraphWindowState> graphs = std::make_shared<GraphWindowState>();
    // Stores the graph window's runs in the history, off the window's thread.
    std::shared_ptr<history::RunRecorder> recorder = std::make_shared<history::RunRecorder>();
};

}  // namespace wattline::ui
