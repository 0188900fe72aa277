// SPDX-License-Identifier: GPL-3.0-or-later
// The test configuration dialogs' controls: filled from the tester's settings, and the immediate
// actions with their firmware gates and danger confirmations.
#include <gtest/gtest.h>

#include <functional>

#include "config/test_configuration.h"
#include "config_fixture.h"

using namespace wattline;
using wattline::testing::ConfigFixture;
using wattline::testing::factoryMirror;
using wattline::testing::kNewest;

using ConfigOpenTest = ConfigFixture;

// The standard port limit 700 shows the second choice. The profile type code and the log interval
// map to their list indexes. A Pd limit of 6000 is lowered to 5000, in the form and in the working
// copy alike. The apple-divider limit is not set, so it shows its maximum of 3000. One mode box
// stays ticked but disabled while unlock is off.
TEST_F(ConfigOpenTest, KT450ControlsFollowTheTestersSettings) {
    TesterSettings m = factoryMirror();
    m.standardPortLimit = 700;
    m.estimateUpstreamVbus = 1;
    m.currentLimitMode = 2;
    m.profileTypeCode = 253;
    m.defaultVoltage = kSettingNotSet;
    m.defaultLoad = 1200;
    m.whenLoadNotSupported = 1;
    m.automaticManagement = 1;
    m.operatingCurrent = kSettingNotSet;
    m.ppsEnabled = 0;
    m.modeLimits = {6000, 2000, kSettingNotSet, 1500, 1500, 1500, 1500, kSettingNotSet, 1000};
    settings.logIntervalS = 30;
    open(ConfigRevision::Kt450, kNewest, m);
    const ConfigForm& f = form();
    EXPECT_EQ(f.standardPort.index, 1) << "anything but 500 shows 900mA";
    EXPECT_TRUE(f.estimate.checked);
    EXPECT_TRUE(f.cableResistance.visible);
    EXPECT_EQ(f.limitMode, 2U);
    EXPECT_TRUE(f.forceLimit.enabled);
    EXPECT_EQ(f.logInterval.index, 3);
    EXPECT_TRUE(f.automatic.checked);
    EXPECT_EQ(f.profileType.index, 2);
    EXPECT_TRUE(f.profileType.enabled);
    EXPECT_TRUE(f.voltageMax.checked);
    EXPECT_EQ(f.voltage.text, "Max");
    EXPECT_FALSE(f.voltage.enabled);
    EXPECT_FALSE(f.whenVoltage.enabled);
    EXPECT_FALSE(f.loadMax.checked);
    EXPECT_EQ(f.load.text, "1200");
    EXPECT_EQ(f.whenLoad.index, 1);
    EXPECT_FALSE(f.manualOperatingCurrent.checked);
    EXPECT_FALSE(f.operatingCurrent.visible);
    EXPECT_EQ(f.operatingCurrent.text, "Max");
    EXPECT_FALSE(f.pps.checked);
    EXPECT_FALSE(f.unlock.checked);
    EXPECT_TRUE(f.mode(ModeBox::Pd).checked);
    EXPECT_FALSE(f.mode(ModeBox::BatteryCharging).checked);
    EXPECT_FALSE(f.mode(ModeBox::AppleDivider).checked);
    EXPECT_TRUE(f.mode(ModeBox::Samsung).checked);
    EXPECT_FALSE(f.mode(ModeBox::Samsung).enabled) << "locked";
    EXPECT_TRUE(f.mode(ModeBox::QuickCharge).enabled);
    // Limits above the specification are lowered; a disabled mode shows its maximum.
    EXPECT_EQ(f.limit(ModeLimit::Pd).text, "5000");
    EXPECT_EQ(configuration->working().modeLimit(ModeLimit::Pd).load(), 5000);
    EXPECT_EQ(f.limit(ModeLimit::BatteryCharging).text, "1500");
    EXPECT_EQ(f.limit(ModeLimit::AppleDivider).text, "3000");
    EXPECT_FALSE(f.limit(ModeLimit::UsbC).enabled);
    EXPECT_FALSE(f.capability2.checked);
    EXPECT_EQ(f.capability2Voltage.text, "");
    EXPECT_FALSE(f.capability2Voltage.enabled);
}

