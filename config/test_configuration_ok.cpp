// SPDX-License-Identifier: GPL-3.0-or-later
// TestConfiguration's OK: the checks in order, each field's number, and the commit of the
// dialog's copy of the settings.
#include <string>

#include "common/text_format.h"
#include "config/configuration_fields.h"
#include "config/test_configuration.h"
#include "monitor/voltage_window.h"

namespace wattline {

using namespace configuration_fields;

namespace {

// The longest text readConfigNumber accepts as a number; the "at most 9 digits" refusal in
// fieldNumber names the same limit.
constexpr std::size_t kEditChars = 9;

// The fields as the refusals of what was typed name them.
constexpr const char* kDefaultVoltageName = "Default Voltage (mV)";
constexpr const char* kDefaultCurrentName = "Default Current (mA)";

// The names of the limits as the "specifications do not allow" refusals spell them.
constexpr std::array<const char*, kModeLimitCount> kModeLimitNames{
    "PD",     "USB-C",  "Battery Charging", "QC 5V",        "QC 9V",
    "QC 12V", "QC 20V", "Apple Divider",    "Samsung 5V 2A"};

}  // namespace

// Accepts only a non-empty run of ASCII digits no longer than kEditChars. A sign, a space, a
// decimal point or a tenth digit gives nullopt. For example "0500" gives 500, while "-5" and
// "1234567890" give nothing.
std::optional<int> readConfigNumber(const std::string& text) {
    if (text.empty() || text.size() > kEditChars ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoi(text);  // nine digits at most: no overflow
}

// Puts the corrected text back into the edit and shows the message under the configuration error
// title. It always returns false, so a check can end with "return refuse(...)".
bool TestConfiguration::refuse(EditControl& edit, const std::string& correctedText,
                               const std::string& message) {
    edit.text = correctedText;
    c_.messages.showMessage(message, kConfigErrorTitle);
    return false;
}

// On text that is not a number, restores heldText (the text of the value work_ still holds). An
// empty edit gets the "Enter a value" message and any other text gets the "not a whole number"
// message. It returns nullopt so the caller stops at once.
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

// Runs the steps in this fixed order on the dialog's copy work_ and stops at the first refusal.
// Fields written before that refusal stay in work_, but c_.settings changes only in commit, which
// runs after every check has passed.
bool TestConfiguration::accept() {
    TestSettings& s = work_;
    // 1. The new current limit; the main window follows once OK succeeds.
    const std::uint32_t mode = s.currentLimitMode.load();
    // The forced-limit list is read only in force mode. In other modes the stored index is kept
    // and still passed to currentLimitRule.
    if (mode == kForceMode) {
        s.forceLimitIndex = static_cast<std::uint16_t>(
            clampedIndex(form_.forceLimit.index, kForceLimitTexts.size()));
    }
    // The result replaces work_'s current limit, and commit later pushes it to the port and the
    // effects.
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

// Copies work_ into the shared settings one field at a time, then hands the new limit and the
// upstream choice to the port and the effects. settingsChanged is raised last, with release
// ordering, so a reader that sees it also sees the fields written before it.
void TestConfiguration::commit() {
    copyTestSettings(work_, c_.settings);
    const std::uint16_t limit = work_.currentLimitMa.load();
    c_.port.currentLimitMa = limit;
    c_.effects.applyCurrentLimit(limit);
    c_.effects.showVbusAsUpstream(work_.estimateUpstreamVbus.load() != 0);
    c_.requests.timePerTestStepMs = work_.timeStepMs.load();
    const std::uint8_t seconds = work_.logIntervalS.load();
    c_.requests.logIntervalS = seconds;
    // An interval of 0 stops the measurement timer. Otherwise the timer is restarted only while
    // the test is idle; for example 5 s gives 5000 ms. seconds is promoted to int, so at most 255
    // * 1000 is computed.
    if (seconds == 0) {
        c_.effects.stopMeasurementTimer();
    } else if (c_.requests.testIdle.load()) {
        c_.effects.startMeasurementTimer(std::chrono::milliseconds(seconds * 1000));
    }
    c_.requests.settingsChanged.store(true, std::memory_order_release);
}

// The current step must be 5 to 500 mA. The time step must be at least current * 4 / 3 ms and at
// most 60000 ms.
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
    // Example: a current of 100 mA gives a shortest time of 133 ms. A time of 120 is refused with
    // (133 / 50 + 1) * 50 = 150, the next multiple of 50 above 133. A shortest time of exactly 150
    // gives 200.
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
    // Both values are stored only after both pass, so a refused time step leaves the old current
    // step in work_.
    work_.currentStepMa = static_cast<std::uint16_t>(*current);
    work_.timeStepMs = static_cast<std::uint16_t>(*time);
    return true;
}

// The voltage is stored before the current is read, so a refused current still leaves the new
// voltage in work_.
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
    // List position 0 gives kProfileTypeAny and each later position gives one less, which matches
    // the codes listed in TestSettings.
    s.profileTypeCode = static_cast<std::uint8_t>(
        kProfileTypeAny - clampedIndex(form_.profileType.index, kProfileTypeTexts.size()));
    // A checked "Max" box stores kSettingNotSet without reading the field. The held text for an
    // unset value is kUnsetVoltageText.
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
    // Position 1 stores 1 and any other position stores 0. The same holds for the load choice on
    // the next line.
    s.whenVoltageNotSupported = form_.whenVoltage.index == 1 ? 1 : 0;
    s.whenLoadNotSupported = form_.whenLoad.index == 1 ? 1 : 0;
    return true;
}

bool TestConfiguration::checkCableResistance() {
    const std::string held = number(work_.cableResistanceMohm);
    // A hidden field with unreadable text gets the stored value back, so it passes instead of
    // being refused. A visible field with bad text is refused by fieldNumber.
    if (!form_.cableResistance.visible && !readConfigNumber(form_.cableResistance.text)) {
        // Hidden with the estimate off, the field is not in use: it keeps the stored value.
        form_.cableResistance.text = held;
    }
    const auto resistance =
        fieldNumber(form_.cableResistance, "Cable Resistance (milliohms)", held);
    if (!resistance) {
        return false;
    }
    // Above 1000, work_ is set to 0 and the edit shows "0", so the value that stays in work_ is 0
    // and not the old value.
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
    // An unchecked box, or text equal to kMaxText, stores kSettingNotSet and shows kMaxText; this
    // case is never refused.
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
    // Above 5000, the setting goes back to not set and the edit shows kMaxText.
    if (*current > 5000) {
        s.operatingCurrentMa = kSettingNotSet;
        return refuse(form_.operatingCurrent, kMaxText,
                      "Maximum value for Operating Current is 5000mA");
    }
    s.operatingCurrentMa = static_cast<std::uint16_t>(*current);
    return true;
}

// The list position is clamped into the table, so this step has nothing to refuse.
void TestConfiguration::storeLogInterval() {
    const std::uint8_t seconds = kLogIntervalSeconds[static_cast<std::size_t>(
        clampedIndex(form_.logInterval.index, kLogIntervalSeconds.size()))];
    work_.logIntervalS = seconds;
}

// Each group of slots follows one checkbox. For an unchecked box every slot in the group stores
// kSettingNotSet. For a checked box each slot's edit is parsed against its own maximum, and slots
// accepted before a refusal keep their new values.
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

// An unchecked box clears both values. Otherwise the voltage must be at most 21000 mV and the
// current at most 5000 mA, and both are stored only after both pass.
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
