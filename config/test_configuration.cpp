// SPDX-License-Identifier: GPL-3.0-or-later
// TestConfiguration: filling the controls at opening, and the controls' immediate actions. OK's
// checks are in test_configuration_ok.cpp.
#include "config/test_configuration.h"

#include <algorithm>

#include "config/configuration_fields.h"

namespace wattline {

using namespace configuration_fields;

namespace {

// Firmware (tenths) that brought each control.
constexpr std::uint8_t kFirmwareKt410Defaults = 30;
// Compared with c_.firmwareVersion or passed to firmwareGate, in tenths: 38 means version 3.8.
constexpr std::uint8_t kFirmwareOperatingCurrent = 38;
constexpr std::uint8_t kFirmwareProfileSettings = 41;  // unlock, capability 2
constexpr std::uint8_t kFirmwareHoldLoad = 42;
constexpr std::uint8_t kFirmwareMax = 44;
constexpr std::uint8_t kFirmwarePps = 45;
constexpr std::uint8_t kFirmwareAutomatic = 47;

// Finds the list position by exact match in kLogIntervalSeconds; for example, 30 seconds gives
// position 3.
int logIntervalPosition(std::uint8_t seconds) {
    for (std::size_t i = 0; i < kLogIntervalSeconds.size(); ++i) {
        if (kLogIntervalSeconds[i] == seconds) {
            return static_cast<int>(i);
        }
    }
    // A stored interval that is not in the table, such as 5, shows as position 0, "Disabled".
    return 0;
}

}  // namespace

TestConfiguration::TestConfiguration(ConfigRevision revision, ConfigurationContext context)
    : revision_(revision), c_(std::move(context)) {
    // The revision is also kept in revision_, because open() resets the form and must set it
    // again.
    form_.revision = revision;
}

void TestConfiguration::open(const TesterSettings& mirror) {
    // The fields the tester does not keep (the steps, the log interval, the force limit entry)
    // start from the program's; the rest from the tester's copy.
    copyTestSettings(c_.settings, work_);
    // Order matters: the program's values go in first, then every field the tester sends
    // overwrites them. Reversing the two calls would let the program's start values win.
    copyMirrorToSettings(mirror, work_);
    // Clears every control from any earlier opening; ConfigForm{} defaults to Kt450, hence the
    // next line.
    form_ = ConfigForm{};
    form_.revision = revision_;
    fillCommon();
    if (revision_ == ConfigRevision::Kt410) {
        fillKt410();
    } else {
        fillKt450();
    }
}

void TestConfiguration::fillCommon() {
    const TestSettings& s = work_;
    form_.currentStep.text = number(s.currentStepMa.load());
    form_.timeStep.text = number(s.timeStepMs.load());
    form_.limitMode = s.currentLimitMode.load();
    // A stored index outside 0..8 is clamped: 12 shows "5A" and -1 shows "1A".
    form_.forceLimit.index = clampedIndex(s.forceLimitIndex.load(), kForceLimitTexts.size());
    form_.forceLimit.enabled = form_.limitMode == kForceMode;
    form_.loopback.checked = s.loopbackEnabled.load() != 0;
    // Only exactly 500 selects "500mA"; any other stored value shows "900mA".
    form_.standardPort.index = s.standardPortLimitMa.load() == 500 ? 0 : 1;
    form_.estimate.checked = s.estimateUpstreamVbus.load() != 0;
    form_.cableResistance.text = number(s.cableResistanceMohm.load());
    form_.cableResistance.visible = form_.estimate.checked;
    form_.logInterval.index = logIntervalPosition(s.logIntervalS.load());
}

void TestConfiguration::fillKt410() {
    const TestSettings& s = work_;
    // Before KT410 firmware 3.0 the defaults are shown but cannot be edited.
    const bool editable = c_.firmwareVersion >= kFirmwareKt410Defaults;
    form_.voltage = {number(s.defaultVoltageMv.load()), editable, true};
    form_.load = {number(s.defaultLoadMa.load()), editable, true};
}

void TestConfiguration::fillKt450() {
    TestSettings& s = work_;
    // 1. The choice lists.
    form_.whenVoltage.index = s.whenVoltageNotSupported.load() != 0 ? 1 : 0;
    form_.whenLoad.index = s.whenLoadNotSupported.load() != 0 ? 1 : 0;
    // Profile type codes count down from 255: 255 is "Any", 254 "PD-FIX", 253 "PD-PPS" and 252
    // "PD-AVS". Any other code gives a position outside 0..3 and shows "Any".
    const int type = kProfileTypeAny - s.profileTypeCode.load();
    form_.profileType.index =
        type >= 0 && type < static_cast<int>(kProfileTypeTexts.size()) ? type : 0;
    // 2. Default voltage and load, or "Max".
    const auto fillDefault = [](std::uint16_t value, EditControl& edit, CheckControl& max,
                                ListControl& when) {
        // A value that is not set means "Max": the box is ticked, the edit shows "Max" and is
        // locked, and the when-not-supported list is locked at its first entry.
        const bool set = value != kSettingNotSet;
        max.checked = !set;
        edit.text = set ? number(value) : kMaxText;
        edit.enabled = set;
        when.enabled = set;
        if (!set) {
            when.index = 0;
        }
    };
    fillDefault(s.defaultVoltageMv.load(), form_.voltage, form_.voltageMax, form_.whenVoltage);
    fillDefault(s.defaultLoadMa.load(), form_.load, form_.loadMax, form_.whenLoad);
    // 3. Automatic management.
    form_.automatic.checked =
        s.automaticManagement.load() != 0 && c_.firmwareVersion >= kFirmwareAutomatic;
    // Off when the tester has automatic management off or the firmware is below 4.7. The locked
    // placeholders then replace what step 2 filled in the form, unticked Max boxes included; work_
    // keeps the tester's values.
    if (!form_.automatic.checked) {
        disableAutomaticControls();
    }
    // 4. Operating current.
    const std::uint16_t operating = s.operatingCurrentMa.load();
    // An operating current that is not set leaves the box unticked and the edit hidden.
    form_.manualOperatingCurrent.checked = operating != kSettingNotSet;
    form_.operatingCurrent.visible = form_.manualOperatingCurrent.checked;
    form_.operatingCurrent.text =
        form_.manualOperatingCurrent.checked ? number(operating) : kMaxText;
    // 5. PPS.
    form_.pps.checked = s.ppsEnabled.load() != 0;
    // 6. Unlocking, as accepted in this run.
    form_.unlock.checked = c_.accepted.unlockProfiles.load();
    // Unlock follows only this run's acceptance, never a stored setting; applyLock then locks or
    // frees the two unlockable boxes and every limit edit.
    applyLock();
    // 7. A mode is enabled when its limit is set (QC by its 5 V limit).
    for (const ModeSlots& slots : kModeSlots) {
        // Each box is judged by its first slot only. For QC that is slot 3, so the other three QC
        // limits never tick the box.
        form_.mode(slots.box).checked = s.modeLimitsMa[slots.first].load() != kSettingNotSet;
    }
    form_.pps.enabled = form_.mode(ModeBox::Pd).checked;
    // 8. No limit above what the specifications allow; a disabled mode shows that maximum.
    for (std::size_t i = 0; i < kModeLimitCount; ++i) {
        // The clamp is written back into work_, so OK starts from values within the maxima; for
        // example, a stored slot 3 of 4000 becomes 3000. After this, only the boxes from step 7
        // record which modes are off.
        const std::uint16_t limit = std::min(s.modeLimitsMa[i].load(), kModeLimitMaximaMa[i]);
        s.modeLimitsMa[i] = limit;
        form_.limits[i].text = number(limit);
    }
    // 9. The second sink capability.
    const std::uint16_t capVoltage = s.sinkCap2VoltageMv.load();
    const std::uint16_t capCurrent = s.sinkCap2CurrentMa.load();
    const bool capability = capVoltage != kSettingNotSet || capCurrent != kSettingNotSet;
    form_.capability2.checked = capability;
    form_.capability2Voltage = {capability ? number(capVoltage) : "", capability, true};
    form_.capability2Current = {capability ? number(capCurrent) : "", capability, true};
}

// Voltage shows 5000 and load 0; everything is locked, the Max boxes are unticked and the lists
// return to their first entry. Only the form changes.
void TestConfiguration::disableAutomaticControls() {
    form_.voltage = {number(kUnsetVoltageText), false, true};
    form_.load = {number(kUnsetLoadText), false, true};
    form_.voltageMax = {false, false};
    form_.loadMax = {false, false};
    form_.whenVoltage = {0, false};
    form_.whenLoad = {0, false};
    form_.profileType = {0, false};
}

// Called at opening and after each setUnlock. Apple divider and Samsung follow the unlock box
// while the other four boxes are always usable; all nine limit edits follow it too.
void TestConfiguration::applyLock() {
    const bool unlocked = form_.unlock.checked;
    for (ModeBox box : {ModeBox::AppleDivider, ModeBox::Samsung}) {
        form_.mode(box).enabled = unlocked;
    }
    for (ModeBox box :
         {ModeBox::Pd, ModeBox::UsbC, ModeBox::BatteryCharging, ModeBox::QuickCharge}) {
        form_.mode(box).enabled = true;
    }
    for (EditControl& limit : form_.limits) {
        limit.enabled = unlocked;
    }
}

// ---- Immediate actions ----

void TestConfiguration::chooseLimitMode(std::uint32_t mode) {
    // Enforce never needs a warning. The other two modes share the over-current warning but each
    // keeps its own acceptance, so accepting one still asks for the other.
    TestSettings& s = work_;
    if (mode == kEnforceMode) {
        s.currentLimitMode = kEnforceMode;
        form_.limitMode = kEnforceMode;
        form_.forceLimit.enabled = false;
        return;
    }
    // Any other value leaves both work_ and the form as they are.
    if (mode != kAllowOverMode && mode != kForceMode) {
        return;
    }
    // Choosing the mode work_ already holds, for example force mode read from the tester, skips
    // the warning.
    if (s.currentLimitMode.load() != mode) {
        std::atomic<bool>& accepted =
            mode == kAllowOverMode ? c_.accepted.allowOverLimit : c_.accepted.forceLimit;
        if (!accepted.load()) {
            // A refusal falls back to enforce in both work_ and the form.
            if (!c_.danger.confirm(DangerWarning::OverCurrent)) {
                s.currentLimitMode = kEnforceMode;
                form_.limitMode = kEnforceMode;
                form_.forceLimit.enabled = false;
                return;
            }
            accepted = true;
        }
        s.currentLimitMode = mode;
    }
    form_.limitMode = mode;
    form_.forceLimit.enabled = mode == kForceMode;
}

void TestConfiguration::setEstimateUpstreamVbus(bool on) {
    // Goes into work_ at once; the main window's VBUS label changes only when OK commits.
    work_.estimateUpstreamVbus = on ? 1 : 0;
    form_.estimate.checked = on;
    form_.cableResistance.visible = on;
}

void TestConfiguration::setPd(bool on) {
    form_.mode(ModeBox::Pd).checked = on;
    // Unticking PD also unticks and locks PPS; ticking it enables PPS and ticks it.
    form_.pps = {on, on};
}

void TestConfiguration::setPps(bool on) {
    // The gate is asked on every change, unticking included; below firmware 4.5 the box stays
    // ticked.
    form_.pps.checked = c_.firmwareGate(kFirmwarePps) ? on : true;
}

void TestConfiguration::setManualOperatingCurrent(bool on) {
    // Only switching on is gated. Switching on shows the stored current, or "Max" when none is
    // set.
    if (on && !c_.firmwareGate(kFirmwareOperatingCurrent)) {
        on = false;
    }
    form_.manualOperatingCurrent.checked = on;
    form_.operatingCurrent.visible = on;
    if (on) {
        const std::uint16_t stored = work_.operatingCurrentMa.load();
        form_.operatingCurrent.text = stored == kSettingNotSet ? kMaxText : number(stored);
    }
}

// Ticking needs firmware 4.4. Unticking fills the edit from work_, showing 5000 for a voltage that
// is not set, and restores the stored when-not-supported choice.
void TestConfiguration::setVoltageMax(bool on) {
    if (on && !c_.firmwareGate(kFirmwareMax)) {
        on = false;
    }
    form_.voltageMax.checked = on;
    form_.voltage.enabled = !on;
    form_.whenVoltage.enabled = !on;
    if (on) {
        form_.voltage.text = kMaxText;
        form_.whenVoltage.index = 0;
    } else {
        form_.voltage.text = maybeNumber(work_.defaultVoltageMv.load(), kUnsetVoltageText);
        form_.whenVoltage.index = work_.whenVoltageNotSupported.load() != 0 ? 1 : 0;
    }
}

// Same as setVoltageMax, but an unset load shows 0.
void TestConfiguration::setLoadMax(bool on) {
    if (on && !c_.firmwareGate(kFirmwareMax)) {
        on = false;
    }
    form_.loadMax.checked = on;
    form_.load.enabled = !on;
    form_.whenLoad.enabled = !on;
    if (on) {
        form_.load.text = kMaxText;
        form_.whenLoad.index = 0;
    } else {
        form_.load.text = maybeNumber(work_.defaultLoadMa.load(), kUnsetLoadText);
        form_.whenLoad.index = work_.whenLoadNotSupported.load() != 0 ? 1 : 0;
    }
}

void TestConfiguration::setCapability2(bool on) {
    if (on && !c_.firmwareGate(kFirmwareProfileSettings)) {
        on = false;
    }
    form_.capability2.checked = on;
    form_.capability2Voltage.enabled = on;
    form_.capability2Current.enabled = on;
    // Unticking clears both edits, so no old value shows while they are locked.
    if (!on) {
        form_.capability2Voltage.text.clear();
        form_.capability2Current.text.clear();
    }
}

// Switching off locks everything with the placeholders. Switching on enables controls according to
// the Max boxes but keeps the current texts and list positions, so the placeholders stay until the
// user edits them.
void TestConfiguration::setAutomaticManagement(bool on) {
    if (on && !c_.firmwareGate(kFirmwareAutomatic)) {
        on = false;
    }
    form_.automatic.checked = on;
    if (!on) {
        disableAutomaticControls();
        return;
    }
    form_.voltage.enabled = !form_.voltageMax.checked;
    form_.load.enabled = !form_.loadMax.checked;
    form_.voltageMax.enabled = true;
    form_.loadMax.enabled = true;
    form_.whenVoltage.enabled = !form_.voltageMax.checked;
    form_.whenLoad.enabled = !form_.loadMax.checked;
    form_.profileType.enabled = true;
}

// Switching on needs firmware 4.1 and, once per run, the Profiles warning. Old firmware or a
// refusal leaves the box unticked. Switching off needs neither.
void TestConfiguration::setUnlock(bool on) {
    if (on) {
        if (!c_.firmwareGate(kFirmwareProfileSettings)) {
            on = false;
        } else if (!c_.accepted.unlockProfiles.load()) {
            if (c_.danger.confirm(DangerWarning::Profiles)) {
                c_.accepted.unlockProfiles = true;
            } else {
                on = false;
            }
        }
    }
    form_.unlock.checked = on;
    applyLock();
}

// Changes only the form: the four basic modes are ticked, Apple and Samsung unticked, PPS ticked
// and usable, and each limit is taken from kSafeModeLimitsMa; for example, QC slot 3 gets 1500
// instead of its 3000 maximum. The enabled states of the boxes stay as they are.
void TestConfiguration::restoreSafeDefaults() {
    for (ModeBox box :
         {ModeBox::Pd, ModeBox::UsbC, ModeBox::BatteryCharging, ModeBox::QuickCharge}) {
        form_.mode(box).checked = true;
    }
    form_.mode(ModeBox::AppleDivider).checked = false;
    form_.mode(ModeBox::Samsung).checked = false;
    form_.pps = {true, true};
    for (std::size_t i = 0; i < kModeLimitCount; ++i) {
        form_.limits[i].text = number(kSafeModeLimitsMa[i]);
    }
}

// Same gate-then-warn steps as setUnlock, but at firmware 4.2 with the hold-load acceptance.
// Switching off always stores 0.
void TestConfiguration::setHoldLoad(bool on) {
    if (on) {
        if (!c_.firmwareGate(kFirmwareHoldLoad)) {
            on = false;
        } else if (!c_.accepted.holdLoad.load()) {
            if (c_.danger.confirm(DangerWarning::HoldLoad)) {
                c_.accepted.holdLoad = true;
            } else {
                on = false;
            }
        }
    }
    // There is no form control, so the result exists only in work_ until OK commits it.
    work_.holdLoad = on ? 1 : 0;
}

}  // namespace wattline
