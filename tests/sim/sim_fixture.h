// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/tester_ports.h"
#include "sim/simulated_tester.h"
#include "tester/tester_connection.h"

namespace wattline::testing {

using namespace std::chrono_literals;

// Exact readings unless a test asks for noise.
inline sim::SimulatedTesterOptions quietOptions() {
    sim::SimulatedTesterOptions options;
    options.noiseMv = 0;
    return options;
}

// A simulated tester on its pty and the program's own TesterConnection to it.
class SimFixture : public ::testing::Test {
protected:
    // The link worker calls into the records below until the connection is gone.
    ~SimFixture() override {
        // Members are destroyed in reverse order of declaration, so the private mutex, condition
        // variable and vectors would go before connection; resetting connection first stops its
        // use of them while they still exist, and sim follows, ahead of opener and clock.
        connection.reset();
        sim.reset();
    }

    // If the start fails, the test is marked failed and this helper returns before opener and
    // connection exist; otherwise the opener points the program's own connection at the
    // simulator's slave pty.
    void startSim(sim::SimulatedTesterOptions options = quietOptions()) {
        std::string error;
        sim = sim::SimulatedTester::start(std::move(options), error);
        ASSERT_TRUE(sim) << error;
        opener = std::make_unique<platform::PathPortOpener>(sim->slavePath());
        connection = std::make_unique<TesterConnection>(*opener);
    }

    void connectOrFail() {
        // The status callback runs on the link worker: it appends under the lock and notifies only
        // after releasing it, so a woken waiter finds the vector settled; on a failed connect the
        // message comes from lastError.
        ASSERT_TRUE(connection->connect(sim->options().serial, [this](int code) {
            {
                std::lock_guard lock(mutex_);
                statusCodes_.push_back(code);
            }
            changed_.notify_all();
        })) << connection->lastError();
    }

    void startAndConnect(sim::SimulatedTesterOptions options = quietOptions()) {
        startSim(std::move(options));
        connectOrFail();
    }

    std::vector<int> statusCodes() const {
        std::lock_guard lock(mutex_);
        return statusCodes_;
    }

    void clearStatusCodes() {
        std::lock_guard lock(mutex_);
        statusCodes_.clear();
    }

    // Waits until the status callback has delivered the given codes (in order, nothing else).
    bool waitForStatusCodes(const std::vector<int>& expected,
                            std::chrono::milliseconds wait = 2000ms) {
        // True only once the count has reached the expected size and the whole vector is equal: a
        // third code landing before the check also fails. Codes accumulate, so tests either clear
        // them first or list the whole history, e.g. {2, 1} after an unplug and replug. Returns
        // false when the wait runs out.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, wait, [&] {
            return statusCodes_.size() >= expected.size();
        }) && statusCodes_ == expected;
    }

    TraceRecord::value_type traceByte(std::size_t record, std::size_t at) const {
        std::lock_guard lock(mutex_);
        // at() throws std::out_of_range for a record or byte that has not arrived, instead of
        // reading past the vector.
        return records_.at(record).at(at);
    }

    TesterConnection::TraceSink traceSink() {
        // The sink is handed to setTraceMode and runs on the link worker; it captures this, so the
        // fixture must outlive the connection's use of it.
        return [this](const TraceRecord& record) {
            {
                std::lock_guard lock(mutex_);
                records_.push_back(record);
            }
            changed_.notify_all();
        };
    }

    std::vector<TraceRecord> waitForRecords(std::size_t count,
                                            std::chrono::milliseconds wait = 2000ms) {
        std::unique_lock lock(mutex_);
        // Returns whatever has arrived once the count is reached or the wait ends, so callers
        // check the size themselves; records stay until takeRecords.
        changed_.wait_for(lock, wait, [&] { return records_.size() >= count; });
        return records_;
    }

    std::vector<TraceRecord> takeRecords() {
        std::lock_guard lock(mutex_);
        std::vector<TraceRecord> out;
        // Swapping with an empty vector hands back every record and leaves none, so the next wait
        // counts from zero.
        out.swap(records_);
        return out;
    }

    sim::ManualClock clock;  //!< for options.clock = clock.function(); outlives sim
    std::unique_ptr<sim::SimulatedTester> sim;
    std::unique_ptr<platform::PathPortOpener> opener;
    std::unique_ptr<TesterConnection> connection;

private:
    mutable std::mutex mutex_;  //!< Guards statusCodes_ and records_ (written on the link worker).
    // One condition variable serves both vectors; each waiter rechecks its own predicate when
    // woken.
    std::condition_variable changed_;
    std::vector<int> statusCodes_;
    std::vector<TraceRecord> records_;
};

inline std::uint16_t headerOf(const TraceRecord& record) {
    // Little-endian: bytes A1 61 give 0x61A1. The record needs at least two bytes, since
    // operator[] is unchecked.
    return static_cast<std::uint16_t>(record[0] | (record[1] << 8));
}

}  // namespace wattline::testing
