// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace wattline {

// Reassembles frames from the bytes of completed reads. Only the start byte, LEN and the end byte
// decide whether a frame is taken; the checksum is not verified (the tester's own rule).
//
// The owner asks each read for exactly bytesExpected() bytes, so a read never runs past the end of
// the frame being received. push() still accepts any chunking, so tests, fuzzers and the
// simulator can feed it arbitrary byte streams.
class FrameReceiver {
public:
    using FrameHandler = std::function<void(std::span<const std::uint8_t> payload)>;

    // Processes the bytes of one read; calls onFrame with the payload (code and data) of every
    // frame that completes, in order.
    void push(std::span<const std::uint8_t> bytes, const FrameHandler& onFrame);

    // A read that completed with no data (the link's silence time-out). A partly received frame
    // then ends with its next byte, which must be the end byte: this resynchronises after a
    // tester that stopped in the middle of a frame.
    void pushEmptyRead();

    // Forgets a partly received frame (a new link starts at a frame boundary).
    void reset() {
        position_ = 0;
        bytesExpected_ = 1;
        payloadLength_ = 0;
    }

    std::uint16_t bytesExpected() const { return bytesExpected_; }
    std::uint32_t framesReceived() const { return framesReceived_; }
    // Payload length of the last complete frame (0 after a dropped frame or a stray byte).
    std::uint16_t payloadLength() const { return payloadLength_; }

private:
    static constexpr std::size_t kAssemblySize = 4096;

    std::array<std::uint8_t, kAssemblySize> assembly_{};
    std::uint16_t position_ = 0;
    std::uint16_t bytesExpected_ = 1;
    std::uint16_t payloadLength_ = 0;
    std::uint32_t framesReceived_ = 0;
};

}  // namespace wattline