// On firmware 46 automatic management shows unticked although the tester has it on. Voltage and
// load then show 5000 and 0 instead of the tester's 9000, and every default control and the
// profile type are disabled.
TEST_F(ConfigOpenTest, AutomaticManagementNeedsFirmware47) {
    TesterSettings m = factoryMirror();
    m.automaticManagement = 1;
    m.defaultVoltage = 9000;
    m.profileTypeCode = 254;
    open(ConfigRevision::Kt450, 46, m);
    const ConfigForm& f = form();
    EXPECT_FALSE(f.automatic.checked);
    EXPECT_EQ(f.voltage.text, "5000");
    EXPECT_EQ(f.load.text, "0");
    for (bool enabled : {f.voltage.enabled, f.load.enabled, f.voltageMax.enabled, f.loadMax.enabled,
                         f.whenVoltage.enabled, f.whenLoad.enabled, f.profileType.enabled}) {
        EXPECT_FALSE(enabled);
    }
    EXPECT_EQ(f.profileType.index, 0);
}

// On the KT410 the defaults are copied in either way but can be edited only from firmware 30.
TEST_F(ConfigOpenTest, KT410CopiesItsFieldsAndEnablesDefaultsFromFirmware30) {
    TesterSettings m = factoryMirror();
    m.loopbackEnabled = 1;
    m.defaultVoltage = 9000;
    m.defaultLoad = 750;
    m.modeLimits[0] = 4000;
    open(ConfigRevision::Kt410, 29, m);
    EXPECT_TRUE(form().loopback.checked);
    EXPECT_EQ(form().voltage.text, "9000");
    EXPECT_EQ(form().load.text, "750");
    EXPECT_FALSE(form().voltage.enabled);
    EXPECT_FALSE(form().load.enabled);
    // The fields it does not show come from the tester too, so that OK sends them back.
    EXPECT_EQ(configuration->working().modeLimit(ModeLimit::Pd).load(), 4000);
    open(ConfigRevision::Kt410, 30, m);
    EXPECT_TRUE(form().voltage.enabled);
}

using ConfigActionTest = ConfigFixture;

// The warning is asked the first time each of the two modes is chosen in a run; a refusal goes
// back to Enforce limits.
TEST_F(ConfigActionTest, LimitModesAskOncePerModeAndRun) {
    // A refused warning puts both the form and the working copy back to mode 0, and Force Limit
    // stays disabled. Each accepted mode is remembered, so switching away and back does not ask
    // again; modes 1 and 2 are accepted separately, giving three OverCurrent questions in all.
    open(ConfigRevision::Kt450, kNewest, factoryMirror());
    danger.answers = {false};
    configuration->chooseLimitMode(1);
    EXPECT_EQ(form().limitMode, 0U);
    EXPECT_EQ(configuration->working().currentLimitMode.load(), 0U);
    EXPECT_FALSE(form().forceLimit.enabled);

    danger.answers = {true};
    configuration->chooseLimitMode(1);
    EXPECT_EQ(configuration->working().currentLimitMode.load(), 1U) << "takes effect at once";
    configuration->chooseLimitMode(0);
    configuration->chooseLimitMode(1);
    EXPECT_EQ(danger.asked.size(), 2U) << "accepted before: not asked again";

    danger.answers = {true};
    configuration->chooseLimitMode(2);
    EXPECT_EQ(danger.asked.size(), 3U) << "Force Limit has its own acceptance";
    EXPECT_TRUE(form().forceLimit.enabled);
    configuration->chooseLimitMode(0);
    configuration->chooseLimitMode(2);
    EXPECT_EQ(danger.asked.size(), 3U);
    EXPECT_EQ(danger.asked, std::vector<DangerWarning>(3, DangerWarning::OverCurrent));

    // Cancelled: the mode never reached the settings; the next opening shows the tester's.
    EXPECT_EQ(settings.currentLimitMode.load(), 0U);
    open(ConfigRevision::Kt450, kNewest, factoryMirror());
    EXPECT_EQ(form().limitMode, 0U);
}

