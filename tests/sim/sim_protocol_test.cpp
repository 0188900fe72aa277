// SPDX-License-Identifier: GPL-3.0-or-later
// Reply layouts of the simulated tester at byte level, and its step response.
#include <gtest/gtest.h>

#include <random>

#include "raw_client.h"
#include "sim_fixture.h"

using namespace wattline;
using namespace wattline::testing;

namespace {

// One reply frame expected for a request, checked by its first byte and by its total size.
struct Expected {
    std::uint8_t code;
    std::size_t payloadLength;  // code included
};

struct LayoutCase {
    const char* name;
    Bytes request;
    std::vector<Expected> frames;
};

class ReplyLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ReplyLayoutTest, EveryRequestGetsItsFramesAndNothingElse) {
    std::string error;
    auto options = quietOptions();
    auto sim = sim::SimulatedTester::start(options, error);
    ASSERT_TRUE(sim) << error;
    // RawClient writes to the pty directly without TesterConnection, so the bytes checked are
    // exactly what the simulator sends.
    RawClient client(sim->slavePath());
    const LayoutCase& c = GetParam();
    client.send(c.request);
    // Asking for one frame more than expected, with a 300 ms wait, turns any extra frame into a
    // size mismatch below.
    const auto frames = client.receive(c.frames.size() + 1, std::chrono::milliseconds(300));
    ASSERT_EQ(frames.size(), c.frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].at(0), c.frames[i].code) << "frame " << i;
        EXPECT_EQ(frames[i].size(), c.frames[i].payloadLength) << "frame " << i;
    }
}

// Opcode E3 followed by its payload, sent unchanged by the WriteCalibration case.
const Bytes kCalibration{0xE3, 0, 6, 12, 0xA0, 0x0F, 0x96, 0x0F, 0x20, 0x4E, 0x52, 0x4E};

