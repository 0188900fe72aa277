// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated tester's electrical model on its own, with a step-able clock.
#include "sim/port_model.h"

#include <gtest/gtest.h>

using namespace wattline;
using namespace wattline::sim;
using namespace std::chrono_literals;

namespace {

// Fixture owning one PortModel and a hand-stepped clock. Time moves only through advance(), so
// ramps and temperatures are deterministic. Each call to make() replaces the previous model.
class PortModelTest : public ::testing::Test {
protected:
    PortModel& make(std::string_view preset, std::uint8_t modelCode = 20) {
        // The preset lookup is dereferenced unchecked, so the preset name must exist. The HoldLoad
        // test changes settings after make() and expects the effect, so the model sees later
        // changes to the fixture's settings.
        model_ =
            std::make_unique<PortModel>(*findSourcePreset(preset), settings, modelCode, 1, 0, now_);
        return *model_;
    }
    // make() must have been called first. The clock moves by step and the model is advanced to the
    // new time, so consecutive calls accumulate (60 s then 300 s reaches 360 s).
    void advance(SimClock::duration step) {
        now_ += step;
        model_->advanceTo(now_);
    }
    // takeEvents drains the queue, so each call returns only the events since the previous call.
    // Calling it and ignoring the result discards the events queued so far.
    std::vector<PortEvent::Kind> kinds() {
        std::vector<PortEvent::Kind> out;
        for (const PortEvent& e : model_->takeEvents()) {
            out.push_back(e.kind);
        }
        return out;
    }

    TesterSettings settings;

private:
    SimClock::time_point now_{};
    std::unique_ptr<PortModel> model_;
};

using Kind = PortEvent::Kind;

TEST_F(PortModelTest, PdAttachAdvertisesContractsAndNotifies) {
    PortModel& m = make("pd65w");
    m.plugSource();
    EXPECT_EQ(kinds(),
              (std::vector<Kind>{Kind::SourceCapabilities, Kind::Contract, Kind::Attached}));
    // A second plug while already attached emits nothing.
    m.plugSource();
    EXPECT_TRUE(kinds().empty()) << "already attached";
    m.setUsbCConnection(false);
    // With the USB-C connection already dropped, unplugging must not add a second Detached.
    // Replugging stays silent until the connection returns, and then the last event is Attached.
    m.unplugSource();
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Detached})) << "one detach for both";
    m.plugSource();
    EXPECT_TRUE(kinds().empty()) << "USB-C still disconnected";
    m.setUsbCConnection(true);
    EXPECT_EQ(kinds().back(), Kind::Attached);
}

TEST_F(PortModelTest, NonPdSourceHasNoPdTraffic) {
    PortModel& m = make("usbc-3a");
    m.plugSource();
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Attached}));
    EXPECT_TRUE(m.pdOffers().empty());
    EXPECT_EQ(m.ratedMa(), 3000);
}

// modeSlot picks the entry of settings.modeLimits that is set to modeLimit. count is the expected
// number of detected profiles, and firstFamily and firstMaxMa describe the first one.
struct DetectionCase {
    const char* name;
    const char* preset;
    std::size_t modeSlot;
    std::uint16_t modeLimit;
    std::uint8_t ppsEnabled;
    std::size_t count;
    std::uint8_t firstFamily;
    std::uint16_t firstMaxMa;
};

class DetectionTest : public PortModelTest, public ::testing::WithParamInterface<DetectionCase> {};

TEST_P(DetectionTest, SettingsDecideWhatTheTesterDetects) {
    const DetectionCase& c = GetParam();
    settings.modeLimits[c.modeSlot] = c.modeLimit;
    settings.ppsEnabled = c.ppsEnabled;
    // The same standard port limit of 900 applies to every case. The legacy case and the case
    // named AppleDisabledReadsAsLegacy both expect a first profile with 900 mA from it.
    settings.standardPortLimit = 900;
    PortModel& m = make(c.preset);
    m.plugSource();
    ASSERT_EQ(m.profiles().size(), c.count);
    EXPECT_EQ(m.profiles()[0].offer.family, c.firstFamily);
    EXPECT_EQ(m.profiles()[0].offer.maxMa, c.firstMaxMa);
    // Detected profiles must be numbered consecutively from 1, whatever their count.
    for (std::size_t i = 0; i < m.profiles().size(); ++i) {
        EXPECT_EQ(m.profiles()[i].index, i + 1);
    }
}