// Firmware gates of the controls: refused, the box is unticked again (PPS: ticked again) and the
// gate's message names the version.
TEST_F(ConfigActionTest, GatedControlsRefuseOnOlderFirmware) {
    // Each control is ticked on firmware one step below its gate. It must be refused, end in the
    // expected box state, and show a single "Firmware out of date" message whose text contains the
    // gate's version.
    struct Case {
        const char* name;
        std::uint8_t firmware;
        void (TestConfiguration::*action)(bool);
        std::function<bool(const ConfigForm&)> checked;
        bool expectedChecked;
        const char* version;
    };
    const Case cases[] = {
        {"automatic", 46, &TestConfiguration::setAutomaticManagement,
         [](const ConfigForm& f) { return f.automatic.checked; }, false, "4.7"},
        {"voltage max", 43, &TestConfiguration::setVoltageMax,
         [](const ConfigForm& f) { return f.voltageMax.checked; }, false, "4.4"},
        {"load max", 43, &TestConfiguration::setLoadMax,
         [](const ConfigForm& f) { return f.loadMax.checked; }, false, "4.4"},
        {"capability 2", 40, &TestConfiguration::setCapability2,
         [](const ConfigForm& f) { return f.capability2.checked; }, false, "4.1"},
        {"operating current", 37, &TestConfiguration::setManualOperatingCurrent,
         [](const ConfigForm& f) { return f.manualOperatingCurrent.checked; }, false, "3.8"},
        {"unlock", 40, &TestConfiguration::setUnlock,
         [](const ConfigForm& f) { return f.unlock.checked; }, false, "4.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.clear();
        open(ConfigRevision::Kt450, c.firmware, factoryMirror());
        (configuration.get()->*c.action)(true);
        EXPECT_EQ(c.checked(form()), c.expectedChecked);
        ASSERT_EQ(prompts.shown().size(), 1U);
        EXPECT_EQ(prompts.shown()[0].title, "Firmware out of date");
        EXPECT_NE(prompts.shown()[0].text.find(std::string("verison ") + c.version),
                  std::string::npos);
    }
    // Even unlock, which has a danger warning, never reached it: the gates refused first.
    EXPECT_TRUE(danger.asked.empty()) << "the gate comes before the warning";

    // PPS is gated on unticking. On firmware 44 the box is ticked again with one message; on 45 it
    // stays unticked.
    prompts.clear();
    open(ConfigRevision::Kt450, 44, factoryMirror());
    configuration->setPps(false);
    EXPECT_TRUE(form().pps.checked);
    EXPECT_EQ(prompts.shown().size(), 1U);
    open(ConfigRevision::Kt450, 45, factoryMirror());
    configuration->setPps(false);
    EXPECT_FALSE(form().pps.checked);
}

// A refusal leaves unlock unticked and the limit fields locked. Acceptance enables the limits and
// mode boxes. Unticking locks some boxes again, though the battery-charging box stays enabled. The
// second tick is not asked, so exactly two Profiles questions appear: one refused, one accepted.
TEST_F(ConfigActionTest, UnlockAsksOnceAndUnlocksTheProfileFields) {
    open(ConfigRevision::Kt450, kNewest, factoryMirror());
    danger.answers = {false};
    configuration->setUnlock(true);
    EXPECT_FALSE(form().unlock.checked);
    EXPECT_FALSE(form().limit(ModeLimit::Pd).enabled);

    danger.answers = {true};
    configuration->setUnlock(true);
    EXPECT_TRUE(form().unlock.checked);
    EXPECT_TRUE(form().limit(ModeLimit::Qc20V).enabled);
    EXPECT_TRUE(form().mode(ModeBox::AppleDivider).enabled);
    configuration->setUnlock(false);
    EXPECT_FALSE(form().mode(ModeBox::Samsung).enabled);
    EXPECT_TRUE(form().mode(ModeBox::BatteryCharging).enabled);
    configuration->setUnlock(true);
    EXPECT_EQ(danger.asked,
              (std::vector<DangerWarning>{DangerWarning::Profiles, DangerWarning::Profiles}));

    // The next opening in the same run starts unlocked.
    open(ConfigRevision::Kt450, kNewest, factoryMirror());
    EXPECT_TRUE(form().unlock.checked);
    EXPECT_TRUE(form().limit(ModeLimit::Pd).enabled);
}

TEST_F(ConfigActionTest, ControlActionsChangeTheirNeighbours) {
    TesterSettings m = factoryMirror();
    m.automaticManagement = 1;
    m.defaultVoltage = kSettingNotSet;
    m.defaultLoad = 800;
    m.whenLoadNotSupported = 1;
    m.operatingCurrent = 1800;
    open(ConfigRevision::Kt450, kNewest, m);

    // PD off unticks and disables PPS; PD on ticks and enables it again.
    configuration->setPd(false);
    EXPECT_FALSE(form().pps.checked);
    EXPECT_FALSE(form().pps.enabled);
    configuration->setPd(true);
    EXPECT_TRUE(form().pps.checked);
    EXPECT_TRUE(form().pps.enabled);

    // Unticking Max restores the stored value ("5000" for a voltage that is not set) and the
    // stored choice; ticking it shows "Max" and the first choice.
    configuration->setVoltageMax(false);
    EXPECT_EQ(form().voltage.text, "5000");
    EXPECT_TRUE(form().voltage.enabled);
    EXPECT_TRUE(form().whenVoltage.enabled);
    configuration->setLoadMax(true);
    EXPECT_EQ(form().load.text, "Max");
    EXPECT_EQ(form().whenLoad.index, 0);
    EXPECT_FALSE(form().whenLoad.enabled);
    configuration->setLoadMax(false);
    EXPECT_EQ(form().load.text, "800");
    EXPECT_EQ(form().whenLoad.index, 1);

    // Turning automatic management off shows 5000 and 0 and disables the profile type. Turning it
    // back on enables the default controls.
    configuration->setAutomaticManagement(false);
    EXPECT_EQ(form().voltage.text, "5000");
    EXPECT_EQ(form().load.text, "0");
    EXPECT_FALSE(form().profileType.enabled);
    configuration->setAutomaticManagement(true);
    EXPECT_TRUE(form().voltage.enabled);
    EXPECT_TRUE(form().loadMax.enabled);
    EXPECT_TRUE(form().whenLoad.enabled);

    configuration->setEstimateUpstreamVbus(true);
    EXPECT_EQ(configuration->working().estimateUpstreamVbus.load(), 1U) << "changes at once";
    EXPECT_EQ(settings.estimateUpstreamVbus.load(), 0U) << "but only in the dialog's copy";
    EXPECT_TRUE(form().cableResistance.visible);

    // The operating-current field is hidden while manual is off. Turning manual on again shows the
    // tester's 1800.
    configuration->setManualOperatingCurrent(false);
    EXPECT_FALSE(form().operatingCurrent.visible);
    configuration->setManualOperatingCurrent(true);
    EXPECT_EQ(form().operatingCurrent.text, "1800");

    configuration->setCapability2(true);
    EXPECT_TRUE(form().capability2Voltage.enabled);
    form().capability2Voltage.text = "9000";
    // Unticking capability 2 empties the voltage typed a moment earlier and disables both of its
    // fields.
    configuration->setCapability2(false);
    EXPECT_EQ(form().capability2Voltage.text, "");
    EXPECT_FALSE(form().capability2Current.enabled);
    EXPECT_TRUE(prompts.shown().empty());
}

// restoreSafeDefaults fills only the form, and the working copy keeps 1000 until OK. After
// accept() the Pd limit is 5000 and the apple-divider limit is not set, although the tester held
// 1000 for it.
TEST_F(ConfigActionTest, RestoreSafeDefaultsFillsTheFormOnly) {
    TesterSettings m = factoryMirror();
    m.modeLimits = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, kSettingNotSet};
    m.ppsEnabled = 0;
    open(ConfigRevision::Kt450, kNewest, m);
    configuration->setPd(false);
    configuration->restoreSafeDefaults();
    const std::vector<bool> ticked{true, true, true, true, false, false};
    for (std::size_t i = 0; i < kModeBoxCount; ++i) {
        EXPECT_EQ(form().modes[i].checked, ticked[i]) << i;
    }
    EXPECT_TRUE(form().pps.checked);
    EXPECT_TRUE(form().pps.enabled);
    const char* limits[] = {"5000", "3000", "1500", "1500", "1500", "1500", "1500", "3000", "2000"};
    for (std::size_t i = 0; i < kModeLimitCount; ++i) {
        EXPECT_EQ(form().limits[i].text, limits[i]) << i;
    }
    EXPECT_EQ(configuration->working().modeLimit(ModeLimit::Pd).load(), 1000)
        << "nothing stored before OK";
    ASSERT_TRUE(configuration->accept());
    EXPECT_EQ(settings.modeLimit(ModeLimit::Pd).load(), 5000);
    EXPECT_EQ(settings.modeLimit(ModeLimit::AppleDivider).load(), kSettingNotSet);
    EXPECT_EQ(settings.ppsEnabled.load(), 1);
}

