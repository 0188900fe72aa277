// SPDX-License-Identifier: GPL-3.0-or-later
// Request layouts and reply decoding of every tester command, over a real pseudo-terminal.
#include <gtest/gtest.h>

#include "peer_fixture.h"

using namespace std::chrono_literals;
using namespace wattline;
using namespace wattline::testing;

namespace {

// Every test starts already connected through the default script.
class CommandTest : public PeerFixture {
protected:
    void SetUp() override { connectOrFail(); }

    // Runs the command and returns the one request it sent.
    template <typename Command>
    Bytes requestOf(Command command, bool expectOk = true) {
        const std::size_t before = peer.requests().size();
        EXPECT_EQ(command(), expectOk);
        const auto sent = requestsSince(before);
        EXPECT_EQ(sent.size(), 1U);
        return sent.empty() ? Bytes{} : sent[0];
    }

    // The frames are copied into the handler. Requests with any other code are still answered from
    // the fixture's script.
    void answerWith(std::uint8_t code, std::vector<Bytes> frames) {
        peer.setHandler([this, code, frames](const Bytes& r) {
            return r[0] == code ? frames : script.answer(r);
        });
    }
};

}  // namespace

TEST_F(CommandTest, RequestLayouts) {
    const std::uint8_t pd[] = {0xA1, 0xA2, 0xA3};
    struct Case {
        const char* name;
        std::function<bool()> command;
        Bytes request;
    };
    // Multi-byte fields are little-endian: 9000 = 0x2328 gives 28 23, 1500 = 0x05DC gives DC 05,
    // and 2000 = 0x07D0 gives D0 07. In the calibration request, 2026 goes out as 6 and -5 as FB
    // FF. The decoding test below reads 6 back as 2026.
    const Case cases[] = {
        {"SelectProfile", [&] { return connection.selectProfile(3, 9000); }, {0x0D, 3, 0x28, 0x23}},
        {"SetLoad", [&] { return connection.setLoad(1500); }, {0x10, 0xDC, 0x05}},
        {"SetLoadRamped",
         [&] { return connection.setLoadRamped(2000, 12); },
         {0x11, 0xD0, 0x07, 12, 0}},
        {"SetUsbCConnection 5 sent as 1",
         [&] { return connection.setUsbCConnection(5); },
         {0x14, 1}},
        {"SetUsbCConnection 0", [&] { return connection.setUsbCConnection(0); }, {0x14, 0}},
        {"SendPdMessage",
         [&] { return connection.sendPdMessage(0x43, pd); },
         {0x15, 0x03, 0x02, 0xA1, 0xA2, 0xA3}},
        {"WriteCalibration",
         [&] { return connection.writeCalibration(1, 2026, 12, 1000, 990, -5, 7); },
         {0xE3, 1, 6, 12, 0xE8, 0x03, 0xDE, 0x03, 0xFB, 0xFF, 7, 0}},
        {"ResetCalibration", [&] { return connection.resetCalibration(0); }, {0xE5, 0}},
        {"ReadCalibration",
         [&] {
             // The record is discarded, because only the request layout is checked.
             CalibrationRecord r;
             return connection.readCalibration(1, r);
         },
         {0xE4, 1}},
        {"WriteSetting",
         [&] {
             const std::uint8_t v[] = {0x34, 0x12};
             return connection.writeSetting(4, v);
         },
         {0xE0, 4, 0x34, 0x12}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(requestOf(c.command), c.request) << c.name;
    }
}

TEST_F(CommandTest, LongMessagesArePaddedAndRawDataIsCutAt50) {
    // Despite its name, the lambda returns the whole request that was sent.
    const auto sizes = [&](std::size_t rawSize) {
        const Bytes data(rawSize, 0x5A);
        const Bytes sent = requestOf([&] { return connection.sendRawMessage(data); });
        return sent;
    };
    // 60 raw bytes are cut to 50, and 10 zero bytes follow them.
    Bytes sent = sizes(60);
    ASSERT_EQ(sent.size(), 61U);  // LEN 61: code, 50 data bytes, 10 zero bytes
    EXPECT_EQ(sent[50], 0x5A);
    EXPECT_EQ(Bytes(sent.begin() + 51, sent.end()), Bytes(10, 0));
    // 24 bytes go out unpadded (code plus 24). 25 bytes already get the 10 zero bytes (code plus
    // 25 plus 10 = 36).
    EXPECT_EQ(sizes(24).size(), 25U);
    EXPECT_EQ(sizes(25).size(), 36U);

    const Bytes data(25, 0x11);
    // 25 PD bytes give 38: code, two bytes derived from 0x21 (both 0x01), the data and 10 zeros.
    sent = requestOf([&] { return connection.sendPdMessage(0x21, data); });
    ASSERT_EQ(sent.size(), 38U);  // code, type, class, 25 data bytes, 10 zero bytes
    EXPECT_EQ(sent[1], 0x01);
    EXPECT_EQ(sent[2], 0x01);
}

TEST_F(CommandTest, MessageStatusMustBeZero) {
    const std::uint8_t data[] = {1};
    // Only a status byte of zero counts as success, for 0x15 and 0x16 alike. Each answerWith
    // replaces the previous handler.
    answerWith(0x15, {frameOf({0x15, 0x02})});
    EXPECT_FALSE(connection.sendPdMessage(0x01, data));
    answerWith(0x16, {frameOf({0x16, 0x01})});
    EXPECT_FALSE(connection.sendRawMessage(data));
    answerWith(0x16, {frameOf({0x16, 0x00})});
    EXPECT_TRUE(connection.sendRawMessage(data));
}

TEST_F(CommandTest, DecodesPortStatusMeasurementsAndCalibration) {
    // After the code, the bytes decode as attached 1, profile 2, family 5, subtype 3, then 0x2328
    // = 9000 mV and 0x0BB8 = 3000 mA. The trailing 1, 2, 3, 4 are not checked here.
    answerWith(0x0A, {frameOf({0x0A, 1, 2, 5, 3, 0x28, 0x23, 0xB8, 0x0B, 1, 2, 3, 4})});
    PortStatusReply status;
    ASSERT_TRUE(connection.getPortStatus(status));
    EXPECT_TRUE(status.attached);
    EXPECT_EQ(status.profileIndex, 2);
    EXPECT_EQ(status.family, 5);
    EXPECT_EQ(status.subtype, 3);
    EXPECT_EQ(status.requestedMv, 9000);
    EXPECT_EQ(status.ratedMa, 3000);

    // The byte after the code is not checked. 41 is the temperature, then 0x2710 = 10000, 0x03E8 =
    // 1000, 0x03E0 = 992 and 0x0064 = 100.
    answerWith(0x0C, {frameOf({0x0C, 0, 41, 0x10, 0x27, 0xE8, 0x03, 0xE0, 0x03, 0x64, 0x00})});
    Measurements m;
    ASSERT_TRUE(connection.getMeasurements(m));
    EXPECT_EQ(m.temperatureC, 41);
    EXPECT_EQ(m.vbusMv, 10000);
    EXPECT_EQ(m.loadSetpointMa, 1000);
    EXPECT_EQ(m.loadCurrentMa, 992);
    EXPECT_EQ(m.loopbackCurrentMa, 100);

    // The fields are decoded as calibrated 1, year 6 = 2026, month 11, then 1000, 990, -5 (FB FF)
    // and 7.
    answerWith(0xE4, {frameOf({0xE4, 1, 6, 11, 0xE8, 0x03, 0xDE, 0x03, 0xFB, 0xFF, 7, 0})});
    CalibrationRecord cal;
    ASSERT_TRUE(connection.readCalibration(0, cal));
    EXPECT_TRUE(cal.calibrated);
    EXPECT_EQ(cal.year, 2026);
    EXPECT_EQ(cal.month, 11);
    EXPECT_EQ(cal.r1, 1000);
    EXPECT_EQ(cal.t1, 990);
    EXPECT_EQ(cal.r2, -5);
    EXPECT_EQ(cal.t2, 7);
}

namespace {

// A profile reply frame: count, spare byte, then seven 8-byte entries starting at firstIndex.
Bytes profileFrame(std::uint8_t count, std::uint8_t firstIndex,
                   const std::vector<ProfileEntry>& entries) {
    // Slots beyond the given entries are all-zero entries.
    Bytes payload{0x0B, count, 0};
    for (std::size_t i = 0; i < 7; ++i) {
        ProfileEntry e = i < entries.size() ? entries[i] : ProfileEntry{};
        if (i < entries.size()) {
            // The top twelve bits of the word are kept, and the low four are replaced with the
            // slot's number. With firstIndex 1, slot 6 gets 7, which index() reads back.
            e.word = static_cast<std::uint16_t>((e.word & 0xFFF0U) | ((firstIndex + i) & 0x0FU));
        }
        // Each field is written as two bytes, low byte first.
        for (std::uint16_t v : {e.word, e.minMv, e.maxMv, e.maxMa}) {
            payload.push_back(static_cast<std::uint8_t>(v & 0xFF));
            payload.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
    return frameOf(payload);
}

}  // namespace

TEST_F(CommandTest, SourceProfilesOfSevenNeedOneFrame) {
    const ProfileEntry fixed{ProfileEntry::makeWord(0, 5, 0), 5000, 5000, 3000};
    answerWith(0x0B, {profileFrame(7, 1, std::vector<ProfileEntry>(7, fixed))});
    SourceProfiles profiles;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(connection.getSourceProfiles(profiles));
    // With a count of 7 the command must not wait for a second frame. 400 ms is the bound this
    // test allows.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms) << "no wait for a second frame";
    EXPECT_EQ(profiles.count, 7);
    EXPECT_EQ(profiles.entries[6].index(), 7);
    // The eighth slot stays untouched.
    EXPECT_EQ(profiles.entries[7].word, 0);
}

TEST_F(CommandTest, SourceProfilesOfEightTakeTwoFramesAndAvsIsRewritten) {
    const ProfileEntry fixed{ProfileEntry::makeWord(0, 5, 0), 9000, 9000, 3000};
    // AVS: the tester sends the 15-20 V current (2250 mA) in the minimum-voltage field.
    const ProfileEntry avs{ProfileEntry::makeWord(0, kFamilyPd, kSubtypeAvs), 2250, 20000, 3000};
    answerWith(
        0x0B, {profileFrame(8, 1, std::vector<ProfileEntry>(7, fixed)), profileFrame(8, 8, {avs})});
    SourceProfiles profiles;
    ASSERT_TRUE(connection.getSourceProfiles(profiles));
    EXPECT_EQ(profiles.count, 8);
    const ProfileEntry& slot = profiles.entries[7];
    EXPECT_EQ(slot.index(), 8);
    // The expected values are: minimum voltage read as 9000, the 2250 sent in that field kept in
    // avsHighMa[7], and slots without AVS left at 0.
    EXPECT_EQ(slot.minMv, 9000);
    EXPECT_EQ(slot.maxMv, 20000);
    EXPECT_EQ(slot.maxMa, 3000);
    EXPECT_EQ(profiles.avsHighMa[7], 2250);
    EXPECT_EQ(profiles.avsHighMa[0], 0);

    // Without the second frame the result is false and the first seven entries stay.
    answerWith(0x0B, {profileFrame(9, 1, std::vector<ProfileEntry>(7, fixed))});
    SourceProfiles partial;
    EXPECT_FALSE(connection.getSourceProfiles(partial));
    EXPECT_EQ(partial.entries[0].maxMv, 9000);
}

TEST_F(CommandTest, StepResponseCollectsThreeRepliesOrKeepsWhatArrived) {
    const auto stepFrame = [](std::uint8_t status, std::uint16_t base) {
        Bytes payload{0x13, status};
        for (std::uint16_t i = 0; i < 25; ++i) {
            const auto mv = static_cast<std::uint16_t>(base + i);
            payload.push_back(static_cast<std::uint8_t>(mv & 0xFF));
            payload.push_back(static_cast<std::uint8_t>(mv >> 8));
        }
        return frameOf(payload);
    };
    // Three 25-sample frames fill the array in order. Index 26 is the second frame's sample 1
    // (5101), index 74 is the third frame's sample 24 (5224), and the status comes from the last
    // frame.
    answerWith(0x13, {stepFrame(0, 5000), stepFrame(0, 5100), stepFrame(7, 5200)});
    std::array<std::uint16_t, kStepResponseSamples> samples{};
    std::uint8_t status = 0;
    const Bytes request =
        requestOf([&] { return connection.stepResponse(500, 2500, samples, &status); });
    // 500 = 0x01F4 and 2500 = 0x09C4, both little-endian.
    EXPECT_EQ(request, (Bytes{0x13, 0xF4, 0x01, 0xC4, 0x09}));
    EXPECT_EQ(samples[0], 5000);
    EXPECT_EQ(samples[26], 5101);
    EXPECT_EQ(samples[74], 5224);
    EXPECT_EQ(status, 7);

    // A wrong code in the middle ends the collection; the first part stays.
    samples.fill(0);
    // The 0x55 frame ends the collection after the first frame: samples 0 to 24 are kept, and from
    // 25 on they stay 0.
    answerWith(0x13, {stepFrame(0, 4000), frameOf({0x55})});
    EXPECT_FALSE(connection.stepResponse(500, 2500, samples));
    EXPECT_EQ(samples[24], 4024);
    EXPECT_EQ(samples[25], 0);
}

TEST_F(CommandTest, ReadSettingFromIndex6NeedsAValue) {
    // The reply carries no value bytes. That is accepted for index 5 and refused for index 6.
    answerWith(0xE1, {frameOf({0xE1})});
    std::array<std::uint8_t, 4> value{};
    EXPECT_TRUE(connection.readSetting(5, value));
    EXPECT_FALSE(connection.readSetting(6, value));
}
