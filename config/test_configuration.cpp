// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/test_configuration.h"

#include <algorithm>

#include "common/text_format.h"
#include "monitor/power_control.h"
#include "monitor/voltage_window.h"

namespace wattline {

namespace {

constexpr std::uint32_t kEnforceMode = 0;
constexpr std::uint32_t kAllowOverMode = 1;
constexpr std::uint32_t kForceMode = 2;

// Firmware (tenths) that brought each control.
constexpr std::uint8_t kFirmwareKt410Defaults = 30;
constexpr std::uint8_t kFirmwareOperatingCurrent = 38;
constexpr std::uint8_t kFirmwareProfileSettings = 41;  // unlock, capability 2
constexpr std::uint8_t kFirmwareHoldLoad = 42;
constexpr std::uint8_t kFirmwareMax = 44;
constexpr std::uint8_t kFirmwarePps = 45;
constexpr std::uint8_t kFirmwareAutomatic = 47;

constexpr std::size_t kEditChars = 9;
constexpr const char* kMaxText = "Max";
constexpr int kUnsetVoltageText = 5000;  // what an edit shows for a voltage that is not set
constexpr int kUnsetLoadText = 0;

constexpr std::uint8_t kProfileTypeAny = 255;

// The fields as the refusals of what was typed name them.
constexpr const char* kDefaultVoltageName = "Default Voltage (mV)";
constexpr const char* kDefaultCurrentName = "Default Current (mA)";

std::string number(int value) {
    return formatText("%d", value);
}

std::string maybeNumber(std::uint16_t value, int whenNotSet) {
    return number(value == kSettingNotSet ? whenNotSet : int{value});
}

// A value that is not set shows as an empty field.
std::string maybeNumber(std::uint16_t value) {
    return value == kSettingNotSet ? std::string() : number(value);
}

int logIntervalPosition(std::uint8_t seconds) {
    for (std::size_t i = 0; i < kLogIntervalSeconds.size(); ++i) {
        if (kLogIntervalSeconds[i] == seconds) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

int clampedIndex(int index, std::size_t count) {
    return std::clamp(index, 0, static_cast<int>(count) - 1);
}

// The limit slots behind each mode box.
struct ModeSlots {
    ModeBox box;
    std::size_t first;
    std::size_t count;
};
constexpr std::array<ModeSlots, kModeBoxCount> kModeSlots{{
    {ModeBox::Pd, 0, 1},
    {ModeBox::UsbC, 1, 1},
    {ModeBox::BatteryCharging, 2, 1},
    {ModeBox::QuickCharge, 3, 4},
    {ModeBox::AppleDivider, 7, 1},
    {ModeBox::Samsung, 8, 1},
}};

// The names of the limits as the "specifications do not allow" refusals spell them.
constexpr std::array<const char*, kModeLimitCount> kModeLimitNames{
    "PD",     "USB-C",  "Battery Charging", "QC 5V",        "QC 9V",
    "QC 12V", "QC 20V", "Apple Divider",    "Samsung 5V 2A"};

}  // namespace

std::optional<int> readConfigNumber(const std::string& text) {
    if (text.empty() || text.size() > kEditChars ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoi(text);  // nine digits at most: no overflow
}

TestConfiguration::TestConfiguration(ConfigRevision revision, ConfigurationContext context)
    : revision_(revision), c_(std::move(context)) {
    form_.revision = revision;
}

void TestConfiguration::open(const TesterSettings& mirror) {
    // The fields the tester does not keep (the steps, the log interval, the force limit entry)
    // start from the program's; the rest from the tester's copy.
    copyTestSettings(c_.settings, work_);
    copyMirrorToSettings(mirror, work_);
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
    form_.forceLimit.index = clampedIndex(s.forceLimitIndex.load(), kForceLimitTexts.size());
    form_.forceLimit.enabled = form_.limitMode == kForceMode;
    form_.loopback.checked = s.loopbackEnabled.load() != 0;
    form_.standardPort.index = s.standardPortLimitMa.load() == 500 ? 0 : 1;
    form_.estimate.checked = s.estimateUpstreamVbus.load() != 0;
    form_.cableResistance.text = number(s.cableResistanceMohm.load());
    form_.cableResistance.visible = form_.estimate.checked;
    form_.logInterval.index = logIntervalPosition(s.logIntervalS.load());
}

void TestConfiguration::fillKt410() {
    const TestSettings& s = work_;
    const bool editable = c_.firmwareVersion >= kFirmwareKt410Defaults;
    form_.voltage = {number(s.defaultVoltageMv.load()), editable, true};
    form_.load = {number(s.defaultLoadMa.load()), editable, true};
}

void TestConfiguration::fillKt450() {
    TestSettings& s = work_;
    // 1. The choice lists.
    form_.whenVoltage.index = s.whenVoltageNotSupported.load() != 0 ? 1 : 0;
    form_.whenLoad.index = s.whenLoadNotSupported.load() != 0 ? 1 : 0;
    const int type = kProfileTypeAny - s.profileTypeCode.load();
    form_.profileType.index =
        type >= 0 && type < static_cast<int>(kProfileTypeTexts.size()) ? type : 0;
    // 2. Default voltage and load, or "Max".
    const auto fillDefault = [](std::uint16_t value, EditControl& edit, CheckControl& max,
                                ListControl& when) {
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
    if (!form_.automatic.checked) {
        disableAutomaticControls();
    }
    // 4. Operating current.
    const std::uint16_t operating = s.operatingCurrentMa.load();
    form_.manualOperatingCurrent.checked = operating != kSettingNotSet;
    form_.operatingCurrent.visible = form_.manualOperatingCurrent.checked;
    form_.operatingCurrent.text =
        form_.manualOperatingCurrent.checked ? number(operating) : kMaxText;
    // 5. PPS.
    form_.pps.checked = s.ppsEnabled.load() != 0;
    // 6. Unlocking, as accepted in this run.
    form_.unlock.checked = c_.accepted.unlockProfiles.load();
    applyLock();
    // 7. A mode is enabled when its limit is set (QC by its 5 V limit).
    for (const ModeSlots& slots : kModeSlots) {
        form_.mode(slots.box).checked = s.modeLimitsMa[slots.first].load() != kSettingNotSet;
    }
    form_.pps.enabled = form_.mode(ModeBox::Pd).checked;
    // 8. No limit above what the specifications allow; a disabled mode shows that maximum.
    for (std::size_t i = 0; i < kModeLimitCount; ++i) {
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

void TestConfiguration::disableAutomaticControls() {
    form_.voltage = {number(kUnsetVoltageText), false, true};
    form_.load = {number(kUnsetLoadText), false, true};
    form_.voltageMax = {false, false};
    form_.loadMax = {false, false};
    form_.whenVoltage = {0, false};
    form_.whenLoad = {0, false};
    form_.profileType = {0, false};
}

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
    TestSettings& s = work_;
    if (mode == kEnforceMode) {
        s.currentLimitMode = kEnforceMode;
        form_.limitMode = kEnforceMode;
        form_.forceLimit.enabled = false;
        return;
    }
    if (mode != kAllowOverMode && mode != kForceMode) {
        return;
    }
    if (s.currentLimitMode.load() != mode) {
        std::atomic<bool>& accepted =
            mode == kAllowOverMode ? c_.accepted.allowOverLimit : c_.accepted.forceLimit;
        if (!accepted.load()) {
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
    work_.estimateUpstreamVbus = on ? 1 : 0;
    form_.estimate.checked = on;
    form_.cableResistance.visible = on;
}

void TestConfiguration::setPd(bool on) {
    form_.mode(ModeBox::Pd).checked = on;
    form_.pps = {on, on};
}

void TestConfiguration::setPps(bool on) {
    form_.pps.checked = c_.firmwareGate(kFirmwarePps) ? on : true;
}

void TestConfiguration::setManualOperatingCurrent(bool on) {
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
    if (!on) {
        form_.capability2Voltage.text.clear();
        form_.capability2Current.text.clear();
    }
}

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
    work_.holdLoad = on ? 1 : 0;
}

// ---- OK ----

bool TestConfiguration::refuse(EditControl& edit, const std::string& correctedText,
                               const std::string& message) {
    edit.text = correctedText;
    c_.messages.showMessage(message, kConfigErrorTitle);
    return false;
}

std::optional<int> TestConfiguration::fieldNumber(EditControl& edit, const char* name,
                                                  const std::string& heldText) {
    if (auto value = readConfigNumber(edit.text)) {
        return value;
    }
    refuse(edit, heldText,
           edit.text.empty()
               ? formatText("Enter a value for %s.", name)
               : formatText("The value \"%s\" for %s is not a whole number of at most 9 digits.",
                            edit.text.c_str(), name));
    return std::nullopt;
}

bool TestConfiguration::accept() {
    TestSettings& s = work_;
    // 1. The new current limit; the main window follows once OK succeeds.
    const std::uint32_t mode = s.currentLimitMode.load();
    if (mode == kForceMode) {
        s.forceLimitIndex = static_cast<std::uint16_t>(
            clampedIndex(form_.forceLimit.index, kForceLimitTexts.size()));
    }
    const std::uint16_t limit = currentLimitRule(c_.port.ratedMa.load(), mode,
                                                 s.forceLimitIndex.load(), s.currentLimitMa.load());
    s.currentLimitMa = limit;
    // 2., 3.
    if (!checkSteps()) {
        return false;
    }
    // 4.
    if (revision_ == ConfigRevision::Kt410 ? !checkDefaultsKt410() : !checkDefaultsKt450()) {
        return false;
    }
    // 5.
    s.standardPortLimitMa = static_cast<std::uint16_t>(form_.standardPort.index == 1 ? 900 : 500);
    s.loopbackEnabled = form_.loopback.checked ? 1 : 0;
    s.estimateUpstreamVbus = form_.estimate.checked ? 1 : 0;
    // 6.
    if (!checkCableResistance()) {
        return false;
    }
    // 7.
    if (revision_ == ConfigRevision::Kt450 && !checkOperatingCurrent()) {
        return false;
    }
    // 8.
    storeLogInterval();
    // 9., 10.
    if (revision_ == ConfigRevision::Kt450 && (!checkModeLimits() || !checkCapability2())) {
        return false;
    }
    // 11.
    commit();
    return true;
}

void TestConfiguration::commit() {
    copyTestSettings(work_, c_.settings);
    const std::uint16_t limit = work_.currentLimitMa.load();
    c_.port.currentLimitMa = limit;
    c_.effects.applyCurrentLimit(limit);
    c_.effects.showVbusAsUpstream(work_.estimateUpstreamVbus.load() != 0);
    c_.requests.timePerTestStepMs = work_.timeStepMs.load();
    const std::uint8_t seconds = work_.logIntervalS.load();
    c_.requests.logIntervalS = seconds;
    if (seconds == 0) {
        c_.effects.stopMeasurementTimer();
    } else if (c_.requests.testIdle.load()) {
        c_.effects.startMeasurementTimer(std::chrono::milliseconds(seconds * 1000));
    }
    c_.requests.settingsChanged.store(true, std::memory_order_release);
}

bool TestConfiguration::checkSteps() {
    const auto current =
        fieldNumber(form_.currentStep, "Current Intervals (mA)", number(work_.currentStepMa));
    if (!current) {
        return false;
    }
    if (*current < 5) {
        return refuse(form_.currentStep, "5", "Minimum value for Current Intervals is 5mA");
    }
    if (*current > 500) {
        return refuse(form_.currentStep, "500", "Maximum value for Current Intervals is 500mA");
    }
    const auto time =
        fieldNumber(form_.timeStep, "Time Intervals (msec)", number(work_.timeStepMs));
    if (!time) {
        return false;
    }
    const int shortest = *current * 4 / 3;
    if (*time < shortest) {
        const int corrected = (shortest / 50 + 1) * 50;
        return refuse(form_.timeStep, number(corrected),
                      formatText("Maximum value for Time Intervals at %dmA steps is %d mSec",
                                 *current, corrected));
    }
    if (*time > 60000) {
        return refuse(form_.timeStep, "60000", "Maximum value for Time Intervals is 60000 mSec");
    }
    work_.currentStepMa = static_cast<std::uint16_t>(*current);
    work_.timeStepMs = static_cast<std::uint16_t>(*time);
    return true;
}

bool TestConfiguration::checkDefaultsKt410() {
    const auto voltage =
        fieldNumber(form_.voltage, kDefaultVoltageName, number(work_.defaultVoltageMv));
    if (!voltage) {
        return false;
    }
    if (*voltage > 20000) {
        return refuse(form_.voltage, "20000", "Maximum value for Default Voltage is 20000mV");
    }
    work_.defaultVoltageMv = static_cast<std::uint16_t>(*voltage);
    const auto current = fieldNumber(form_.load, kDefaultCurrentName, number(work_.defaultLoadMa));
    if (!current) {
        return false;
    }
    if (*current > 5000) {
        return refuse(form_.load, "5000", "Maximum value for Default Current is 5000mA");
    }
    work_.defaultLoadMa = static_cast<std::uint16_t>(*current);
    return true;
}

bool TestConfiguration::checkDefaultsKt450() {
    TestSettings& s = work_;
    s.automaticManagement = form_.automatic.checked ? 1 : 0;
    s.profileTypeCode = static_cast<std::uint8_t>(
        kProfileTypeAny - clampedIndex(form_.profileType.index, kProfileTypeTexts.size()));
    if (form_.voltageMax.checked) {
        s.defaultVoltageMv = kSettingNotSet;
    } else {
        const auto voltage = fieldNumber(form_.voltage, kDefaultVoltageName,
                                         maybeNumber(s.defaultVoltageMv, kUnsetVoltageText));
        if (!voltage) {
            return false;
        }
        if (*voltage > 21000) {
            return refuse(form_.voltage, "21000", "Maximum value for Default Voltage is 21000mV");
        }
        s.defaultVoltageMv = static_cast<std::uint16_t>(*voltage);
    }
    if (form_.loadMax.checked) {
        s.defaultLoadMa = kSettingNotSet;
    } else {
        const auto load = fieldNumber(form_.load, kDefaultCurrentName,
                                      maybeNumber(s.defaultLoadMa, kUnsetLoadText));
        if (!load) {
            return false;
        }
        if (*load > 5000) {
            return refuse(form_.load, "5000", "Maximum value for Default Current is 5000mA");
        }
        s.defaultLoadMa = static_cast<std::uint16_t>(*load);
    }
    s.whenVoltageNotSupported = form_.whenVoltage.index == 1 ? 1 : 0;
    s.whenLoadNotSupported = form_.whenLoad.index == 1 ? 1 : 0;
    return true;
}

bool TestConfiguration::checkCableResistance() {
    const std::string held = number(work_.cableResistanceMohm);
    if (!form_.cableResistance.visible && !readConfigNumber(form_.cableResistance.text)) {
        // Hidden with the estimate off, the field is not in use: it keeps the stored value.
        form_.cableResistance.text = held;
    }
    const auto resistance =
        fieldNumber(form_.cableResistance, "Cable Resistance (milliohms)", held);
    if (!resistance) {
        return false;
    }
    if (*resistance > 1000) {
        work_.cableResistanceMohm = 0;
        return refuse(form_.cableResistance, "0",
                      "Maximum value for Cable Resistance is 1000 milliohms");
    }
    work_.cableResistanceMohm = static_cast<std::uint16_t>(*resistance);
    return true;
}

bool TestConfiguration::checkOperatingCurrent() {
    TestSettings& s = work_;
    if (!form_.manualOperatingCurrent.checked || form_.operatingCurrent.text == kMaxText) {
        s.operatingCurrentMa = kSettingNotSet;
        form_.operatingCurrent.text = kMaxText;
        return true;
    }
    const std::uint16_t stored = s.operatingCurrentMa.load();
    const auto current =
        fieldNumber(form_.operatingCurrent, "Operating Current (mA)",
                    stored == kSettingNotSet ? std::string(kMaxText) : number(stored));
    if (!current) {
        return false;
    }
    if (*current > 5000) {
        s.operatingCurrentMa = kSettingNotSet;
        return refuse(form_.operatingCurrent, kMaxText,
                      "Maximum value for Operating Current is 5000mA");
    }
    s.operatingCurrentMa = static_cast<std::uint16_t>(*current);
    return true;
}

void TestConfiguration::storeLogInterval() {
    const std::uint8_t seconds = kLogIntervalSeconds[static_cast<std::size_t>(
        clampedIndex(form_.logInterval.index, kLogIntervalSeconds.size()))];
    work_.logIntervalS = seconds;
}

bool TestConfiguration::checkModeLimits() {
    TestSettings& s = work_;
    s.ppsEnabled = form_.pps.checked ? 1 : 0;
    for (const ModeSlots& slots : kModeSlots) {
        const bool enabled = form_.mode(slots.box).checked;
        for (std::size_t i = slots.first; i < slots.first + slots.count; ++i) {
            if (!enabled) {
                s.modeLimitsMa[i] = kSettingNotSet;
                continue;
            }
            const int maximum = kModeLimitMaximaMa[i];
            const std::string name = formatText("%s Limit (mA)", kModeLimitNames[i]);
            const auto limit =
                fieldNumber(form_.limits[i], name.c_str(),
                            number(std::min<int>(s.modeLimitsMa[i].load(), maximum)));
            if (!limit) {
                return false;
            }
            if (*limit > maximum) {
                return refuse(form_.limits[i], number(maximum),
                              formatText("The specifications do not allow profiles of type %s to "
                                         "exceed %dmA. To further increase the current limit, "
                                         "use the Disable Current Limit settings.",
                                         kModeLimitNames[i], maximum));
            }
            s.modeLimitsMa[i] = static_cast<std::uint16_t>(*limit);
        }
    }
    return true;
}

bool TestConfiguration::checkCapability2() {
    TestSettings& s = work_;
    if (!form_.capability2.checked) {
        s.sinkCap2VoltageMv = kSettingNotSet;
        s.sinkCap2CurrentMa = kSettingNotSet;
        return true;
    }
    const auto voltage = fieldNumber(form_.capability2Voltage, "Capability 2 Voltage (mV)",
                                     maybeNumber(s.sinkCap2VoltageMv));
    if (!voltage) {
        return false;
    }
    if (*voltage > 21000) {
        return refuse(form_.capability2Voltage, "21000",
                      "Maximum voltage of the sink's capability is 21000mV.");
    }
    const auto current = fieldNumber(form_.capability2Current, "Capability 2 Current (mA)",
                                     maybeNumber(s.sinkCap2CurrentMa));
    if (!current) {
        return false;
    }
    if (*current > 5000) {
        return refuse(form_.capability2Current, "5000",
                      "Maximum current of the sink's capability is 5000mA.");
    }
    s.sinkCap2VoltageMv = static_cast<std::uint16_t>(*voltage);
    s.sinkCap2CurrentMa = static_cast<std::uint16_t>(*current);
    return true;
}

}  // namespace wattline