// For example, apple-2.4a with modeLimits[7] at 3000 keeps its 2400 mA, while at 2000 it is capped
// to 2000. On pd65w, turning ppsEnabled to 0 drops the profile count from 6 to 4.
INSTANTIATE_TEST_SUITE_P(
    Modes, DetectionTest,
    ::testing::Values(
        DetectionCase{"AppleDisabledReadsAsLegacy", "apple-2.4a", 7, 65535, 1, 1, 0, 900},
        DetectionCase{"AppleEnabled", "apple-2.4a", 7, 3000, 1, 1, 1, 2400},
        DetectionCase{"AppleCappedByItsLimit", "apple-2.4a", 7, 2000, 1, 1, 1, 2000},
        DetectionCase{"PdLimitCapsEveryPdEntry", "pd65w", 0, 2000, 1, 6, 5, 2000},
        DetectionCase{"PpsDisabled", "pd65w", 0, 5000, 0, 4, 5, 3000},
        DetectionCase{"PdDisabledLeavesTheOtherProtocols", "pd-many", 0, 65535, 1, 3, 3, 1500},
        DetectionCase{"LegacyRatedAtTheStandardPortLimit", "legacy", 0, 5000, 1, 1, 0, 900}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(PortModelTest, Kt410CannotSelectPps) {
    // Built with model code 10, the model refuses profile 5 at 5000 mV but accepts profile 2 at
    // 9000 mV, and then reports 9000 as requested.
    PortModel& kt410 = make("pd65w", 10);
    kt410.plugSource();
    EXPECT_FALSE(kt410.selectProfile(5, 5000));
    EXPECT_TRUE(kt410.selectProfile(2, 9000));
    EXPECT_EQ(kt410.requestedMv(), 9000);
}

TEST_F(PortModelTest, HoldLoadKeepsTheLoadThroughAProfileChange) {
    PortModel& m = make("pd65w");
    m.plugSource();
    m.setLoad(2000, PortModel::kInstantRampStep);
    // With holdLoad unset, a profile change drops the setpoint to 0. After holdLoad is set to 1,
    // the 2000 mA setpoint survives the next change.
    ASSERT_TRUE(m.selectProfile(2, 9000));
    EXPECT_EQ(m.snapshot().setpointMa, 0) << "hold load off";
    settings.holdLoad = 1;
    m.setLoad(2000, PortModel::kInstantRampStep);
    ASSERT_TRUE(m.selectProfile(3, 15000));
    EXPECT_EQ(m.snapshot().setpointMa, 2000);
}

// The first six values go into settings before attach. The last three are the requested voltage,
// subtype and setpoint expected in the snapshot right after plugSource.
struct AutomaticCase {
    const char* name;
    std::uint8_t profileType;
    std::uint16_t defaultVoltage;
    std::uint16_t defaultLoad;
    std::uint8_t whenVoltage;
    std::uint8_t whenLoad;
    std::uint16_t expectedMv;
    std::uint8_t expectedSubtype;
    std::uint16_t expectedSetpoint;
};

class AutomaticManagementTest : public PortModelTest,
                                public ::testing::WithParamInterface<AutomaticCase> {};

TEST_P(AutomaticManagementTest, AttachPicksTheConfiguredProfileAndLoad) {
    const AutomaticCase& c = GetParam();
    settings.automaticManagement = 1;
    settings.profileTypeCode = c.profileType;
    settings.defaultVoltage = c.defaultVoltage;
    settings.defaultLoad = c.defaultLoad;
    settings.whenVoltageNotSupported = c.whenVoltage;
    settings.whenLoadNotSupported = c.whenLoad;
    PortModel& m = make("pd65w");
    m.plugSource();
    const PortSnapshot s = m.snapshot();
    EXPECT_EQ(s.requestedMv, c.expectedMv);
    EXPECT_EQ(s.subtype, c.expectedSubtype);
    EXPECT_EQ(s.setpointMa, c.expectedSetpoint);
}

// Traced cases on pd65w: a request for 12000 mV gets 9000 mV, or 5000 mV when
// whenVoltageNotSupported is 1. Asking 65535 for both voltage and load gives 20000 mV and 3250 mA.
// A 4000 mA load at 5000 mV gives 3000 mA, or 0 when whenLoadNotSupported is 1.
INSTANTIATE_TEST_SUITE_P(
    Pd65w, AutomaticManagementTest,
    ::testing::Values(
        AutomaticCase{"FixedExact", 254, 15000, 1000, 0, 0, 15000, 0, 1000},
        AutomaticCase{"FixedClosestLower", 254, 12000, 0, 0, 0, 9000, 0, 0},
        AutomaticCase{"FixedFailsToFiveVolts", 254, 12000, 0, 1, 0, 5000, 0, 0},
        AutomaticCase{"MaxVoltageAndLoad", 254, 65535, 65535, 0, 0, 20000, 0, 3250},
        AutomaticCase{"PpsAtTheVoltage", 253, 7000, 0, 0, 0, 7000, 3, 0},
        AutomaticCase{"LoadAboveRatedTakesTheMaximum", 255, 5000, 4000, 0, 0, 5000, 0, 3000},
        AutomaticCase{"LoadAboveRatedFailsToZero", 255, 5000, 4000, 0, 1, 5000, 0, 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(PortModelTest, TemperatureRisesWithPowerAndSettlesBack) {
    PortModel& m = make("pd65w");
    m.plugSource();
    // Profile 4 at 20000 mV with a 3000 mA load is held for 60 s. The temperature must land
    // between 45 and 60 °C, then return to within 0.5 °C of ambient after 300 s with no load.
    ASSERT_TRUE(m.selectProfile(4, 20000));
    m.setLoad(3000, PortModel::kInstantRampStep);
    advance(60s);
    const double hot = m.snapshot().temperatureC;
    EXPECT_GT(hot, 45.0) << "about 58 W for two time constants";
    EXPECT_LT(hot, 60.0);
    m.setLoad(0, PortModel::kInstantRampStep);
    advance(300s);
    EXPECT_NEAR(m.snapshot().temperatureC, PortModel::kAmbientC, 0.5);
}

TEST_F(PortModelTest, OverloadedNonPdSourceFoldsItsVoltageBack) {
    settings.currentLimitMode = 2;
    settings.currentLimit = 3000;
    // The first sample is taken without advancing time and must stay above 4600 mV at 1500 mA.
    // After 100 ms at 2500 mA the source stays attached while its voltage falls below 3500 mV.
    PortModel& m = make("bc-dcp");
    m.plugSource();
    m.setLoad(1500, PortModel::kInstantRampStep);
    const double normal = m.sample().vbusMv;
    EXPECT_GT(normal, 4600);
    m.setLoad(2500, PortModel::kInstantRampStep);
    advance(100ms);
    EXPECT_TRUE(m.attached()) << "no PD: the source stays, its voltage sags";
    EXPECT_LT(m.sample().vbusMv, 3500);
}

TEST_F(PortModelTest, CapabilityChangeKeepsTheProfileAndLowersTheLoad) {
    PortModel& m = make("pd65w");
    m.plugSource();
    ASSERT_TRUE(m.selectProfile(2, 9000));
    m.setLoad(3000, PortModel::kInstantRampStep);
    // Discards the attach and selection events, so only what the capability change emits is
    // compared.
    kinds();
    // Capping the source at 1500 mA keeps the 9000 mV profile. The rated current, the setpoint and
    // the first PD offer all drop to 1500.
    m.setSourceCurrentCap(1500);
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::SourceCapabilities, Kind::Contract,
                                          Kind::CapabilityChanged}));
    EXPECT_EQ(m.requestedMv(), 9000);
    EXPECT_EQ(m.ratedMa(), 1500);
    EXPECT_EQ(m.snapshot().setpointMa, 1500);
    EXPECT_EQ(m.pdOffers()[0].maxMa, 1500);
}

}  // namespace
