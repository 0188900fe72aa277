// SPDX-License-Identifier: GPL-3.0-or-later
#include "tester/frame.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "tester/frame_receiver.h"

using namespace wattline;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Copies the span, because the receiver's payload span is not kept after the callback.
Bytes toBytes(std::span<const std::uint8_t> span) {
    return Bytes(span.begin(), span.end());
}

// A well-formed frame XORs to zero over all its bytes, because the checksum is the XOR of every
// other byte.
std::uint8_t xorAll(std::span<const std::uint8_t> bytes) {
    return std::accumulate(
        bytes.begin(), bytes.end(), std::uint8_t{0},
        [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a ^ b); });
}

}  // namespace

// Worked SetLoad 1000 case: 1000 is 0x03E8, sent low byte first as E8 03. LEN 0x03 counts the
// command and two data bytes. The checksum 02^03^10^E8^03^03 comes to F9.
TEST(FrameBuilderTest, BuildsRequestFramesByteForByte) {
    struct Case {
        const char* name;
        FrameBuilder builder;
        Bytes expected;
    };
    Case cases[] = {
        {"Identify", FrameBuilder(0x01), {0x02, 0x01, 0x01, 0x01, 0x03}},
        {"GetPortStatus", FrameBuilder(0x0A), {0x02, 0x01, 0x0A, 0x0A, 0x03}},
        {"SetTraceMode on",
         std::move(FrameBuilder(0xE7).u8(1)),
         {0x02, 0x02, 0xE7, 0x01, 0xE5, 0x03}},
        {"SetLoad 1000 mA",
         std::move(FrameBuilder(0x10).u16(1000)),
         {0x02, 0x03, 0x10, 0xE8, 0x03, 0xF9, 0x03}},
        {"SetLoad 1500 mA",
         std::move(FrameBuilder(0x10).u16(1500)),
         {0x02, 0x03, 0x10, 0xDC, 0x05, 0xCB, 0x03}},
    };
    for (Case& c : cases) {
        const auto frame = toBytes(c.builder.finish());
        EXPECT_EQ(frame, c.expected) << c.name;
        // Checks the XOR rule on every frame, independently of the expected bytes.
        EXPECT_EQ(xorAll(frame), 0) << c.name;
    }
}

// The command byte plus 254 zeros makes 255 payload bytes, the most one LEN byte can count.
TEST(FrameBuilderTest, RefusesMoreThan255PayloadBytes) {
    FrameBuilder full(0x16);
    full.zeros(254);
    EXPECT_TRUE(full.ok());
    EXPECT_EQ(full.finish().size(), kMaxFrameSize);

    FrameBuilder over(0x16);
    // With 255 zeros the payload is 256 bytes, so the builder turns not-ok and finish returns an
    // empty span rather than a truncated frame.
    over.zeros(255);
    EXPECT_FALSE(over.ok());
    EXPECT_TRUE(over.finish().empty());
}

// Runs every payload length from 0 to kMaxPayload so that any block-stride optimisation in
// frameChecksum is checked against its tail handling.
TEST(FrameChecksumTest, BlockwiseAgreesWithBytewiseForEveryLength) {
    for (std::size_t payload = 0; payload <= kMaxPayload; ++payload) {
        Bytes frame(payload + kFrameOverhead);
        frame[0] = kFrameStart;
        frame[1] = static_cast<std::uint8_t>(payload);
        for (std::size_t i = 0; i < payload; ++i) {
            frame[2 + i] = static_cast<std::uint8_t>(i * 37 + payload);
        }
        // The checksum slot holds junk, so a checksum that wrongly folded it in would differ from
        // the bytewise result.
        frame[frame.size() - 2] = 0xAA;  // stale value must be ignored
        frame.back() = kFrameEnd;
        const std::uint8_t bytewise = frameChecksumBytewise(frame);
        ASSERT_EQ(frameChecksum(frame), bytewise) << "payload " << payload;
        frame[frame.size() - 2] = bytewise;
        ASSERT_EQ(xorAll(frame), 0) << "payload " << payload;
    }
}

// ---- Receive parser ----

class FrameReceiverTest : public ::testing::Test {
protected:
    // Collects each delivered payload, command byte first, into frames.
    void push(const Bytes& bytes) {
        receiver.push(bytes, [this](std::span<const std::uint8_t> payload) {
            frames.push_back(toBytes(payload));
        });
    }

    FrameReceiver receiver;
    std::vector<Bytes> frames;
};