// Points to note: SetLoadRamped is answered with code 10 just like SetLoad; selecting a profile
// and switching USB-C off each bring a second one-byte frame, while switching on does not; the
// step response arrives as three 52-byte frames; ReadSetting replies grow with the setting's
// width, down to the bare code for setting 19; an unknown code gets no frame; and 0D with no data
// is still answered.
INSTANTIATE_TEST_SUITE_P(
    Commands, ReplyLayoutTest,
    ::testing::Values(
        LayoutCase{"Identify", {0x01}, {{0x01, 3}}},
        LayoutCase{"GetHardwareSubRevision", {0xD1}, {{0xD1, 2}}},
        LayoutCase{"GetPortStatus", {0x0A}, {{0x0A, 13}}},
        LayoutCase{"GetSourceProfiles", {0x0B}, {{0x0B, 59}}},
        LayoutCase{"GetMeasurements", {0x0C}, {{0x0C, 11}}},
        LayoutCase{"SelectProfile", {0x0D, 2, 0x28, 0x23}, {{0x0D, 1}, {0x22, 1}}},
        LayoutCase{"SetLoad", {0x10, 0xE8, 0x03}, {{0x10, 1}}},
        LayoutCase{"SetLoadRamped", {0x11, 0xE8, 0x03, 0x0C, 0x00}, {{0x10, 1}}},
        LayoutCase{"StepResponse", {0x13, 0, 0, 0xE8, 0x03}, {{0x13, 52}, {0x13, 52}, {0x13, 52}}},
        LayoutCase{"SetUsbCConnectionOff", {0x14, 0}, {{0x14, 1}, {0x21, 1}}},
        LayoutCase{"SetUsbCConnectionOn", {0x14, 1}, {{0x14, 1}}},
        LayoutCase{"SendPdMessage", {0x15, 7, 0}, {{0x15, 2}}},
        LayoutCase{"SendRawMessage", {0x16, 0x87, 0x00}, {{0x16, 2}}},
        LayoutCase{"WriteSetting", {0xE0, 2, 0x84, 0x03}, {{0xE0, 1}}},
        LayoutCase{"ReadSettingByte", {0xE1, 0}, {{0xE1, 2}}},
        LayoutCase{"ReadSettingWord", {0xE1, 2}, {{0xE1, 3}}},
        LayoutCase{"ReadSettingTwoWords", {0xE1, 9}, {{0xE1, 5}}},
        LayoutCase{"ReadSettingMode", {0xE1, 1}, {{0xE1, 2}}},
        LayoutCase{"ReadSettingUnused", {0xE1, 19}, {{0xE1, 1}}},
        LayoutCase{"WriteCalibration", kCalibration, {{0xE3, 1}}},
        LayoutCase{"ReadCalibration", {0xE4, 1}, {{0xE4, 12}}},
        LayoutCase{"ResetCalibration", {0xE5, 1}, {{0xE5, 1}}},
        LayoutCase{"SetTraceMode", {0xE7, 0}, {{0xE7, 1}}},
        LayoutCase{"UnknownCodeIsIgnored", {0x42, 1, 2}, {}},
        LayoutCase{"EmptyRequestDataIsHarmless", {0x0D}, {{0x0D, 1}}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ReplyFieldsTest, MeasurementAndStatusFieldsSitWhereTheProtocolPutsThem) {
    std::string error;
    auto options = quietOptions();
    options.source = "pd140w-avs";
    auto sim = sim::SimulatedTester::start(options, error);
    ASSERT_TRUE(sim) << error;
    RawClient client(sim->slavePath());
    // The two little-endian words are D0 07 = 2000 mA and 70 17 = 6000, the rate the load tests
    // treat as instant.
    ASSERT_EQ(client.exchange({0x11, 0xD0, 0x07, 0x70, 0x17}, 1).size(), 1U);  // 2000 mA now
    auto frames = client.exchange({0x0C}, 1);
    ASSERT_EQ(frames.size(), 1U);
    const Bytes& m = frames[0];
    EXPECT_EQ(m[1], 0);                    // d0 not used
    EXPECT_GE(m[2], 25);                   // temperature
    EXPECT_NEAR(readU16(m, 3), 4760, 15);  // VBUS: 5 V less 2 A x (40 + 80) mOhm
    EXPECT_EQ(readU16(m, 5), 2000);        // setpoint
    EXPECT_NEAR(readU16(m, 7), 2000, 10);  // load current
    EXPECT_EQ(readU16(m, 9), 0);           // loopback

    frames = client.exchange({0x0A}, 1);
    ASSERT_EQ(frames.size(), 1U);
    const Bytes& s = frames[0];
    EXPECT_EQ(Bytes(s.begin() + 1, s.begin() + 5), (Bytes{1, 0, 5, 0}));
    EXPECT_EQ(readU16(s, 5), 5000);
    EXPECT_EQ(readU16(s, 7), 3000);
    EXPECT_EQ(readU32(s, 9), 0U);

    frames = client.exchange({0x0B}, 1);
    ASSERT_EQ(frames.size(), 1U);
    const Bytes& p = frames[0];
    EXPECT_EQ(p[1], 6);  // count
    // Entry 6 (AVS) at d2 + 5 x 8: word, 15-20 V current in the minimum field, 20 V, 9-15 V
    // current.
    const std::size_t at = 1 + 2 + 5 * 8;
    // The 59-byte reply is one code byte, two bytes before the entries and seven 8-byte slots (1 +
    // 2 + 7 x 8 = 59), so the sixth entry starts at byte 43.
    EXPECT_EQ(readU16(p, at), ProfileEntry::makeWord(6, 5, 4));
    EXPECT_EQ(readU16(p, at + 2), 4500);
    EXPECT_EQ(readU16(p, at + 4), 20000);
    EXPECT_EQ(readU16(p, at + 6), 5000);
}

TEST(RobustnessTest, GarbageRequestsNeitherCrashNorSilenceTheTester) {
    std::string error;
    auto sim = sim::SimulatedTester::start(quietOptions(), error);
    ASSERT_TRUE(sim) << error;
    {
        RawClient client(sim->slavePath());
        // Seed 7 makes all 3000 payloads, each 1 to 60 bytes long, the same on every run.
        std::minstd_rand random(7);
        for (int i = 0; i < 3000; ++i) {
            Bytes payload(1 + random() % 60);
            for (auto& b : payload) {
                b = static_cast<std::uint8_t>(random());
            }
            if (i % 3 == 0) {
                // Real command codes with random data, the likelier path to trouble.
                static constexpr std::uint8_t kCodes[] = {0x0B, 0x0C, 0x0D, 0x10, 0x11,
                                                          0x13, 0x14, 0x15, 0x16, 0xE0,
                                                          0xE1, 0xE3, 0xE4, 0xE5, 0xE7};
                payload[0] = kCodes[random() % std::size(kCodes)];
            }
            client.send(payload);
            // A 1 ms read after each send discards the replies as they come, so unread output does
            // not pile up on the pty.
            client.receive(64, std::chrono::milliseconds(1));
        }
        client.receive(100000, std::chrono::milliseconds(200));  // drain
    }
    // The raw client has closed by now, leaving the pty to TesterConnection; after the source is
    // reattached, a full connect, a status read and a trace-mode write must all still succeed.
    sim->plugSource();
    platform::PathPortOpener opener(sim->slavePath());
    TesterConnection connection(opener);
    ASSERT_TRUE(connection.connect("KTPD0001", nullptr)) << connection.lastError();
    PortStatusReply status;
    EXPECT_TRUE(connection.getPortStatus(status));
    EXPECT_TRUE(connection.setTraceMode(false));
}

class StepResponseTest : public SimFixture {};

TEST_F(StepResponseTest, CaptureShowsADipAndRecoveryAndLeavesTheFinalLoad) {
    startAndConnect();
    std::array<std::uint16_t, kStepResponseSamples> samples{};
    // Preset to 0xFF, so the check for 0 proves stepResponse wrote the status.
    std::uint8_t status = 0xFF;
    ASSERT_TRUE(connection->stepResponse(0, 3000, samples, &status));
    EXPECT_EQ(status, 0);
    // Before the step: the unloaded 5 V.
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_NEAR(samples[i], 5000, 15) << i;
    }
    // min_element returns the first lowest sample; its distance from begin is the sample index
    // compared with 20.
    const auto lowest = std::min_element(samples.begin(), samples.end());
    EXPECT_LT(*lowest, 4000) << "the source dips when 3 A switch on";
    EXPECT_LT(lowest - samples.begin(), 20) << "right after the step";
    // Settled at the end: 5 V less 3 A x 130 mOhm.
    EXPECT_NEAR(samples[74], 4610, 25);
    // After the capture the load stays at the 3000 mA it stepped to.
    Measurements m;
    ASSERT_TRUE(connection->getMeasurements(m));
    EXPECT_EQ(m.loadSetpointMa, 3000);
    // At 5000 mA per ms the ramp down from 3000 mA is over at once, so the next reading shows no
    // current.
    EXPECT_TRUE(connection->setLoadRamped(0, 5000));
    ASSERT_TRUE(connection->getMeasurements(m));
    EXPECT_EQ(m.loadCurrentMa, 0);
}

TEST_F(StepResponseTest, WithoutASourceTheStatusSaysSoAndSamplesAreZero) {
    auto options = quietOptions();
    options.attached = false;
    startAndConnect(options);
    std::array<std::uint16_t, kStepResponseSamples> samples{};
    // Filling with 1 and presetting status to 0 lets both checks prove that the reply overwrote
    // them.
    samples.fill(1);
    std::uint8_t status = 0;
    ASSERT_TRUE(connection->stepResponse(0, 1000, samples, &status));
    EXPECT_NE(status, 0);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](auto v) { return v == 0; }));
}

}  // namespace
