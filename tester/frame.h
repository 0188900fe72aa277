// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace wattline {

// Frame on the wire, both directions: 02 LEN payload[LEN] checksum 03, little-endian fields.
// The checksum makes the XOR over the whole frame zero.
inline constexpr std::uint8_t kFrameStart = 0x02;
inline constexpr std::uint8_t kFrameEnd = 0x03;
inline constexpr std::size_t kMaxPayload = 255;
inline constexpr std::size_t kFrameOverhead = 4;
inline constexpr std::size_t kMaxFrameSize = kMaxPayload + kFrameOverhead;

// Checksum of a whole frame (start to end byte): the checksum slot is cleared first, then the
// bytes are XORed 32 at a time. Frames shorter than the overhead give 0.
std::uint8_t frameChecksum(std::span<std::uint8_t> frame);

// The same checksum computed one byte at a time, without touching the frame (for checks).
std::uint8_t frameChecksumBytewise(std::span<const std::uint8_t> frame);

// Builds one frame in a fixed buffer: no allocation, so an exchange costs nothing on the heap.
class FrameBuilder {
public:
    explicit FrameBuilder(std::uint8_t code);

    FrameBuilder& u8(std::uint8_t value);
    FrameBuilder& u16(std::uint16_t value);
    FrameBuilder& bytes(std::span<const std::uint8_t> data);
    FrameBuilder& zeros(std::size_t count);

    // False once more than kMaxPayload payload bytes were appended; the frame is then unusable.
    bool ok() const { return !overflow_; }
    std::size_t payloadSize() const { return payloadSize_; }

    // Closes the frame (LEN, checksum, end byte) and returns its bytes; empty when !ok().
    std::span<const std::uint8_t> finish();

private:
    bool reserve(std::size_t count);

    std::array<std::uint8_t, kMaxFrameSize> buffer_{};
    std::size_t payloadSize_ = 0;
    bool overflow_ = false;
};

// Little-endian field access into received payloads; bytes past the end read as zero.
std::uint16_t readU16(std::span<const std::uint8_t> bytes, std::size_t offset);
std::int16_t readS16(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t offset);

}  // namespace wattline
