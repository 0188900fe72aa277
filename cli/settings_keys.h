// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/test_settings.h"

namespace wattline::cli {

// How a key of `settings set` takes its value.
enum class SettingInput {
    Edit,        //!< a number typed into a dialog field (the dialog's checks apply)
    EditOrNone,  //!< the same, or "none" for not set
    Flag,        //!< 0 or 1
    Choice,      //!< one of the listed numbers
    Computed,    //!< shown, never set
};

struct SettingKey {
    const char* name;
    SettingInput input;
    std::vector<int> choices;  //!< Choice only
    bool sixteenBits;          //!< a 16-bit number: 65535 shows as not set
    std::uint32_t (*get)(const TestSettings&);
};

// Every key, in the order they are printed.
const std::vector<SettingKey>& settingKeys();

// KEY=VALUE arguments by key; no value means "none" (not set). Throws UsageError for an unknown
// or repeated key, a value the key does not take, or limits that only go together.
using SettingChanges = std::map<std::string, std::optional<int>, std::less<>>;
SettingChanges parseSettingChanges(const std::vector<std::string>& arguments);

// "key: value" lines ("not set" for 65535), or one JSON object with the same keys (null).
std::string settingsText(const TestSettings& settings);
std::string settingsJson(const TestSettings& settings);

}  // namespace wattline::cli
