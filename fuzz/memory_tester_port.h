// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "fuzz/scripted_tester.h"
#include "tester/serial_port.h"

namespace wattline::fuzz {

// The scripted tester behind a serial port, for the real link and its worker. A read time-out
// mark is passed over (the port cannot make the link's read wait out its time-out); the device
// going away fails the next read.
class MemoryTesterPort final : public SerialPort {
public:
    MemoryTesterPort(const std::uint8_t* data, std::size_t size) : script_(data, size) {}

    Transfer readSome(std::span<std::uint8_t> buffer) override {
        std::lock_guard lock(mutex_);
        auto& queue = script_.toProgram();
        std::size_t n = 0;
        while (n < buffer.size() && !queue.empty()) {
            if (queue.front() == ScriptedTester::kGone) {
                return {n, true};
            }
            if (queue.front() >= 0) {
                buffer[n++] = static_cast<std::uint8_t>(queue.front());
            }
            queue.pop_front();
        }
        return {n, false};
    }

    Transfer writeSome(std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        script_.take(bytes);
        ready_.notify_all();
        return {bytes.size(), false};
    }

    Readiness wait(bool wantRead, bool wantWrite, std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        const auto& queue = script_.toProgram();
        const auto ready = [&] { return woken_ || wantWrite || (wantRead && !queue.empty()); };
        if (timeout == std::chrono::milliseconds::max()) {
            ready_.wait(lock, ready);
        } else {
            ready_.wait_for(lock, timeout, ready);
        }
        Readiness r;
        r.woken = woken_;
        woken_ = false;
        r.readable = wantRead && !queue.empty();
        r.writable = wantWrite;
        return r;
    }

    void wake() override {
        std::lock_guard lock(mutex_);
        woken_ = true;
        ready_.notify_all();
    }

    std::string description() const override { return "fuzzed tester"; }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    ScriptedTester script_;  //!< guarded by mutex_
    bool woken_ = false;
};

}  // namespace wattline::fuzz
