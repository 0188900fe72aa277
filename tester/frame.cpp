// SPDX-License-Identifier: GPL-3.0-or-later
#include "tester/frame.h"

#include <cstring>

namespace wattline {

namespace {
// Bytes per pass in frameChecksum: four 64-bit words.
constexpr std::size_t kChecksumBlock = 32;
}

std::uint8_t frameChecksum(std::span<std::uint8_t> frame) {
    if (frame.size() < kFrameOverhead) {
        return 0;
    }
    frame[frame.size() - 2] = 0;
    std::uint64_t wide = 0;
    std::size_t offset = 0;
    // XOR works bit by bit, so folding the XOR of whole words down to one byte equals XORing every
    // byte, whatever the byte order of the words.
    for (; offset + kChecksumBlock <= frame.size(); offset += kChecksumBlock) {
        std::uint64_t words[kChecksumBlock / sizeof(std::uint64_t)];
        std::memcpy(words, frame.data() + offset, kChecksumBlock);
        for (std::uint64_t word : words) {
            wide ^= word;
        }
    }
    std::uint8_t sum = 0;
    for (int shift = 0; shift < 64; shift += 8) {
        sum ^= static_cast<std::uint8_t>(wide >> shift);
    }
    // Bytes past the last full block are added one at a time.
    for (; offset < frame.size(); ++offset) {
        sum ^= frame[offset];
    }
    return sum;
}

std::uint8_t frameChecksumBytewise(std::span<const std::uint8_t> frame) {
    if (frame.size() < kFrameOverhead) {
        return 0;
    }
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // The checksum slot is skipped rather than cleared, so this matches frameChecksum without
        // writing to the frame.
        if (i != frame.size() - 2) {
            sum ^= frame[i];
        }
    }
    return sum;
}

// Byte 1 stays free for LEN until finish(). The code is the first payload byte and counts toward
// kMaxPayload.
FrameBuilder::FrameBuilder(std::uint8_t code) {
    buffer_[0] = kFrameStart;
    u8(code);
}

bool FrameBuilder::reserve(std::size_t count) {
    // Overflow is sticky: once one append fails, every later one fails too, and finish() returns
    // nothing.
    if (overflow_ || payloadSize_ + count > kMaxPayload) {
        overflow_ = true;
        return false;
    }
    return true;
}

FrameBuilder& FrameBuilder::u8(std::uint8_t value) {
    if (reserve(1)) {
        buffer_[2 + payloadSize_++] = value;
    }
    return *this;
}

FrameBuilder& FrameBuilder::u16(std::uint16_t value) {
    if (reserve(2)) {
        buffer_[2 + payloadSize_++] = static_cast<std::uint8_t>(value & 0xFF);
        buffer_[2 + payloadSize_++] = static_cast<std::uint8_t>(value >> 8);
    }
    return *this;
}

FrameBuilder& FrameBuilder::bytes(std::span<const std::uint8_t> data) {
    if (reserve(data.size()) && !data.empty()) {
        std::memcpy(buffer_.data() + 2 + payloadSize_, data.data(), data.size());
        payloadSize_ += data.size();
    }
    return *this;
}

FrameBuilder& FrameBuilder::zeros(std::size_t count) {
    if (reserve(count)) {
        std::memset(buffer_.data() + 2 + payloadSize_, 0, count);
        payloadSize_ += count;
    }
    return *this;
}

std::span<const std::uint8_t> FrameBuilder::finish() {
    if (overflow_) {
        return {};
    }
    // LEN and the end byte are written before the checksum because it covers them. Code 10 plus
    // u16(500) gives 02 03 10 F4 01 E7 03.
    const std::size_t size = payloadSize_ + kFrameOverhead;
    buffer_[1] = static_cast<std::uint8_t>(payloadSize_);
    buffer_[size - 1] = kFrameEnd;
    std::span<std::uint8_t> frame(buffer_.data(), size);
    frame[size - 2] = frameChecksum(frame);
    return frame;
}

std::uint16_t readU16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // Indices past the end read as zero, so a short payload never reads out of bounds.
    const auto at = [&](std::size_t i) -> unsigned { return i < bytes.size() ? bytes[i] : 0U; };
    return static_cast<std::uint16_t>(at(offset) | (at(offset + 1) << 8));
}

std::int16_t readS16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // Reinterprets the word as two's complement: FF FF gives -1.
    return static_cast<std::int16_t>(readU16(bytes, offset));
}

// Two little-endian halves: 01 02 03 04 gives 0x04030201.
std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(readU16(bytes, offset)) |
           (static_cast<std::uint32_t>(readU16(bytes, offset + 2)) << 16);
}

}  // namespace wattline
