// SPDX-License-Identifier: GPL-3.0-or-later
// The test configuration dialogs' OK: its checks in order, their messages and what is stored.
#include "config/test_configuration.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

#include "config_fixture.h"

using namespace wattline;
using wattline::testing::ConfigFixture;
using wattline::testing::factoryMirror;
using wattline::testing::kNewest;

namespace {

// Builds the refusal text for a mode limit. For example, ("QC 9V", 2000) gives "...profiles of
// type QC 9V to exceed 2000mA. To further increase...".
std::string modeLimitMessage(const char* name, int maximum) {
    return "The specifications do not allow profiles of type " + std::string(name) + " to exceed " +
           std::to_string(maximum) +
           "mA. To further increase the current limit, use the Disable Current Limit settings.";
}

// The text is quoted exactly as typed, so "1 000" appears with its blank and "abc" appears as is.
std::string notANumber(const std::string& text, const std::string& field) {
    return "The value \"" + text + "\" for " + field +
           " is not a whole number of at most 9 digits.";
}

}  // namespace

using ConfigOkTest = ConfigFixture;

// Every refusal of OK: its message (title "Watbench Error"), the corrected field, the dialog
// stays open and nothing is sent.
TEST_F(ConfigOkTest, EachRefusalShowsItsMessageAndCorrectsItsField) {
    using Edit = std::function<EditControl&(ConfigForm&)>;
    // Each case gives the revision to open, an edit applied after opening, the field the refusal
    // must rewrite, that field's text afterwards, and the single message expected.
    struct Case {
        const char* name;
        ConfigRevision revision;
        std::function<void(ConfigForm&)> change;
        Edit field;
        std::string corrected;
        std::string message;
    };
    // The accessors return references, so `field(form())` reads the form as it stands after accept
    // rather than a copy made before.
    const auto currentStep = [](ConfigForm& f) -> EditControl& { return f.currentStep; };
    const auto timeStep = [](ConfigForm& f) -> EditControl& { return f.timeStep; };
    const auto voltage = [](ConfigForm& f) -> EditControl& { return f.voltage; };
    const auto load = [](ConfigForm& f) -> EditControl& { return f.load; };
    // Wrapping in Edit lets the capturing lambda be stored in Case::field directly. The ModeLimit
    // is captured by value, so each case keeps its own.
    const auto limit = [](ModeLimit m) {
        return Edit([m](ConfigForm& f) -> EditControl& { return f.limit(m); });
    };
    // Captures the string literal's pointer, which lives for the whole program, so the edit can
    // run later inside the loop.
    const auto setLimit = [](ModeLimit m, const char* text) {
        return [m, text](ConfigForm& f) { f.limit(m).text = text; };
    };
    const auto kt450 = ConfigRevision::Kt450;
    const auto kt410 = ConfigRevision::Kt410;
    // Out-of-range numbers are clamped to the violated bound: "4" becomes "5", "501" becomes
    // "500", "60001" becomes "60000". Cable resistance is reset to "0" and operating current to
    // "Max" instead. Text that is not a number is replaced by the value the field held at opening,
    // such as "80" from factoryMirror for cable resistance.
    const std::vector<Case> cases{
        {"step below 5", kt450, [](ConfigForm& f) { f.currentStep.text = "4"; }, currentStep, "5",
         "Minimum value for Current Intervals is 5mA"},
        {"step above 500", kt450, [](ConfigForm& f) { f.currentStep.text = "501"; }, currentStep,
         "500", "Maximum value for Current Intervals is 500mA"},
        {"300 mA steps need 450 ms", kt450,
         [](ConfigForm& f) {
             f.currentStep.text = "300";
             f.timeStep.text = "100";
         },
         timeStep, "450", "Maximum value for Time Intervals at 300mA steps is 450 mSec"},
        {"100 mA steps need 150 ms", kt450,
         [](ConfigForm& f) {
             f.currentStep.text = "100";
             f.timeStep.text = "120";
         },
         timeStep, "150", "Maximum value for Time Intervals at 100mA steps is 150 mSec"},
        {"time above 60000", kt450, [](ConfigForm& f) { f.timeStep.text = "60001"; }, timeStep,
         "60000", "Maximum value for Time Intervals is 60000 mSec"},
        {"KT410 default voltage", kt410, [](ConfigForm& f) { f.voltage.text = "20001"; }, voltage,
         "20000", "Maximum value for Default Voltage is 20000mV"},
        {"KT410 default current", kt410, [](ConfigForm& f) { f.load.text = "5001"; }, load, "5000",
         "Maximum value for Default Current is 5000mA"},
        {"KT450 default voltage", kt450,
         [](ConfigForm& f) {
             // The Kt450 default voltage and load cases tick Automatic before editing; the Kt410
             // ones do not.
             f.automatic.checked = true;
             f.voltage.text = "21001";
         },
         voltage, "21000", "Maximum value for Default Voltage is 21000mV"},
        {"KT450 default load", kt450,
         [](ConfigForm& f) {
             f.automatic.checked = true;
             f.load.text = "5001";
         },
         load, "5000", "Maximum value for Default Current is 5000mA"},
        {"cable resistance", kt450, [](ConfigForm& f) { f.cableResistance.text = "1001"; },
         [](ConfigForm& f) -> EditControl& { return f.cableResistance; }, "0",
         "Maximum value for Cable Resistance is 1000 milliohms"},
        {"operating current", kt450,
         [](ConfigForm& f) {
             // The operating current is entered by hand here, and this refusal shows "Max" in the
             // field.
             f.manualOperatingCurrent.checked = true;
             f.operatingCurrent.text = "5001";
         },
         [](ConfigForm& f) -> EditControl& { return f.operatingCurrent; }, "Max",
         "Maximum value for Operating Current is 5000mA"},
        {"PD", kt450, setLimit(ModeLimit::Pd, "5001"), limit(ModeLimit::Pd), "5000",
         modeLimitMessage("PD", 5000)},
        {"USB-C", kt450, setLimit(ModeLimit::UsbC, "3001"), limit(ModeLimit::UsbC), "3000",
         modeLimitMessage("USB-C", 3000)},
        {"Battery Charging", kt450, setLimit(ModeLimit::BatteryCharging, "1501"),
         limit(ModeLimit::BatteryCharging), "1500", modeLimitMessage("Battery Charging", 1500)},
        {"QC 5V", kt450, setLimit(ModeLimit::Qc5V, "3001"), limit(ModeLimit::Qc5V), "3000",
         modeLimitMessage("QC 5V", 3000)},
        {"QC 9V", kt450, setLimit(ModeLimit::Qc9V, "2001"), limit(ModeLimit::Qc9V), "2000",
         modeLimitMessage("QC 9V", 2000)},
        {"QC 12V", kt450, setLimit(ModeLimit::Qc12V, "1501"), limit(ModeLimit::Qc12V), "1500",
         modeLimitMessage("QC 12V", 1500)},
        {"QC 20V", kt450, setLimit(ModeLimit::Qc20V, "1501"), limit(ModeLimit::Qc20V), "1500",
         modeLimitMessage("QC 20V", 1500)},
        {"Apple Divider", kt450,
         [](ConfigForm& f) {
             // Only these two mode limits also tick their mode box first; the other limit cases
             // edit the limit alone.
             f.mode(ModeBox::AppleDivider).checked = true;
             f.limit(ModeLimit::AppleDivider).text = "3001";
         },
         limit(ModeLimit::AppleDivider), "3000", modeLimitMessage("Apple Divider", 3000)},
        {"Samsung 5V 2A", kt450,
         [](ConfigForm& f) {
             f.mode(ModeBox::Samsung).checked = true;
             f.limit(ModeLimit::Samsung5V2A).text = "2001";
         },
         limit(ModeLimit::Samsung5V2A), "2000", modeLimitMessage("Samsung 5V 2A", 2000)},
        {"sink voltage", kt450,
         [](ConfigForm& f) {
             // Capability 2 is ticked with one value in range and one out of range, so only the
             // out-of-range field is refused and rewritten.
             f.capability2.checked = true;
             f.capability2Voltage.text = "21001";
             f.capability2Current.text = "100";
         },
         [](ConfigForm& f) -> EditControl& { return f.capability2Voltage; }, "21000",
         "Maximum voltage of the sink's capability is 21000mV."},
        {"sink current", kt450,
         [](ConfigForm& f) {
             f.capability2.checked = true;
             f.capability2Voltage.text = "9000";
             f.capability2Current.text = "5001";
         },
         [](ConfigForm& f) -> EditControl& { return f.capability2Current; }, "5000",
         "Maximum current of the sink's capability is 5000mA."},
        // Text that is no number is named, never read as 0; the field shows the held value again.
        {"step not a number", kt450, [](ConfigForm& f) { f.currentStep.text = "abc"; }, currentStep,
         "25", notANumber("abc", "Current Intervals (mA)")},
        {"time step with a blank inside", kt450, [](ConfigForm& f) { f.timeStep.text = "1 000"; },
         timeStep, "500", notANumber("1 000", "Time Intervals (msec)")},
        {"KT410 default voltage empty", kt410, [](ConfigForm& f) { f.voltage.text = ""; }, voltage,
         "5000", "Enter a value for Default Voltage (mV)."},
        {"KT450 default load longer than a field", kt450,
         [](ConfigForm& f) {
             // The value is 1000, which is in range, but it has ten characters. It is refused for
             // length before any range check.
             f.automatic.checked = true;
             f.load.text = "0000001000";
         },
         load, "0", notANumber("0000001000", "Default Current (mA)")},
        {"cable resistance with a sign", kt450,
         [](ConfigForm& f) {
             // Estimate is ticked and the field is made visible, so its text is read; a hidden
             // field's text is ignored (see HiddenCableResistanceKeepsItsValue).
             f.estimate.checked = true;
             f.cableResistance.visible = true;
             f.cableResistance.text = "-5";
         },
         [](ConfigForm& f) -> EditControl& { return f.cableResistance; }, "80",
         notANumber("-5", "Cable Resistance (milliohms)")},
        {"operating current with letters", kt450,
         [](ConfigForm& f) {
             f.manualOperatingCurrent.checked = true;
             f.operatingCurrent.text = "2k";
         },
         [](ConfigForm& f) -> EditControl& { return f.operatingCurrent; }, "Max",
         notANumber("2k", "Operating Current (mA)")},
        {"QC 9V limit with a point", kt450, setLimit(ModeLimit::Qc9V, "1.5"),
         limit(ModeLimit::Qc9V), "1500", notANumber("1.5", "QC 9V Limit (mA)")},
        {"sink current not a number", kt450,
         [](ConfigForm& f) {
             // The voltage is valid and the current is not a number. The current field is
             // rewritten to "", which is the text it held when the dialog opened.
             f.capability2.checked = true;
             f.capability2Voltage.text = "9000";
             f.capability2Current.text = "abc";
         },
         [](ConfigForm& f) -> EditControl& { return f.capability2Current; }, "",
         notANumber("abc", "Capability 2 Current (mA)")},
        {"sink voltage left empty", kt450,
         [](ConfigForm& f) {
             // The voltage text is left as the dialog opened it, and it is refused with the "Enter
             // a value" message instead of the not-a-number one.
             f.capability2.checked = true;
             f.capability2Current.text = "1000";
         },
         [](ConfigForm& f) -> EditControl& { return f.capability2Voltage; }, "",
         "Enter a value for Capability 2 Voltage (mV)."},
    };
    // The fixture is shared by every case, so messages and the settings-changed flag are cleared
    // first. `open` replaces the previous dialog.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.clear();
        requests.settingsChanged = false;
        // factoryMirror sets a port limit of 500 and a cable resistance of 80. All other fields
        // are default.
        open(c.revision, kNewest, factoryMirror());
        c.change(form());
        // A refusal returns false, shows exactly one message with the error title, and leaves
        // settingsChanged false.
        EXPECT_FALSE(configuration->accept());
        EXPECT_EQ(prompts.shown(),
                  (std::vector<wattline::testing::ShownMessage>{{c.message, "Watbench Error"}}));
        EXPECT_EQ(c.field(form()).text, c.corrected);
        EXPECT_FALSE(requests.settingsChanged.load());
    }
}

