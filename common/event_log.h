// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace wattline {

// Entry types of the event log.
enum class LogType : int {
    Information = 0,
    Loopback = 1,
    Benchmark = 2,
    Error = 3,
    Diagnostics = 4,
    FileOperation = 5,
    Results = 6,
    MinorError = 7,
    Pass = 8,
};

// Where logic writes its event-log lines; the application's log store implements it.
// Any thread may call add().
class EventLog {
public:
    EventLog() = default;
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;
    virtual ~EventLog() = default;
    virtual void add(const std::string& text, LogType type) = 0;
};

}  // namespace wattline
