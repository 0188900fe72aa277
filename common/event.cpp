// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/event.h"

#include <algorithm>

namespace wattline {

// A waitForAny call sleeping on several events; each of them pokes it when set.
struct Event::Waiter {
    // Shared by one waitForAny call with all the events it waits on; the poked flag keeps a set()
    // from being lost between the waiter's scan and its sleep.
    std::mutex mutex;
    std::condition_variable wake;
    bool poked = false;

    void poke() {
        {
            std::lock_guard lock(mutex);
            poked = true;
        }
        wake.notify_one();
    }
};

Event::Event(Mode mode, bool initiallySet) : mode_(mode), signalled_(initiallySet) {}

Event::~Event() = default;

// Marks the event set and pokes every waitForAny waiter registered on it, then wakes plain
// waiters. A manual-reset event wakes them all, while an auto-reset event wakes one, since only
// one wait can consume the signal.
void Event::set() {
    std::vector<Waiter*> toPoke;
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
        toPoke = waiters_;
        // Poke while holding mutex_: a waiter removes itself under mutex_ before it is destroyed.
        for (Waiter* waiter : toPoke) {
            waiter->poke();
        }
    }
    if (mode_ == Mode::ManualReset) {
        changed_.notify_all();
    } else {
        changed_.notify_one();
    }
}

void Event::reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool Event::isSet() const {
    std::lock_guard lock(mutex_);
    return signalled_;
}

// Called with mutex_ held. Only an auto-reset event is cleared here, so a manual-reset event stays
// set for every waiter.
bool Event::tryTakeLocked() {
    if (!signalled_) {
        return false;
    }
    if (mode_ == Mode::AutoReset) {
        signalled_ = false;
    }
    return true;
}

bool Event::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock, so once it holds, tryTakeLocked returns true and an
    // auto-reset event is consumed.
    if (!changed_.wait_for(lock, timeout, [this] { return signalled_; })) {
        return false;
    }
    return tryTakeLocked();
}

void Event::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return signalled_; });
    tryTakeLocked();
}

void Event::addWaiter(Waiter* waiter) {
    std::lock_guard lock(mutex_);
    waiters_.push_back(waiter);
}

void Event::removeWaiter(Waiter* waiter) {
    std::lock_guard lock(mutex_);
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
}

// Registers one waiter on every event first, then loops. Each round clears poked, scans the events
// in index order, and takes the first one that is set. When none is set, it sleeps until some
// event pokes it or the deadline passes.
std::optional<std::size_t> waitForAny(std::span<Event* const> events,
                                      std::optional<std::chrono::milliseconds> timeout) {
    // The deadline is fixed once, so repeated wake-ups never extend the total wait; with no
    // time-out it is the largest time point.
    const auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout
                                  : std::chrono::steady_clock::time_point::max();
    Event::Waiter waiter;
    for (Event* event : events) {
        event->addWaiter(&waiter);
    }
    std::optional<std::size_t> result;
    while (true) {
        {
            std::lock_guard lock(waiter.mutex);
            // Cleared before the scan: a set() that lands after an event was checked pokes again,
            // so the sleep below returns at once.
            waiter.poked = false;
        }
        for (std::size_t i = 0; i < events.size() && !result; ++i) {
            std::lock_guard lock(events[i]->mutex_);
            if (events[i]->tryTakeLocked()) {
                result = i;
            }
        }
        if (result) {
            break;
        }
        std::unique_lock lock(waiter.mutex);
        if (timeout) {
            if (!waiter.wake.wait_until(lock, deadline, [&] { return waiter.poked; })) {
                break;
            }
        } else {
            waiter.wake.wait(lock, [&] { return waiter.poked; });
        }
    }
    // The waiter is unregistered from every event before it goes out of scope. Because set() pokes
    // while holding the event's mutex_, no poke can reach it afterwards.
    for (Event* event : events) {
        event->removeWaiter(&waiter);
    }
    return result;
}

}  // namespace wattline