// Earlier steps stay stored in the dialog's copy when a later one refuses, and the refused
// field's own rule decides what the copy holds; nothing reaches the process-wide settings or the
// main window until an OK passes every step.
TEST_F(ConfigOkTest, ARefusedOkKeepsEarlierStepsInTheDialogOnly) {
    // Force Limit is marked accepted beforehand. The scripted danger queue is empty, so any
    // confirmation the dialog asked for would be refused.
    port.ratedMa = 3000;
    accepted.forceLimit = true;
    open(ConfigRevision::Kt450, kNewest, factoryMirror());
    // This is a reference into the dialog's own copy. It stays valid only while `configuration`
    // holds this dialog.
    const TestSettings& working = configuration->working();
    configuration->chooseLimitMode(2);
    // Force list entry 0 is stored as 1000 mA, as the check below shows.
    form().forceLimit.index = 0;
    form().currentStep.text = "100";
    form().timeStep.text = "2000";
    form().loopback.checked = true;
    // A value of 1500 is above the 1000 milliohm maximum. This refusal comes after the limit,
    // step, time and loopback steps are already stored.
    form().cableResistance.text = "1500";
    EXPECT_FALSE(configuration->accept());
    EXPECT_EQ(working.currentLimitMa.load(), 1000);
    EXPECT_EQ(working.currentStepMa.load(), 100);
    EXPECT_EQ(working.timeStepMs.load(), 2000);
    EXPECT_EQ(working.loopbackEnabled.load(), 1U);
    // The refused cable resistance stores 0 in the copy, matching the "0" the field is rewritten
    // to.
    EXPECT_EQ(working.cableResistanceMohm.load(), 0);

    // The refusal at the operating current stores "not set" and the edit reads "Max".
    form().cableResistance.text = "120";
    form().manualOperatingCurrent.checked = true;
    form().operatingCurrent.text = "6000";
    EXPECT_FALSE(configuration->accept());
    EXPECT_EQ(working.operatingCurrentMa.load(), kSettingNotSet);
    EXPECT_EQ(working.cableResistanceMohm.load(), 120);

    // A default-constructed TestSettings serves as the reference: the process-wide settings still
    // equal it after two refusals.
    TestSettings untouched;
    EXPECT_TRUE(sameTestSettings(settings, untouched));
    EXPECT_EQ(port.currentLimitMa.load(), 0);
    // Requests keep 500 rather than the working copy's 2000, because neither the port nor the
    // requests see a refused OK.
    EXPECT_EQ(requests.timePerTestStepMs.load(), 500);
    EXPECT_TRUE(effects.appliedLimits.empty());
    EXPECT_TRUE(effects.vbusUpstream.empty());

    // With 2000 every step passes, and only now is the working copy written to settings. The port
    // and requests are updated and the effects are called once each. Vbus is reported as not
    // upstream because the estimate stayed off.
    form().operatingCurrent.text = "2000";
    ASSERT_TRUE(configuration->accept());
    EXPECT_TRUE(sameTestSettings(settings, working));
    EXPECT_EQ(settings.currentLimitMa.load(), 1000);
    EXPECT_EQ(port.currentLimitMa.load(), 1000);
    EXPECT_EQ(requests.timePerTestStepMs.load(), 2000);
    EXPECT_EQ(effects.appliedLimits, std::vector<std::uint16_t>{1000});
    EXPECT_EQ(effects.vbusUpstream, std::vector<bool>{false});
}

