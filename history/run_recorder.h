// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "history/run_record.h"

namespace wattline::history {

// Stores runs on a thread of its own, one after the other, so that a slow or unreachable
// database never holds up the window that finished the run. Each run is stored in its own
// transaction, opening the store anew: a server that was down is used again from the next run.
class RunRecorder {
public:
    // Called on the recorder's thread once a run is stored (its id) or was not (the reason).
    struct Outcome {
        std::function<void(std::int64_t id)> stored;
        std::function<void(const std::string& reason)> failed;
    };

    RunRecorder();
    // Stores what is still queued, then ends its thread.
    ~RunRecorder();
    RunRecorder(const RunRecorder&) = delete;
    RunRecorder& operator=(const RunRecorder&) = delete;

    // Queues the run for `location` (a server URL or an SQLite file; empty: the default file).
    void submit(std::string location, Run run, Outcome outcome);
    // Waits until every run submitted so far has been stored or has failed.
    void waitIdle();

private:
    struct Job {
        std::string location;
        Run run;
        Outcome outcome;
    };
    void work();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    bool busy_ = false;
    bool ending_ = false;
    std::thread thread_;  //!< last: started when the rest is ready
};

}  // namespace wattline::history
