// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace wattline {

// The one clock that PD trace lines and the real-time graph's readings are stamped with, so that
// a message and the VBUS readings around it can be put on one time line. Monotonic, counted in
// microseconds from its zero: the start of a trace or of a real-time graph run, whichever came
// first, kept for as long as either runs (a trace started beside a running graph counts on the
// graph's time, or its messages would be marked where they did not happen). Shared by the
// threads that stamp (link worker, test thread); lock-free.
class SessionClock {
public:
    using Clock = std::chrono::steady_clock;

    // The process's clock, which the tracer and the graph share.
    static SessionClock& shared() {
        static SessionClock clock;
        return clock;
    }

    // A trace starts: its start becomes the zero, unless a trace or a graph run is already
    // running (which keeps its own). Each startTracing() is ended by one stopTracing().
    void startTracing(Clock::time_point at = Clock::now()) {
        if (tracers_.fetch_add(1) == 0 && graphs_.load() == 0) {
            zero_ = at.time_since_epoch().count();
        }
    }
    void stopTracing() { leave(tracers_); }
    bool tracing() const { return tracers_.load() > 0; }

    // A real-time graph run starts: its start becomes the zero, unless a trace or another run is
    // running. Each startGraph() is ended by one stopGraph().
    void startGraph(Clock::time_point at = Clock::now()) {
        if (graphs_.fetch_add(1) == 0 && !tracing()) {
            zero_ = at.time_since_epoch().count();
        }
    }
    void stopGraph() { leave(graphs_); }

    std::int64_t microseconds(Clock::time_point at) const {
        const Clock::duration since = at.time_since_epoch() - Clock::duration(zero_.load());
        return std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    }
    std::int64_t now() const { return microseconds(Clock::now()); }

private:
    // An unmatched stop leaves the count at zero rather than below it.
    static void leave(std::atomic<int>& count) {
        int running = count.load();
        while (running > 0 && !count.compare_exchange_weak(running, running - 1)) {
        }
    }

    std::atomic<Clock::rep> zero_{Clock::now().time_since_epoch().count()};
    std::atomic<int> tracers_{0};
    std::atomic<int> graphs_{0};
};

}  // namespace wattline
