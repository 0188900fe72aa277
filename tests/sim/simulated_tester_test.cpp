// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated tester driven by the program's own TesterConnection over its real pty.
#include "sim/simulated_tester.h"

#include <gtest/gtest.h>

#include "sim_fixture.h"

using namespace wattline;
using namespace wattline::testing;

namespace {

class SimulatedTesterTest : public SimFixture {};

TEST_F(SimulatedTesterTest, ConnectReportsIdentityAndFactorySettings) {
    auto options = quietOptions();
    options.modelCode = 23;
    options.firmwareVersion = 46;
    options.hardwareSubRevision = 1;
    startAndConnect(options);
    // The codes reported are not the option values: model 23 with sub-revision 1 comes back as
    // model 20 and hardware 24.
    EXPECT_EQ(connection->modelCode(), 20);
    EXPECT_EQ(connection->hardwareCode(), 24);
    EXPECT_EQ(connection->firmwareVersion(), 46);
    // The values checked next are the simulator's factory settings, as returned by a full read.
    EXPECT_TRUE(connection->readAllSettings());
    const TesterSettings s = connection->settings();
    EXPECT_EQ(s.standardPortLimit, 500);
    EXPECT_EQ(s.cableResistance, 80);
    EXPECT_EQ(s.profileTypeCode, 255);
    EXPECT_EQ(s.defaultVoltage, 5000);
    EXPECT_EQ(s.ppsEnabled, 1);
    EXPECT_EQ(s.modeLimits[0], 5000);
    // The last mode limit reads 65535, the largest 16-bit value.
    EXPECT_EQ(s.modeLimits[7], 65535);
}

TEST_F(SimulatedTesterTest, KT410WithOldFirmwareIsNotAskedForSubRevision) {
    auto options = quietOptions();
    options.modelCode = 10;
    options.firmwareVersion = 40;
    // Model 10 with firmware 40 comes back with both model and hardware code 10.
    startAndConnect(options);
    EXPECT_EQ(connection->modelCode(), 10);
    EXPECT_EQ(connection->hardwareCode(), 10);
    std::uint8_t sub = 99;
    // sub is preset to 99; only the false return is checked.
    EXPECT_FALSE(connection->getHardwareSubRevision(sub)) << "firmware 4.0 has no sub-revision";
}

// Which settings exist for each firmware version: setting 9 from 41 on, setting 22 from 42 on.
struct FirmwareCase {
    std::uint8_t firmware;
    bool setting9Exists;
    bool setting22Exists;
};

class FirmwareSettingsTest : public SimulatedTesterTest,
                             public ::testing::WithParamInterface<FirmwareCase> {};

TEST_P(FirmwareSettingsTest, OnlySettingsOfTheFirmwareExist) {
    auto options = quietOptions();
    options.firmwareVersion = GetParam().firmware;
    startAndConnect(options);
    std::array<std::uint8_t, 4> value{};
    EXPECT_EQ(connection->readSetting(9, value), GetParam().setting9Exists);
    EXPECT_EQ(connection->readSetting(22, value), GetParam().setting22Exists);
    // A full read succeeds exactly when setting 22 exists; for 41, setting 9 can be read but the
    // full read fails.
    EXPECT_EQ(connection->readAllSettings(), GetParam().setting22Exists);
}

INSTANTIATE_TEST_SUITE_P(Versions, FirmwareSettingsTest,
                         ::testing::Values(FirmwareCase{37, false, false},
                                           FirmwareCase{40, false, false},
                                           FirmwareCase{41, true, false},
                                           FirmwareCase{42, true, true},
                                           FirmwareCase{47, true, true}));

TEST_F(SimulatedTesterTest, WrittenSettingsAreStoredAndReadBack) {
    startAndConnect();
    TesterSettings s = connection->settings();
    // Fields all across the block are changed, including 65535 for the default voltage, so a lossy
    // round trip would show.
    s.loopbackEnabled = 1;
    s.currentLimitMode = 2;
    s.currentLimit = 3000;
    s.standardPortLimit = 900;
    s.cableResistance = 120;
    s.defaultVoltage = 65535;
    s.sinkCap2Voltage = 9000;
    s.sinkCap2Current = 2000;
    s.modeLimits[7] = 2400;
    s.holdLoad = 1;
    s.whenLoadNotSupported = 1;
    connection->setSettings(s);
    ASSERT_TRUE(connection->writeAllSettings());
    // The simulator stores the written block exactly.
    EXPECT_EQ(sim->settings(), s);
    // Clearing the local copy makes the comparison below depend only on what is read back from the
    // simulator.
    connection->setSettings(TesterSettings{});
    ASSERT_TRUE(connection->readAllSettings());
    TesterSettings back = connection->settings();
    back.currentLimitMode = s.currentLimitMode;  // never read back
    back.currentLimit = s.currentLimit;
    EXPECT_EQ(back, s);
}

TEST_F(SimulatedTesterTest, CalibrationRoundTripCorrectsTheReadings) {
    startAndConnect();
    CalibrationRecord record;
    ASSERT_TRUE(connection->readCalibration(0, record));
    // A fresh simulator reports channel 0 as uncalibrated.
    EXPECT_FALSE(record.calibrated);

    Measurements before;
    ASSERT_TRUE(connection->getMeasurements(before));
    // Reference 5000 mV where the tester read before.vbusMv; 20000 where it would read +50.
    const auto t1 = static_cast<std::int16_t>(before.vbusMv);
    // Each point pairs a reference value with the raw reading for it; the raw reading t1 must
    // afterwards read 5000 mV within 1.
    ASSERT_TRUE(connection->writeCalibration(0, 2026, 12, 5000, t1, 20000,
                                             static_cast<std::int16_t>(20050)));
    ASSERT_TRUE(connection->readCalibration(0, record));
    EXPECT_TRUE(record.calibrated);
    EXPECT_EQ(record.year, 2026);
    EXPECT_EQ(record.month, 12);
    EXPECT_EQ(record.r1, 5000);
    EXPECT_EQ(record.t1, t1);
    EXPECT_EQ(record.r2, 20000);
    EXPECT_EQ(record.t2, 20050);
    Measurements after;
    ASSERT_TRUE(connection->getMeasurements(after));
    EXPECT_NEAR(after.vbusMv, 5000, 1);

    ASSERT_TRUE(connection->resetCalibration(0));
    ASSERT_TRUE(connection->readCalibration(0, record));
    EXPECT_FALSE(record.calibrated);
    ASSERT_TRUE(connection->getMeasurements(after));
    // With quiet options the raw reading is exact, so after the reset it matches the first reading
    // to the millivolt.
    EXPECT_EQ(after.vbusMv, before.vbusMv);
    EXPECT_FALSE(sim->calibration(1).calibrated) << "the current channel stays untouched";
}

TEST_F(SimulatedTesterTest, PortStatusAndProfilesDescribeThePd65wCharger) {
    startAndConnect();
    PortStatusReply status;
    ASSERT_TRUE(connection->getPortStatus(status));
    EXPECT_TRUE(status.attached);
    EXPECT_EQ(status.profileIndex, 0);
    EXPECT_EQ(status.family, 5);
    EXPECT_EQ(status.subtype, 0);
    EXPECT_EQ(status.requestedMv, 5000);
    EXPECT_EQ(status.ratedMa, 3000);

    SourceProfiles profiles;
    ASSERT_TRUE(connection->getSourceProfiles(profiles));
    ASSERT_EQ(profiles.count, 6);
    const std::array<std::uint16_t, 6> volts{5000, 9000, 15000, 20000, 3300, 3300};
    for (std::size_t i = 0; i < 6; ++i) {
        // index() counts from 1, so entries[i] has index i + 1; the first four are fixed (subtype
        // 0) and the last two PPS (subtype 3), both with a 3300 mV minimum.
        EXPECT_EQ(profiles.entries[i].index(), i + 1);
        EXPECT_EQ(profiles.entries[i].family(), 5);
        EXPECT_EQ(profiles.entries[i].subtype(), i < 4 ? 0 : 3);
        EXPECT_EQ(profiles.entries[i].minMv, volts[i]);
    }
    EXPECT_EQ(profiles.entries[4].maxMv, 11000);
    EXPECT_EQ(profiles.entries[5].maxMv, 21000);
    EXPECT_EQ(profiles.entries[3].maxMa, 3250);
    // entries[6] lies past the six profiles and must read as zero.
    EXPECT_EQ(profiles.entries[6].word, 0) << "unused slots stay empty";
}

TEST_F(SimulatedTesterTest, ManyProfilesComeInTwoFrames) {
    auto options = quietOptions();
    options.source = "pd-many";
    // Ten profiles exceed the seven 8-byte slots of one 59-byte reply, so a second frame follows
    // and the count below covers both frames.
    startAndConnect(options);
    SourceProfiles profiles;
    ASSERT_TRUE(connection->getSourceProfiles(profiles));
    ASSERT_EQ(profiles.count, 10);
    EXPECT_EQ(profiles.entries[7].family(), 3);  // QC3
    EXPECT_EQ(profiles.entries[7].minMv, 3600);
    EXPECT_EQ(profiles.entries[7].maxMa, 1500) << "the QC 5V mode limit caps it";
    EXPECT_EQ(profiles.entries[8].family(), 4);  // USB-C 3 A
    EXPECT_EQ(profiles.entries[9].family(), 2);  // BC DCP
    EXPECT_EQ(profiles.entries[9].index(), 10);
    EXPECT_EQ(profiles.entries[10].word, 0);
    // The next exchange is not confused by the second frame.
    PortStatusReply status;
    // The second frame must have been consumed together with the profiles; otherwise it would be
    // taken as the reply to this request.
    EXPECT_TRUE(connection->getPortStatus(status));
}

TEST_F(SimulatedTesterTest, AvsEntryCarriesTheHighRangeCurrentInItsMinimumField) {
    auto options = quietOptions();
    options.source = "pd140w-avs";
    startAndConnect(options);
    SourceProfiles profiles;
    ASSERT_TRUE(connection->getSourceProfiles(profiles));
    ASSERT_EQ(profiles.count, 6);
    const ProfileEntry& avs = profiles.entries[5];
    EXPECT_EQ(avs.family(), 5);
    EXPECT_EQ(avs.subtype(), 4);
    EXPECT_EQ(avs.minMv, 9000);
    EXPECT_EQ(avs.maxMv, 20000);
    EXPECT_EQ(avs.maxMa, 5000);
    // The entry's 4500 mA high-range current, carried in its minimum field, goes to avsHighMa,
    // while maxMa keeps 5000.
    EXPECT_EQ(profiles.avsHighMa[5], 4500);

    // 16000 mV lies above 15 V, so the rated current becomes the high range's 4500 mA.
    ASSERT_TRUE(connection->selectProfile(avs.index(), 16000));
    PortStatusReply status;
    ASSERT_TRUE(connection->getPortStatus(status));
    EXPECT_EQ(status.requestedMv, 16000);
    EXPECT_EQ(status.ratedMa, 4500) << "above 15 V the AVS current of the high range applies";
}

// One select request and the contract expected after it; position is the 0-based place in the
// list, and index is the 1-based one sent.
struct SelectCase {
    const char* what;
    std::uint8_t index;
    std::uint16_t askedMv;
    std::uint8_t whenVoltageNotSupported;
    std::uint8_t position;
    std::uint16_t requestedMv;
    std::uint16_t ratedMa;
};

class SelectProfileTest : public SimulatedTesterTest,
                          public ::testing::WithParamInterface<SelectCase> {};

TEST_P(SelectProfileTest, TesterNegotiatesWhatItCan) {
    const SelectCase& c = GetParam();
    startAndConnect();
    TesterSettings s = connection->settings();
    // Written to the simulator before selecting, because it decides the PPS out-of-range cases.
    s.whenVoltageNotSupported = c.whenVoltageNotSupported;
    connection->setSettings(s);
    ASSERT_TRUE(connection->writeAllSettings());
    clearStatusCodes();
    ASSERT_TRUE(connection->selectProfile(c.index, c.askedMv));
    EXPECT_TRUE(waitForStatusCodes({3})) << "new-profile notification";
    PortStatusReply status;
    ASSERT_TRUE(connection->getPortStatus(status));
    EXPECT_EQ(status.profileIndex, c.position);
    EXPECT_EQ(status.requestedMv, c.requestedMv);
    EXPECT_EQ(status.ratedMa, c.ratedMa);
}

// Worked cases: 7419 mV in 20 mV steps is cut to 370 x 20 = 7400, not rounded to 7420; 15000 above
// the 11 V PPS maximum becomes 11000 with setting 0, and with setting 1 falls back to the 5 V
// entry at position 0; a fixed profile gives its own voltage whatever is asked.
INSTANTIATE_TEST_SUITE_P(
    Pd65w, SelectProfileTest,
    ::testing::Values(SelectCase{"fixed 20 V", 4, 20000, 0, 3, 20000, 3250},
                      SelectCase{"fixed ignores the voltage", 2, 12345, 0, 1, 9000, 3000},
                      SelectCase{"PPS within range, cut to 20 mV", 5, 7419, 0, 4, 7400, 5000},
                      SelectCase{"PPS above range: closest lower", 5, 15000, 0, 4, 11000, 5000},
                      SelectCase{"PPS above range: fail to 5 V", 5, 15000, 1, 0, 5000, 3000},
                      SelectCase{"wide PPS", 6, 21000, 0, 5, 21000, 3250}),
    [](const auto& param) {
        // Test names may hold only letters, digits and underscores, so every other character
        // becomes '_', e.g. "fixed 20 V" becomes fixed_20_V; the cast keeps isalnum defined for
        // negative char values.
        std::string name = param.param.what;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

TEST_F(SimulatedTesterTest, UnknownProfileIndexChangesNothing) {
    startAndConnect();
    clearStatusCodes();
    // Index 12 lies beyond the six profiles: the request is still acknowledged, but the contract
    // stays at 5 V and no status code is sent.
    ASSERT_TRUE(connection->selectProfile(12, 9000));
    PortStatusReply status;
    ASSERT_TRUE(connection->getPortStatus(status));
    EXPECT_EQ(status.requestedMv, 5000);
    // The port-status reply came after the select on the same link, so a code caused by the select
    // would already be recorded.
    EXPECT_TRUE(statusCodes().empty());
}

TEST_F(SimulatedTesterTest, LoadDropsVbusByTheSourceAndCableResistance) {
    startAndConnect();
    // A rate of 6000 mA per ms takes the load to 2000 mA at once.
    ASSERT_TRUE(connection->setLoadRamped(2000, 6000));
    Measurements m;
    ASSERT_TRUE(connection->getMeasurements(m));
    EXPECT_EQ(m.loadSetpointMa, 2000);
    EXPECT_NEAR(m.loadCurrentMa, 2000, 10);
    // 2 A through 50 mOhm of source and 80 mOhm of cable: 260 mV below 5 V.
    EXPECT_NEAR(m.vbusMv, 4740, 15);
    EXPECT_EQ(m.loopbackCurrentMa, 0);
    EXPECT_GE(m.temperatureC, 25);

    // With the upstream estimate the cable drop is left out.
    TesterSettings s = connection->settings();
    s.estimateUpstreamVbus = 1;
    s.loopbackEnabled = 1;
    connection->setSettings(s);
    ASSERT_TRUE(connection->writeAllSettings());
    ASSERT_TRUE(connection->getMeasurements(m));
    // Without the cable, the drop is 2 A x 50 mOhm = 100 mV, about 4900 mV, hence the bound above
    // 4850.
    EXPECT_GT(m.vbusMv, 4850);
    EXPECT_EQ(m.loopbackCurrentMa, 300);
}

TEST_F(SimulatedTesterTest, LoadRampsFollowTheClock) {
    auto options = quietOptions();
    // The manual clock drives the ramps, so the readings depend only on the advances below.
    options.clock = clock.function();
    startAndConnect(options);
    Measurements m;
    ASSERT_TRUE(connection->setLoad(1000));  // slow: 2 mA per ms
    // 100 ms x 2 mA per ms = 200 mA.
    clock.advance(100ms);
    ASSERT_TRUE(connection->getMeasurements(m));
    EXPECT_EQ(m.loadSetpointMa, 1000);
    EXPECT_NEAR(m.loadCurrentMa, 200, 2);
    // Another second would add 2000 mA, but the current stops at the 1000 mA setpoint.
    clock.advance(1s);
    ASSERT_TRUE(connection->getMeasurements(m));
    EXPECT_NEAR(m.loadCurrentMa, 1000, 4);

    ASSERT_TRUE(connection->setLoadRamped(2200, 12));  // fast: 12 mA per ms
    // Starting from 1000 mA, 50 ms x 12 mA per ms adds 600, giving 1600.
    clock.advance(50ms);
    ASSERT_TRUE(connection->getMeasurements(m));
    EXPECT_NEAR(m.loadCurrentMa, 1600, 6);
    // Even without a clock advance, the instant rate brings the current to 0.
    ASSERT_TRUE(connection->setLoadRamped(0, 6000));  // instant
    ASSERT_TRUE(connection->getMeasurements(m));
    EXPECT_EQ(m.loadCurrentMa, 0);
}

TEST_F(SimulatedTesterTest, LoadIsHeldToTheCurrentLimitOfTheMode) {
    startAndConnect();
    Measurements m;
    // 4000 mA asked of the 3000 mA contract at 5 V is cut to the rated current in the default
    // mode.
    ASSERT_TRUE(connection->setLoadRamped(4000, 6000));
    ASSERT_TRUE(connection->getMeasurements(m));
    EXPECT_EQ(m.loadSetpointMa, 3000) << "enforce limits: the rated current";

    TesterSettings s = connection->settings();
    s.currentLimitMode = 1;
    connection->setSettings(s);
    ASSERT_TRUE(connection->writeAllSettings());
    ASSERT_TRUE(connection->setLoadRamped(4000, 6000));
    ASSERT_TRUE(connection->getMeasurements(m));
    // 3000 x 1.2 = 3600.
    EXPECT_EQ(m.loadSetpointMa, 3600) << "allow 20% over";
}

TEST_F(SimulatedTesterTest, OverloadedPdSourceResetsAndComesBack) {
    auto options = quietOptions();
    options.clock = clock.function();
    startAndConnect(options);
    TesterSettings s = connection->settings();
    // Mode 2 with a 5000 mA limit lets the 4500 mA setpoint through, well over the source's 3000
    // mA rating.
    s.currentLimitMode = 2;
    s.currentLimit = 5000;
    connection->setSettings(s);
    ASSERT_TRUE(connection->writeAllSettings());
    clearStatusCodes();
    ASSERT_TRUE(connection->setLoadRamped(4500, 6000));
    clock.advance(30ms);
    // Each clock advance is followed by updateNow before the wait, so the trip and the reattach
    // are evaluated at the new times.
    sim->updateNow();
    EXPECT_TRUE(waitForStatusCodes({2})) << "the source trips: detach";
    clock.advance(1s);
    sim->updateNow();
    EXPECT_TRUE(waitForStatusCodes({2, 1})) << "and attaches again";
    Measurements m;
    ASSERT_TRUE(connection->getMeasurements(m));
    // After the reattach the setpoint is back at 0 and VBUS is at the unloaded 5 V.
    EXPECT_EQ(m.loadSetpointMa, 0);
    EXPECT_NEAR(m.vbusMv, 5000, 15);
}

TEST_F(SimulatedTesterTest, NotificationsFollowTheCableAndTheCharger) {
    startAndConnect();
    // Codes are never cleared in this test, so each wait lists the whole history: 2 for detach, 1
    // for attach, 4 for a capability change.
    sim->unplugSource();
    ASSERT_TRUE(waitForStatusCodes({2}));
    PortStatusReply status;
    ASSERT_TRUE(connection->getPortStatus(status));
    EXPECT_FALSE(status.attached);
    Measurements m;
    ASSERT_TRUE(connection->getMeasurements(m));
    // With no source attached, VBUS reads 0 and the profile list is empty.
    EXPECT_EQ(m.vbusMv, 0);
    SourceProfiles profiles;
    ASSERT_TRUE(connection->getSourceProfiles(profiles));
    EXPECT_EQ(profiles.count, 0);

    sim->plugSource();
    ASSERT_TRUE(waitForStatusCodes({2, 1}));
    ASSERT_TRUE(sim->setSource("qc3"));
    ASSERT_TRUE(waitForStatusCodes({2, 1, 4})) << "capability change";
    ASSERT_TRUE(connection->getPortStatus(status));
    EXPECT_EQ(status.family, 3);

    ASSERT_TRUE(connection->setUsbCConnection(0));
    ASSERT_TRUE(waitForStatusCodes({2, 1, 4, 2})) << "simulated unplug";
    // A second off while already off adds no code, so the replug below must add exactly one 1.
    ASSERT_TRUE(connection->setUsbCConnection(0));
    ASSERT_TRUE(connection->setUsbCConnection(1));
    ASSERT_TRUE(waitForStatusCodes({2, 1, 4, 2, 1})) << "replug, once";
    ASSERT_TRUE(connection->setUsbCConnection(1));
    // The pause gives a late notification from the redundant connect time to arrive before the
    // codes are counted.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(statusCodes().size(), 5U) << "connect while connected sends nothing";
}

}  // namespace