// Hold load has no dialog control; switching it on needs firmware 4.2 and the hold-load warning,
// asked once per run; a refusal leaves it off.
TEST_F(ConfigActionTest, HoldLoadNeedsItsOwnWarning) {
    // Reads the working copy, because hold load has no form control to inspect.
    const auto holdLoad = [this] { return configuration->working().holdLoad.load(); };
    // Firmware 41 refuses with one message and never reaches the warning. On 42 the first warning
    // is refused and the second accepted. After off and on again no third question is asked.
    open(ConfigRevision::Kt450, 41, factoryMirror());
    configuration->setHoldLoad(true);
    EXPECT_EQ(holdLoad(), 0);
    EXPECT_EQ(prompts.shown().size(), 1U);
    EXPECT_TRUE(danger.asked.empty());

    open(ConfigRevision::Kt450, 42, factoryMirror());
    danger.answers = {false, true};
    configuration->setHoldLoad(true);
    EXPECT_EQ(holdLoad(), 0);
    configuration->setHoldLoad(true);
    EXPECT_EQ(holdLoad(), 1);
    configuration->setHoldLoad(false);
    configuration->setHoldLoad(true);
    EXPECT_EQ(holdLoad(), 1);
    EXPECT_EQ(danger.asked, std::vector<DangerWarning>(2, DangerWarning::HoldLoad));
}

