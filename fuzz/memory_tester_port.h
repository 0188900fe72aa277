// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "tester/frame.h"
#include "tester/frame_receiver.h"
#include "tester/serial_port.h"

namespace wattline::fuzz {

// A tester in memory that answers each request from the fuzz input: well-framed replies of any
// code and length, notifications and trace records first, stray bytes, bad end bytes, silence.
// The answers are decided by the input alone, so a finding replays.
class MemoryTesterPort final : public SerialPort {
public:
    MemoryTesterPort(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    Transfer readSome(std::span<std::uint8_t> buffer) override {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        while (n < buffer.size() && !toProgram_.empty()) {
            buffer[n++] = toProgram_.front();
            toProgram_.pop_front();
        }
        return {n, false};
    }

    Transfer writeSome(std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        receiver_.push(bytes, [this](std::span<const std::uint8_t> request) {
            if (!request.empty()) {
                answer(request[0]);
            }
        });
        ready_.notify_all();
        return {bytes.size(), false};
    }

    Readiness wait(bool wantRead, bool wantWrite, std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        const auto ready = [&] { return woken_ || wantWrite || (wantRead && !toProgram_.empty()); };
        if (timeout == std::chrono::milliseconds::max()) {
            ready_.wait(lock, ready);
        } else {
            ready_.wait_for(lock, timeout, ready);
        }
        Readiness r;
        r.woken = woken_;
        woken_ = false;
        r.readable = wantRead && !toProgram_.empty();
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
    std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    bool exhausted() const { return at_ >= size_; }

    void frame(std::uint8_t code, std::size_t length, bool goodEnd) {
        FrameBuilder builder(code);
        for (std::size_t i = 0; i < length; ++i) {
            builder.u8(next());
        }
        auto bytes = builder.finish();
        std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
        if (!goodEnd && !out.empty()) {
            out.back() = static_cast<std::uint8_t>(out.back() ^ (next() | 1));
        }
        toProgram_.insert(toProgram_.end(), out.begin(), out.end());
    }

    // Caller holds mutex_.
    void answer(std::uint8_t requestCode) {
        if (exhausted()) {
            return;  // silence
        }
        const std::uint8_t mode = next() % 6;
        const auto replyCode = [&] { return (next() & 3) != 0 ? requestCode : next(); };
        switch (mode) {
            case 0:
                frame(replyCode(), next() % 70, true);
                break;
            case 1:  // a notification or trace record first
                frame(static_cast<std::uint8_t>(0x20 + next() % 6), next() % 40, true);
                frame(replyCode(), next() % 70, true);
                break;
            case 2:  // noise, then the reply
                for (std::size_t n = next() % 16; n > 0; --n) {
                    toProgram_.push_back(next());
                }
                frame(replyCode(), next() % 70, true);
                break;
            case 3:
                frame(replyCode(), next() % 70, false);
                break;
            case 4:
                break;  // silence
            default:    // several replies at once (multi-frame answers, late replies)
                for (std::size_t n = 1 + next() % 3; n > 0; --n) {
                    frame(replyCode(), next() % 70, true);
                }
                break;
        }
    }

    const std::uint8_t* data_;
    const std::size_t size_;
    std::size_t at_ = 0;  //!< guarded by mutex_

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::uint8_t> toProgram_;
    FrameReceiver receiver_;
    bool woken_ = false;
};

}  // namespace wattline::fuzz
