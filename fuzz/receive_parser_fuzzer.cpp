// SPDX-License-Identifier: GPL-3.0-or-later
// The receive parser against a small reference model of the frame rules, fed in reads of any
// size (including empty ones, the link's silence time-out).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tester/frame_receiver.h"

namespace {

// The frame rules, written out the plain way: start byte, LEN, LEN payload bytes, one checksum
// byte that nobody checks, end byte. A wrong end byte drops the frame; a stray byte outside a
// frame is skipped.
class ReferenceParser {
public:
    void push(std::uint8_t b, std::vector<std::vector<std::uint8_t>>& frames) {
        if (!inFrame_) {
            if (b == 0x02) {
                inFrame_ = true;
                haveLength_ = false;
                body_.clear();
            }
            expected_ = 1;
            return;
        }
        if (!haveLength_) {
            haveLength_ = true;
            length_ = b;
            expected_ = static_cast<std::size_t>(b) + 2;
            return;
        }
        body_.push_back(b);
        if (--expected_ == 0) {
            if (b == 0x03 && body_.size() >= length_) {
                frames.emplace_back(body_.begin(),
                                    body_.begin() + static_cast<std::ptrdiff_t>(length_));
            }
            inFrame_ = false;
            expected_ = 1;
        }
    }
    // A frame cut short keeps its place but loses its length: whatever byte comes next ends it,
    // as an empty frame when that byte is the end byte.
    void emptyRead() {
        expected_ = 1;
        if (inFrame_ && haveLength_) {
            length_ = 0;
        }
    }
    std::size_t expected() const { return expected_; }

private:
    bool inFrame_ = false;
    bool haveLength_ = false;
    std::size_t length_ = 0;
    std::size_t expected_ = 1;
    std::vector<std::uint8_t> body_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wattline::FrameReceiver receiver;
    ReferenceParser model;
    std::vector<std::vector<std::uint8_t>> got;
    std::vector<std::vector<std::uint8_t>> expected;
    std::size_t at = 0;
    // Each read: one byte gives its length (0 is an empty read), the bytes follow.
    while (at < size) {
        const std::size_t length = data[at++];
        if (length == 0) {
            receiver.pushEmptyRead();
            model.emptyRead();
            // After an empty read the parser waits for one byte, whatever it was in.
            if (receiver.bytesExpected() != 1) {
                std::abort();
            }
            continue;
        }
        const std::size_t take = length < size - at ? length : size - at;
        receiver.push({data + at, take}, [&](std::span<const std::uint8_t> payload) {
            got.emplace_back(payload.begin(), payload.end());
        });
        for (std::size_t i = 0; i < take; ++i) {
            model.push(data[at + i], expected);
        }
        at += take;
        if (got != expected) {
            std::abort();
        }
        // The next read never asks for more than the frame still needs.
        if (receiver.bytesExpected() != model.expected() || receiver.bytesExpected() > 257) {
            std::abort();
        }
    }
    return 0;
}