// A number is one to nine digits and nothing else: no sign (no setting takes one), no blank, no
// point, nothing longer than a field; such text is no number rather than 0 or its leading digits.
TEST(ConfigNumberTest, OnlyDigitsMakeANumber) {
    // Leading zeros are fine within nine characters ("000000450" gives 450). "1234567890" is
    // refused for its ten digits even though it fits in an int.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"450", 450},         {"000000450", 450},      {"999999999", 999999999},
        {"", std::nullopt},   {"7.5", std::nullopt},   {"Max", std::nullopt},
        {"-1", std::nullopt}, {"+5", std::nullopt},    {" 5", std::nullopt},
        {"5 ", std::nullopt}, {"1 000", std::nullopt}, {"1234567890", std::nullopt},
    };
    for (const auto& [text, value] : cases) {
        // The text is shown in quotes so blank-padded cases are told apart in failures.
        EXPECT_EQ(readConfigNumber(text), value) << '"' << text << '"';
    }
}

// The cable resistance field is hidden while the estimate is off: whatever it holds then is not
// in use, and the stored value stays.
TEST_F(ConfigOkTest, HiddenCableResistanceKeepsItsValue) {
    // With factoryMirror the estimate is off, so the field starts hidden. An empty text here would
    // otherwise be refused.
    open(ConfigRevision::Kt410, kNewest, factoryMirror());
    ASSERT_FALSE(form().cableResistance.visible);
    form().cableResistance.text = "";
    ASSERT_TRUE(configuration->accept()) << ::testing::PrintToString(messages());
    // The stored 80 from factoryMirror stays, and the field is refilled with "80" on OK.
    EXPECT_EQ(settings.cableResistanceMohm.load(), 80);
    EXPECT_EQ(form().cableResistance.text, "80");
}

