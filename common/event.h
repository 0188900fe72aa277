// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace wattline {

// A signal that threads can wait on, in the two classic flavours:
//  - manual reset: stays signalled until reset(); every waiter passes;
//  - auto reset: one successful wait consumes the signal.
class Event {
public:
    enum class Mode { ManualReset, AutoReset };

    explicit Event(Mode mode, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event();

    void set();
    void reset();
    bool isSet() const;

    // Waits until the event is signalled or the time-out passes. Returns true when signalled
    // (an auto-reset event is consumed by that).
    bool wait(std::chrono::milliseconds timeout);
    void wait();

private:
    friend std::optional<std::size_t> waitForAny(std::span<Event* const>,
                                                 std::optional<std::chrono::milliseconds>);
    struct Waiter;

    // Consumes the signal (auto reset) and returns true when the event is set. Caller holds mutex_.
    bool tryTakeLocked();
    void addWaiter(Waiter* waiter);
    void removeWaiter(Waiter* waiter);

    const Mode mode_;
    mutable std::mutex mutex_;  //!< Protects signalled_ and waiters_.
    std::condition_variable changed_;
    bool signalled_;
    std::vector<Waiter*> waiters_;  //!< waitForAny callers sleeping on this event.
};

// Waits for the first of several events. When more than one is signalled, the lowest index wins
// and only that one is consumed. Returns the index, or nothing on time-out (no time-out: waits
// forever).
std::optional<std::size_t> waitForAny(std::span<Event* const> events,
                                      std::optional<std::chrono::milliseconds> timeout);

}  // namespace wattline
