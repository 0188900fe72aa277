// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "tester/frame.h"
#include "tester/frame_receiver.h"
#include "tester/tester_connection.h"

namespace wattline::fuzz {

// A tester whose answers come from the fuzz input: for each request, well-framed replies of any
// code and length, notifications and trace records first, stray bytes, bad end bytes, a frame
// cut short by a read time-out, silence, or the device going away. The answers are decided by
// the input alone, so a finding replays. Not thread-safe: its users lock around it.
class ScriptedTester {
public:
    // What the program receives: bytes, with marks for a read that times out empty and for the
    // device going away.
    static constexpr int kReadTimeout = -1;
    static constexpr int kGone = -2;

    ScriptedTester(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // Bytes the program wrote; each complete request is answered.
    void take(std::span<const std::uint8_t> bytes) {
        receiver_.push(bytes, [this](std::span<const std::uint8_t> request) {
            if (!request.empty()) {
                answer(request[0]);
            }
        });
    }

    std::deque<int>& toProgram() { return toProgram_; }

    // The next input byte (0 once the input is used up), for a driver that takes its own choices
    // from the same input.
    std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    bool exhausted() const { return at_ >= size_; }

    // The InlineTester read: at most wanted bytes, up to the next mark.
    InlineTester::Read read(std::size_t wanted, std::vector<std::uint8_t>& bytes) {
        if (!toProgram_.empty() && toProgram_.front() == kGone) {
            return InlineTester::Read::Gone;
        }
        if (!toProgram_.empty() && toProgram_.front() == kReadTimeout) {
            toProgram_.pop_front();
            return InlineTester::Read::Empty;
        }
        while (bytes.size() < wanted && !toProgram_.empty() && toProgram_.front() >= 0) {
            bytes.push_back(static_cast<std::uint8_t>(toProgram_.front()));
            toProgram_.pop_front();
        }
        return bytes.empty() ? InlineTester::Read::Silence : InlineTester::Read::Bytes;
    }

private:
    void frame(std::uint8_t code, std::size_t length, bool goodEnd, std::size_t keep = ~0U) {
        FrameBuilder builder(code);
        for (std::size_t i = 0; i < length; ++i) {
            builder.u8(next());
        }
        auto bytes = builder.finish();
        std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
        if (!goodEnd && !out.empty()) {
            out.back() = static_cast<std::uint8_t>(out.back() ^ (next() | 1));
        }
        out.resize(std::min(out.size(), keep));
        toProgram_.insert(toProgram_.end(), out.begin(), out.end());
    }

    void answer(std::uint8_t requestCode) {
        if (exhausted()) {
            return;  // silence
        }
        const std::uint8_t mode = next() % 8;
        const auto replyCode = [&] { return (next() & 3) != 0 ? requestCode : next(); };
        const auto notificationCode = [&] { return static_cast<std::uint8_t>(0x20 + next() % 6); };
        switch (mode) {
            case 0:
                frame(replyCode(), next() % 70, true);
                break;
            case 1:  // a notification or trace record first
                frame(notificationCode(), next() % 40, true);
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
            case 5:     // several replies at once (multi-frame answers, late replies)
                for (std::size_t n = 1 + next() % 3; n > 0; --n) {
                    frame(replyCode(), next() % 70, true);
                }
                break;
            case 6: {  // a frame cut short and the line silent for a read time-out, then the reply
                const std::uint8_t code = replyCode();
                const std::size_t length = next() % 70;
                frame(code, length, true, next() % (length + 4));
                toProgram_.push_back(kReadTimeout);
                frame(replyCode(), next() % 70, true);
                break;
            }
            default:  // no reply: a notification alone, or the device goes away
                if (next() == 0x5A) {
                    toProgram_.push_back(kGone);
                } else {
                    frame(notificationCode(), next() % 40, true);
                }
                break;
        }
    }

    const std::uint8_t* data_;
    const std::size_t size_;
    std::size_t at_ = 0;
    std::deque<int> toProgram_;
    FrameReceiver receiver_;
};

// The scripted tester on the calling thread (TesterConnection's inline mode).
class InlineScriptedTester final : public InlineTester {
public:
    InlineScriptedTester(const std::uint8_t* data, std::size_t size) : script_(data, size) {}

    bool write(std::span<const std::uint8_t> frame) override {
        script_.take(frame);
        return true;
    }
    Read read(std::size_t wanted, std::vector<std::uint8_t>& bytes) override {
        return script_.read(wanted, bytes);
    }
    std::string description() const override { return "fuzzed tester"; }

    ScriptedTester& script() { return script_; }

private:
    ScriptedTester script_;
};

}  // namespace wattline::fuzz