// The form indices map to stored values: profile type index 2 gives code 253, standard port index
// 1 gives 900 mA, and log interval index 2 gives 10 s, so the timer starts with 10 × 1000 = 10000
// ms.
TEST_F(ConfigOkTest, AcceptedOkStoresEverythingAndRaisesSettingsChanged) {
    port.ratedMa = 3000;
    open(ConfigRevision::Kt450, kNewest, factoryMirror());
    configuration->setAutomaticManagement(true);
    form().profileType.index = 2;
    form().voltage.text = "9000";
    form().whenVoltage.index = 1;
    configuration->setLoadMax(true);
    form().standardPort.index = 1;
    configuration->setEstimateUpstreamVbus(true);
    form().cableResistance.text = "150";
    configuration->setManualOperatingCurrent(true);
    form().operatingCurrent.text = "2500";
    form().logInterval.index = 2;
    // Turning PD off and unticking the quick-charge box store "not set" for the PD and all four QC
    // limits. Battery Charging keeps 1500.
    configuration->setPd(false);
    form().mode(ModeBox::QuickCharge).checked = false;
    form().limit(ModeLimit::UsbC).text = "2000";
    configuration->setCapability2(true);
    form().capability2Voltage.text = "12000";
    form().capability2Current.text = "1000";

    // The limit mode is left as opened, so the applied limit equals the port's rated 3000 mA, as
    // in the mode 0 case of NewCurrentLimitFollowsTheModeAtOk.
    ASSERT_TRUE(configuration->accept()) << ::testing::PrintToString(messages());
    EXPECT_TRUE(requests.settingsChanged.load());
    EXPECT_EQ(settings.automaticManagement.load(), 1);
    EXPECT_EQ(settings.profileTypeCode.load(), 253);
    EXPECT_EQ(settings.defaultVoltageMv.load(), 9000);
    EXPECT_EQ(settings.whenVoltageNotSupported.load(), 1);
    EXPECT_EQ(settings.defaultLoadMa.load(), kSettingNotSet);
    EXPECT_EQ(settings.standardPortLimitMa.load(), 900);
    EXPECT_EQ(settings.estimateUpstreamVbus.load(), 1U);
    EXPECT_EQ(settings.cableResistanceMohm.load(), 150);
    EXPECT_EQ(settings.operatingCurrentMa.load(), 2500);
    EXPECT_EQ(settings.logIntervalS.load(), 10);
    EXPECT_EQ(requests.logIntervalS.load(), 10);
    EXPECT_EQ(settings.ppsEnabled.load(), 0);
    EXPECT_EQ(settings.modeLimit(ModeLimit::Pd).load(), kSettingNotSet);
    EXPECT_EQ(settings.modeLimit(ModeLimit::UsbC).load(), 2000);
    EXPECT_EQ(settings.modeLimit(ModeLimit::BatteryCharging).load(), 1500);
    for (ModeLimit qc : {ModeLimit::Qc5V, ModeLimit::Qc9V, ModeLimit::Qc12V, ModeLimit::Qc20V}) {
        EXPECT_EQ(settings.modeLimit(qc).load(), kSettingNotSet);
    }
    EXPECT_EQ(settings.sinkCap2VoltageMv.load(), 12000);
    EXPECT_EQ(settings.sinkCap2CurrentMa.load(), 1000);
    EXPECT_EQ(effects.appliedLimits, std::vector<std::uint16_t>{3000});
    EXPECT_EQ(port.currentLimitMa.load(), 3000);
    EXPECT_EQ(effects.vbusUpstream, std::vector<bool>{true});
    EXPECT_EQ(effects.timer, std::vector<int>{10000});
    EXPECT_TRUE(prompts.shown().empty());
}

