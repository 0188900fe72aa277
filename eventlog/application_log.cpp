// SPDX-License-Identifier: GPL-3.0-or-later
#include "eventlog/application_log.h"

#include "eventlog/log_types.h"

namespace wattline {

ApplicationLog::ApplicationLog(Logger::Clock clock) : logger_(std::move(clock)) {}

// The entry is in the logger before the listener hears Added.
void ApplicationLog::log(std::string_view utf8Text, std::int32_t type) {
    logger_.add(utf8Text, type);
    notify(Change::Added);
}

void ApplicationLog::log(std::u16string_view text, std::int32_t type) {
    logger_.add(text, type);
    notify(Change::Added);
}

// The listener hears Cleared before the header line's Added, so a view empties first and then
// shows the header.
void ApplicationLog::clearLog() {
    logger_.clear();
    notify(Change::Cleared);
    log(logHeaderLine(), static_cast<std::int32_t>(LogType::Information));
}

void ApplicationLog::setListener(Listener listener) {
    // The listener is wrapped outside the lock. An empty function becomes nullptr, which notify
    // treats as having no listener.
    auto shared = listener ? std::make_shared<const Listener>(std::move(listener)) : nullptr;
    std::lock_guard lock(listenerMutex_);
    listener_ = std::move(shared);
}

void ApplicationLog::notify(Change change) {
    std::shared_ptr<const Listener> listener;
    {
        std::lock_guard lock(listenerMutex_);
        // Copying the shared pointer keeps a listener alive until its call returns, even if
        // setListener replaces it meanwhile.
        listener = listener_;
    }
    // Called without the lock so that a listener may log or replace itself.
    if (listener) {
        (*listener)(change);
    }
}

}  // namespace wattline
