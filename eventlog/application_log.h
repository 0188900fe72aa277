// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/event_log.h"
#include "eventlog/logger.h"

namespace wattline {

// The program's event log: the Logger that every part writes to, plus a notification that lets
// the log view follow. Log and clearLog may be called from any thread; the listener runs on the
// calling thread, so a view forwards it to its own thread (a queued signal) and there calls
// LogScrollModel::logged or cleared and repaints.
class ApplicationLog final : public EventLog {
public:
    enum class Change { Added, Cleared };
    using Listener = std::function<void(Change)>;

    explicit ApplicationLog(Logger::Clock clock = {});

    Logger& logger() { return logger_; }
    const Logger& logger() const { return logger_; }

    void log(std::string_view utf8Text, std::int32_t type);
    void log(std::u16string_view text, std::int32_t type);
    void add(const std::string& text, LogType type) override {
        log(std::string_view(text), static_cast<std::int32_t>(type));
    }

    // Empties the log and writes the header line ("Brindell Voltaris V1.1 1024", type 0), as at
    // start-up and on Clear Log.
    void clearLog();

    // Replaces the listener; an empty function removes it.
    void setListener(Listener listener);

private:
    void notify(Change change);

    Logger logger_;
    std::mutex listenerMutex_;  // guards listener_ (the pointer, not the call)
    std::shared_ptr<const Listener> listener_;
};

}  // namespace wattline
