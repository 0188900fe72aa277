// SPDX-License-Identifier: GPL-3.0-or-later
#include "tester/frame_receiver.h"

#include "tester/frame.h"

namespace wattline {

void FrameReceiver::push(std::span<const std::uint8_t> bytes, const FrameHandler& onFrame) {
    for (const std::uint8_t byte : bytes) {
        // Outside a frame, any byte other than the start byte is dropped on its own.
        if (position_ == 0) {
            if (byte == kFrameStart) {
                assembly_[0] = byte;
                position_ = 1;
            } else {
                payloadLength_ = 0;
            }
            bytesExpected_ = 1;
        } else if (position_ == 1) {
            assembly_[1] = byte;
            position_ = 2;
            payloadLength_ = byte;
            // After LEN come LEN payload bytes, the checksum and the end byte. LEN 3 expects five
            // more bytes, the last of which must be 03.
            bytesExpected_ = static_cast<std::uint16_t>(byte + 2);
        } else {
            assembly_[position_++] = byte;
            if (--bytesExpected_ == 0) {
                // A frame whose last byte is not the end byte is dropped whole, with no search for
                // a start byte inside it.
                const bool complete = byte == kFrameEnd;
                position_ = 0;
                bytesExpected_ = 1;
                if (complete) {
                    ++framesReceived_;
                    if (onFrame) {
                        onFrame(
                            std::span<const std::uint8_t>(assembly_.data() + 2, payloadLength_));
                    }
                } else {
                    payloadLength_ = 0;
                }
            }
        }
    }
}

// position_ is kept, so the first byte of the next read ends the partial frame.
void FrameReceiver::pushEmptyRead() {
    payloadLength_ = 0;
    bytesExpected_ = 1;
}

}  // namespace wattline