// The receiver asks for 1 byte while hunting the start, 1 for LEN, then LEN + 2: LEN 3 gives 3
// payload bytes plus checksum and end, which is 5.
TEST_F(FrameReceiverTest, AssemblesAFrameAndAsksForExactlyTheRest) {
    EXPECT_EQ(receiver.bytesExpected(), 1);
    push({0x02});
    EXPECT_EQ(receiver.bytesExpected(), 1);
    push({0x03});  // LEN
    EXPECT_EQ(receiver.bytesExpected(), 5);
    push({0x0C, 0x01, 0x02, 0x0F, 0x03});
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0], (Bytes{0x0C, 0x01, 0x02}));
    EXPECT_EQ(receiver.bytesExpected(), 1);
    EXPECT_EQ(receiver.framesReceived(), 1U);
}

TEST_F(FrameReceiverTest, SkipsStrayBytesAndDropsAFrameWithAWrongEndByte) {
    push({0xFF, 0x00, 0x03, 0x41});  // noise before any start byte
    EXPECT_TRUE(frames.empty());
    // A wrong end byte drops the frame and resets the receiver to hunting for a start.
    push({0x02, 0x01, 0x01, 0x01, 0x04});  // end byte 0x04: dropped
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(receiver.payloadLength(), 0);
    push({0x02, 0x01, 0x01, 0x01, 0x03});
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0], Bytes{0x01});
    EXPECT_EQ(receiver.framesReceived(), 1U);
}

// 0x77 is not the right checksum, yet the frame is still delivered.
TEST_F(FrameReceiverTest, ChecksumIsNotVerified) {
    push({0x02, 0x01, 0x01, 0x77, 0x03});
    EXPECT_EQ(frames.size(), 1U);
}

// LEN 255 asks for 257 bytes. A capped 256-byte read supplies the payload and checksum, and the
// last byte completes the frame.
TEST_F(FrameReceiverTest, Len255CompletesThroughA256ByteReadCap) {
    push({0x02, 0xFF});
    EXPECT_EQ(receiver.bytesExpected(), 257);
    Bytes body(256, 0x55);
    body[0] = 0x24;
    push(body);  // a link read is capped at 256 bytes
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(receiver.bytesExpected(), 1);
    push({0x03});
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].size(), 255U);
}

TEST_F(FrameReceiverTest, EmptyReadEndsAPartFrameWithItsNextByte) {
    push({0x02, 0x05, 0x0C, 0x01});
    // An empty read cuts the partial frame short, so the receiver waits for only its end byte.
    receiver.pushEmptyRead();
    EXPECT_EQ(receiver.bytesExpected(), 1);
    // Because this byte matched the end, the cut-off frame was delivered, which is why the next
    // frame is frames[1].
    push({0x03});  // taken as the end byte of the cut-off frame
    EXPECT_EQ(receiver.bytesExpected(), 1);
    push({0x02, 0x01, 0x0A, 0x0A, 0x03});
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames[1], Bytes{0x0A});
}

TEST_F(FrameReceiverTest, SeveralFramesInOneChunkAreAllDelivered) {
    push({0x02, 0x01, 0x20, 0x20, 0x03, 0x02, 0x01, 0x21, 0x21, 0x03});
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames[0], Bytes{0x20});
    EXPECT_EQ(frames[1], Bytes{0x21});
}

// A fixed seed keeps the garbage the same on every run. After each chunk the request must stay
// between 1 and 257 bytes.
TEST_F(FrameReceiverTest, RandomGarbageNeverOverrunsOrStalls) {
    std::uint32_t state = 12345;
    Bytes chunk;
    for (int round = 0; round < 20000; ++round) {
        chunk.clear();
        // Chunks range from 0 to 299 bytes, so some exceed the 256-byte read cap.
        const std::size_t size = (state >> 8) % 300;
        for (std::size_t i = 0; i < size; ++i) {
            state = state * 1664525U + 1013904223U;
            chunk.push_back(static_cast<std::uint8_t>(state >> 24));
        }
        push(chunk);
        if (round % 7 == 0) {
            receiver.pushEmptyRead();
        }
        ASSERT_GE(receiver.bytesExpected(), 1);
        ASSERT_LE(receiver.bytesExpected(), 257);
    }
    // Afterwards a clean frame still gets through once any half frame has run out.
    push(Bytes(300, 0x00));
    // Drops whatever the garbage happened to deliver, so only the clean frame is counted.
    frames.clear();
    push({0x02, 0x01, 0x01, 0x01, 0x03});
    ASSERT_EQ(frames.size(), 1U);
}
