// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/run_recorder.h"

#include <exception>

#include "history/run_store.h"
#include "history/store_location.h"

namespace wattline::history {

// Runs one worker thread that takes jobs off a deque under a single mutex, stores each in turn and
// reports through the job's callbacks. submit appends and wakes the worker, and waitIdle sleeps
// until the queue is empty and no job is in flight. The destructor sets ending_ and joins, and the
// worker drains the queue before it returns. One condition variable serves every wait, so each
// change notifies all waiters.
RunRecorder::RunRecorder() : thread_([this] { work(); }) {}

RunRecorder::~RunRecorder() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void RunRecorder::submit(std::string location, Run run, Outcome outcome) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(location), std::move(run), std::move(outcome)});
    }
    changed_.notify_all();
}

void RunRecorder::waitIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void RunRecorder::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queue_.empty() || ending_; });
        if (queue_.empty()) {
            return;  // ending, and nothing left to store
        }
        Job job = std::move(queue_.front());
        queue_.pop_front();
        // Set before unlocking, so a waitIdle that sees an empty queue still waits for the job
        // being stored.
        busy_ = true;
        // Storing and the callbacks run without the mutex, so submit is not held up by a slow
        // database.
        lock.unlock();
        std::int64_t id = 0;
        bool stored = false;
        std::string reason;
        try {
            const std::string location =
                job.location.empty() ? defaultStoreLocation() : job.location;
            checkStoreLocation(location);
            id = openRunStore(location)->store(job.run);
            stored = true;
        } catch (const std::exception& error) {
            reason = error.what();
        }
        if (stored) {
            if (job.outcome.stored) {
                job.outcome.stored(id);
            }
        } else if (job.outcome.failed) {
            job.outcome.failed(reason);
        }
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace wattline::history
