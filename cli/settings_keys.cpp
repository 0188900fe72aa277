// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/settings_keys.h"

#include <algorithm>

#include "cli/cli_common.h"

namespace wattline::cli {

namespace {

using Input = SettingInput;

// What a dialog field holds at most: nine digits.
constexpr int kLargestTyped = 999999999;

// Reads one per-mode current limit through modeLimit(mode) rather than a named member, so the ten
// limit_* getters below share this one helper.
std::uint32_t limitOf(const TestSettings& s, ModeLimit mode) {
    return s.modeLimit(mode).load();
}

// The four Quick Charge limit keys that parseSettingChanges checks as a group. Each string must
// equal a name in settingKeys, because the check looks them up in the parsed changes by name.
const char* const kQuickChargeKeys[] = {"limit_qc5v", "limit_qc9v", "limit_qc12v", "limit_qc20v"};

}  // namespace

// Each entry gives the key's name, how `settings set` takes its value, the allowed numbers for
// Choice keys, whether 65535 reads as not set, and a getter that loads the atomic field.
const std::vector<SettingKey>& settingKeys() {
    // Built once, on the first call, as a function-local static. Its order is the print order of
    // settingsText and settingsJson, and the order parseSettingChanges searches in.
    static const std::vector<SettingKey> keys{
        {"current_step",
         Input::Edit,
         {},
         true,
         [](const TestSettings& s) -> std::uint32_t { return s.currentStepMa.load(); }},
        {"time_step",
         Input::Edit,
         {},
         true,
         [](const TestSettings& s) -> std::uint32_t { return s.timeStepMs.load(); }},
        {"log_interval",
         Input::Choice,
         {0, 1, 10, 30, 60},
         false,
         [](const TestSettings& s) -> std::uint32_t { return s.logIntervalS.load(); }},
        {"force_limit_index",
         Input::Choice,
         {0, 1, 2, 3, 4, 5, 6, 7, 8},
         true,
         [](const TestSettings& s) -> std::uint32_t { return s.forceLimitIndex.load(); }},
        {"loopback",
         Input::Flag,
         {},
         false,
         [](const TestSettings& s) -> std::uint32_t { return s.loopbackEnabled.load(); }},
        {"estimate_upstream_vbus",
         Input::Flag,
         {},
         false,
         [](const TestSettings& s) -> std::uint32_t { return s.estimateUpstreamVbus.load(); }},
        {"standard_port_limit",
         Input::Choice,
         {500, 900},
         true,
         [](const TestSettings& s) -> std::uint32_t { return s.standardPortLimitMa.load(); }},
        {"current_limit_mode",
         Input::Choice,
         {0, 1, 2},
         false,
         [](const TestSettings& s) -> std::uint32_t { return s.currentLimitMode.load(); }},
        {"current_limit",
         Input::Computed,
         {},
         true,
         [](const TestSettings& s) -> std::uint32_t { return s.currentLimitMa.load(); }},
        {"cable_resistance",
         Input::Edit,
         {},
         true,
         [](const TestSettings& s) -> std::uint32_t { return s.cableResistanceMohm.load(); }},
        {"profile_type",
         Input::Choice,
         {255, 254, 253, 252},
         false,
         [](const TestSettings& s) -> std::uint32_t { return s.profileTypeCode.load(); }},
        {"default_voltage",
         Input::EditOrNone,
         {},
         true,
         [](const TestSettings& s) -> std::uint32_t { return s.defaultVoltageMv.load(); }},
        {"default_load",
         Input::EditOrNone,
         {},
         true,
         [](const TestSettings& s) -> std::uint32_t { return s.defaultLoadMa.load(); }},
        {"operating_current",
         Input::EditOrNone,
         {},
         true,
         [](const TestSettings& s) -> std::uint32_t { return s.operatingCurrentMa.load(); }},
        {"sink2_voltage",
         Input::EditOrNone,
         {},
         true,
         [](const TestSettings& s) -> std::uint32_t { return s.sinkCap2VoltageMv.load(); }},
        {"sink2_current",
         Input::EditOrNone,
         {},
         true,
         [](const TestSettings& s) -> std::uint32_t { return s.sinkCap2CurrentMa.load(); }},
        {"hold_load",
         Input::Flag,
         {},
         false,
         [](const TestSettings& s) -> std::uint32_t { return s.holdLoad.load(); }},
        {"limit_pd",
         Input::EditOrNone,
         {},
         true,
         [](const TestSettings& s) { return limitOf(s, ModeLimit::Pd); }},
        {"limit_usbc",
         Input::EditOrNone,
         {},
         true,
         [](const TestSettings& s) { return limitOf(s, ModeLimit::UsbC); }},
        {"limit_bc",
         Input::EditOrNone,
         {},
         true,
         [](const TestSettings& s) { return limitOf(s, ModeLimit::BatteryCharging); }},
        {"limit_qc5v",
         Input::EditOrNone,
         {},
         true,
         [](const TestSettings& s) { return limitOf(s, ModeLimit::Qc5V); }},
        {"limit_qc9v",
         Input::EditOrNone,
         {},
         true,
         [](const TestSettings& s) { return limitOf(s, ModeLimit::Qc9V); }},
        {"limit_qc12v",
         Input::EditOrNone,
         {},
         true,
         [](const TestSettings& s) { return limitOf(s, ModeLimit::Qc12V); }},
        {"limit_qc20v",
         Input::EditOrNone,
         {},
         true,
         [](const TestSettings& s) { return limitOf(s, ModeLimit::Qc20V); }},
        {"limit_apple",
         Input::EditOrNone,
         {},
         true,
         [](const TestSettings& s) { return limitOf(s, ModeLimit::AppleDivider); }},
        {"limit_samsung",
         Input::EditOrNone,
         {},
         true,
         [](const TestSettings& s) { return limitOf(s, ModeLimit::Samsung5V2A); }},
        {"pps",
         Input::Flag,
         {},
         false,
         [](const TestSettings& s) -> std::uint32_t { return s.ppsEnabled.load(); }},
        {"auto_management",
         Input::Flag,
         {},
         false,
         [](const TestSettings& s) -> std::uint32_t { return s.automaticManagement.load(); }},
        {"voltage_not_supported",
         Input::Flag,
         {},
         false,
         [](const TestSettings& s) -> std::uint32_t { return s.whenVoltageNotSupported.load(); }},
        {"load_not_supported",
         Input::Flag,
         {},
         false,
         [](const TestSettings& s) -> std::uint32_t { return s.whenLoadNotSupported.load(); }},
    };
    // Returns a reference to the static, so callers may keep it for the life of the program.
    return keys;
}

// Checks are done in this order for each argument: its shape, then whether the key is known, then
// whether it repeats, then its value. So "x=1 x=bad" for a known x reports the repeat, not the bad
// value.
SettingChanges parseSettingChanges(const std::vector<std::string>& arguments) {
    SettingChanges changes;
    for (const std::string& argument : arguments) {
        // Splits at the first '=', so "a=b=c" gives name "a" and value text "b=c".
        const auto equals = argument.find('=');
        if (equals == std::string::npos) {
            throw UsageError("'" + argument + "' is not KEY=VALUE");
        }
        const std::string name = argument.substr(0, equals);
        const std::string text = argument.substr(equals + 1);
        const auto& keys = settingKeys();
        // A linear search over the roughly thirty keys, comparing the std::string name with each
        // key's C string.
        const auto key = std::find_if(keys.begin(), keys.end(),
                                      [&](const SettingKey& k) { return name == k.name; });
        if (key == keys.end()) {
            throw UsageError("unknown setting '" + name + "'");
        }
        if (changes.contains(name)) {
            throw UsageError(name + " is given twice");
        }
        // The value stays empty only on the EditOrNone "none" path; every other path either sets
        // it or throws.
        std::optional<int> value;
        switch (key->input) {
            // No break is needed here, since the throw leaves the loop.
            case Input::Computed:
                throw UsageError(name +
                                 " follows from current_limit_mode and force_limit_index; it "
                                 "cannot be set");
            case Input::Flag:
                // A Flag takes only 0 or 1.
                value = parseNumber(text, 0, 1, name);
                break;
            case Input::Choice: {
                // The value is first range-checked as 0..65535, then looked up in the list. For
                // example, log_interval=5 passes the range but not the list and throws
                // "log_interval must be one of 0, 1, 10, 30, 60".
                const int number = parseNumber(text, 0, 65535, name);
                if (std::find(key->choices.begin(), key->choices.end(), number) ==
                    key->choices.end()) {
                    std::string allowed;
                    for (int choice : key->choices) {
                        // Joins the choices with ", ", leaving out the separator before the first
                        // one.
                        allowed += (allowed.empty() ? "" : ", ") + std::to_string(choice);
                    }
                    throw UsageError(name + " must be one of " + allowed);
                }
                value = number;
                break;
            }
            case Input::EditOrNone:
                // Besides "none", this accepts "not set", the same words settingsText prints for
                // 65535. Either way the optional is left empty.
                if (text == "none" || text == "not set") {
                    break;
                }
                // Typed values run from 0 to kLargestTyped, the nine-digit limit of a dialog
                // field.
                value = parseNumber(text, 0, kLargestTyped, name);
                break;
            case Input::Edit:
                value = parseNumber(text, 0, kLargestTyped, name);
                break;
        }
        // The key cannot already be present, because repeats were rejected above.
        changes.emplace(name, value);
    }
    // The dialog enables and disables these together.
    const auto none = [&](const char* name) {
        const auto it = changes.find(name);
        return it != changes.end() && !it->second;
    };
    // Throws when exactly one of the pair is none. sink2_voltage=none alone throws; both as none
    // passes; sink2_voltage=none with sink2_current=500 throws.
    if ((none("sink2_voltage") || none("sink2_current")) &&
        !(none("sink2_voltage") && none("sink2_current"))) {
        throw UsageError("sink2_voltage and sink2_current are cleared together: give both as none");
    }
    // Quick Charge limits may all be cleared or none cleared. limit_qc9v=none on its own makes
    // anyQcNone true and allQcNone false, which throws. Numbers given for some of them with no
    // none at all pass.
    const bool anyQcNone = std::any_of(std::begin(kQuickChargeKeys), std::end(kQuickChargeKeys),
                                       [&](const char* k) { return none(k); });
    const bool allQcNone = std::all_of(std::begin(kQuickChargeKeys), std::end(kQuickChargeKeys),
                                       [&](const char* k) { return none(k); });
    if (anyQcNone && !allQcNone) {
        throw UsageError(
            "Quick Charge is enabled and disabled as a whole: give limit_qc5v, limit_qc9v, "
            "limit_qc12v and limit_qc20v all as none");
    }
    // Keys are ordered by name in the map, not in settingKeys order.
    return changes;
}

// Prints one "name: value" line per key, in settingKeys order, for example "default_voltage: not
// set".
std::string settingsText(const TestSettings& settings) {
    std::string out;
    for (const SettingKey& key : settingKeys()) {
        const std::uint32_t value = key.get(settings);
        out += key.name;
        out += ": ";
        // && binds tighter than ?:, so "not set" appears only for a sixteenBits key holding
        // kSettingNotSet. A flag or choice holding 65535 prints the number.
        out += key.sixteenBits && value == kSettingNotSet ? "not set" : std::to_string(value);
        out += '\n';
    }
    return out;
}

// Prints one JSON object with the same keys and order as settingsText. Values are bare numbers, or
// null in place of "not set". Names are written without escaping; the fixed key names contain no
// quotes or backslashes.
std::string settingsJson(const TestSettings& settings) {
    std::string out = "{";
    bool first = true;
    for (const SettingKey& key : settingKeys()) {
        const std::uint32_t value = key.get(settings);
        // The first member gets no leading comma, so two keys print as {\n  "a": 1,\n  "b":
        // null\n}\n with no trailing comma.
        out += first ? "\n  \"" : ",\n  \"";
        out += key.name;
        out += "\": ";
        out += key.sixteenBits && value == kSettingNotSet ? "null" : std::to_string(value);
        first = false;
    }
    // Closes the object on its own line and ends the text with a newline, as settingsText's lines
    // do.
    out += "\n}\n";
    return out;
}

}  // namespace wattline::cli
