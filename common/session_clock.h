// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace wattline {

// The one clock that PD trace lines and the real-time graph's readings are stamped with, so that
// a message and the VBUS readings around it can be put on one time line. Monotonic, counted in
// microseconds from its zero: the start of tracing while a trace runs, else the start of the
// graph's run. Shared by the threads that stamp (link worker, test thread); lock-free.
class SessionClock {
public:
    using Clock = std::chrono::steady_clock;

    // The process's clock, which the tracer and the graph share.
    static SessionClock& shared() {
        static SessionClock clock;
        return clock;
    }

    // A trace starts: its start becomes the zero, unless a trace is already running (which
    // keeps its own). Each startTracing() is ended by one stopTracing().
    void startTracing(Clock::time_point at = Clock::now()) {
        if (tracers_.fetch_add(1) == 0) {
            zero_ = at.time_since_epoch().count();
        }
    }
    void stopTracing() {
        int running = tracers_.load();
        while (running > 0 && !tracers_.compare_exchange_weak(running, running - 1)) {
        }
    }
    bool tracing() const { return tracers_.load() > 0; }

    // A graph run starts: without a running trace, its start becomes the zero.
    void startGraph(Clock::time_point at = Clock::now()) {
        if (!tracing()) {
            zero_ = at.time_since_epoch().count();
        }
    }

    std::int64_t microseconds(Clock::time_point at) const {
        const Clock::duration since = at.time_since_epoch() - Clock::duration(zero_.load());
        return std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    }
    std::int64_t now() const { return microseconds(Clock::now()); }

private:
    std::atomic<Clock::rep> zero_{Clock::now().time_since_epoch().count()};
    std::atomic<int> tracers_{0};
};

}  // namespace wattline