// A dialog closed with Cancel leaves the process-wide settings as they were before it opened,
// whatever its immediate controls did inside it (the controls still answer at once in the form),
// and the main window hears of nothing.
TEST_F(ConfigActionTest, CancelAfterAnyImmediateControlLeavesTheSettingsUnchanged) {
    // Each case acts, then destroys the dialog, which stands for Cancel. The settings, the port's
    // current limit and the changed-settings request must all be as they were before.
    struct Case {
        const char* name;
        std::function<void(TestConfiguration&)> act;
    };
    const Case cases[] = {
        {"allow 20% over limit", [](TestConfiguration& c) { c.chooseLimitMode(1); }},
        {"force limit", [](TestConfiguration& c) { c.chooseLimitMode(2); }},
        {"enforce limits", [](TestConfiguration& c) { c.chooseLimitMode(0); }},
        {"estimate upstream VBUS", [](TestConfiguration& c) { c.setEstimateUpstreamVbus(true); }},
        {"PD", [](TestConfiguration& c) { c.setPd(false); }},
        {"PPS", [](TestConfiguration& c) { c.setPps(false); }},
        {"operating current", [](TestConfiguration& c) { c.setManualOperatingCurrent(true); }},
        {"voltage max", [](TestConfiguration& c) { c.setVoltageMax(true); }},
        {"load max", [](TestConfiguration& c) { c.setLoadMax(true); }},
        {"capability 2", [](TestConfiguration& c) { c.setCapability2(true); }},
        {"automatic management", [](TestConfiguration& c) { c.setAutomaticManagement(false); }},
        {"unlock", [](TestConfiguration& c) { c.setUnlock(true); }},
        {"restore safe defaults", [](TestConfiguration& c) { c.restoreSafeDefaults(); }},
        {"hold load", [](TestConfiguration& c) { c.setHoldLoad(true); }},
        {"a refused OK",
         [](TestConfiguration& c) {
             c.chooseLimitMode(2);
             c.setEstimateUpstreamVbus(true);
             c.form().cableResistance.text = "1001";
             // The cable resistance of 1001 makes accept() refuse, so the case ends with a Cancel
             // after a failed OK.
             EXPECT_FALSE(c.accept());
         }},
    };
    // What the tester and the program hold, alike, with a mode limit not set (a disabled mode,
    // which the dialog shows as its maximum).
    settings.currentStepMa = 50;
    settings.logIntervalS = 10;
    settings.defaultVoltageMv = 9000;
    settings.defaultLoadMa = 1000;
    settings.automaticManagement = 1;
    settings.operatingCurrentMa = kSettingNotSet;
    settings.sinkCap2VoltageMv = kSettingNotSet;
    settings.sinkCap2CurrentMa = kSettingNotSet;
    for (std::size_t i = 0; i < kModeLimitCount; ++i) {
        settings.modeLimitsMa[i] = kModeLimitMaximaMa[i];
    }
    settings.modeLimit(ModeLimit::AppleDivider) = kSettingNotSet;
    // The mirror is derived from the program's settings, so the dialog opens on exactly what the
    // program holds.
    TesterSettings mirror;
    copySettingsToMirror(settings, mirror);
    TestSettings before;
    copyTestSettings(settings, before);
    port.ratedMa = 3000;
    port.currentLimitMa = 3000;
    // Every case queues a Yes. Only four questions occur across all cases: modes 1 and 2 (the
    // refused OK reuses mode 2's acceptance), unlock and hold load.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.clear();
        danger.answers = {true};
        open(ConfigRevision::Kt450, kNewest, mirror);
        c.act(*configuration);
        configuration.reset();  // Cancel
        EXPECT_TRUE(sameTestSettings(settings, before));
        EXPECT_EQ(port.currentLimitMa.load(), 3000);
        EXPECT_FALSE(requests.settingsChanged.load());
    }
    // Across every case nothing reached the tester, VBUS estimate or timer effects.
    EXPECT_TRUE(effects.appliedLimits.empty());
    EXPECT_TRUE(effects.vbusUpstream.empty());
    EXPECT_TRUE(effects.timer.empty());
    EXPECT_EQ(danger.asked.size(), 4U) << "each warning was answered, so each control acted";
}