// "Max" beside Voltage (and Load) stores the not-set value; the log interval starts the timer
// only while no graph test runs, and 0 stops it.
TEST_F(ConfigOkTest, MaxStoresNotSetAndTheLogTimerFollowsTheInterval) {
    // setVoltageMax writes "Max" into the voltage field, and OK stores that as kSettingNotSet.
    open(ConfigRevision::Kt450, kNewest, factoryMirror());
    configuration->setAutomaticManagement(true);
    configuration->setVoltageMax(true);
    EXPECT_EQ(form().voltage.text, "Max");
    form().logInterval.index = 4;
    // While a graph test runs, the nonzero interval leaves the timer untouched.
    requests.testIdle = false;
    ASSERT_TRUE(configuration->accept());
    EXPECT_EQ(settings.defaultVoltageMv.load(), kSettingNotSet);
    EXPECT_TRUE(effects.timer.empty());

    // The same dialog accepts again. Interval index 0 records a stop as 0, even though testIdle is
    // still false.
    form().logInterval.index = 0;
    ASSERT_TRUE(configuration->accept());
    EXPECT_EQ(effects.timer, std::vector<int>{0});
}

// The current limit rule on OK: Force Limit takes the list's entry whatever the source rates;
// Allow 20% stops at 5100 mA.
TEST_F(ConfigOkTest, NewCurrentLimitFollowsTheModeAtOk) {
    // In mode 2, force list index 4 gives 3000 whether the source rates 1500 or 5000, and index 8
    // gives 5000 even with a rating of 0. In mode 1 the rating plus 20% is used: 3000 gives 3600,
    // while 5000 would give 6000 and is capped at 5100. In mode 0 the rating is used as is: 2250.
    struct Case {
        std::uint32_t mode;
        int forceIndex;
        std::uint16_t ratedMa;
        std::uint16_t expected;
    };
    const Case cases[] = {
        {2, 4, 1500, 3000}, {2, 4, 5000, 3000}, {2, 8, 0, 5000},
        {1, 0, 3000, 3600}, {1, 0, 5000, 5100}, {0, 0, 2250, 2250},
    };
    // Both acceptances are set beforehand, with the danger queue empty.
    accepted.allowOverLimit = true;
    accepted.forceLimit = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " rated " << c.ratedMa);
        // Only the applied limits are cleared. Settings carry over between cases, but each OK
        // overwrites the current limit.
        effects.appliedLimits.clear();
        port.ratedMa = c.ratedMa;
        open(ConfigRevision::Kt410, kNewest, factoryMirror());
        configuration->chooseLimitMode(c.mode);
        form().forceLimit.index = c.forceIndex;
        ASSERT_TRUE(configuration->accept());
        EXPECT_EQ(settings.currentLimitMa.load(), c.expected);
        EXPECT_EQ(effects.appliedLimits, std::vector<std::uint16_t>{c.expected});
        // The chosen force index is checked as stored only for mode 2.
        if (c.mode == 2) {
            EXPECT_EQ(settings.forceLimitIndex.load(), c.forceIndex);
        }
    }
}
