// SPDX-License-Identifier: GPL-3.0-or-later
// What the two halves of TestConfiguration share (the controls in test_configuration.cpp, OK's
// checks in test_configuration_ok.cpp): the limit modes, what a field shows for a value that is
// not set, and which limits each mode box stands for. Only those two files include it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text_format.h"
#include "config/config_form.h"
#include "config/test_settings.h"

namespace wattline::configuration_fields {

inline constexpr std::uint32_t kEnforceMode = 0;
inline constexpr std::uint32_t kAllowOverMode = 1;
inline constexpr std::uint32_t kForceMode = 2;

inline constexpr const char* kMaxText = "Max";
inline constexpr int kUnsetVoltageText = 5000;  // what an edit shows for a voltage not set
inline constexpr int kUnsetLoadText = 0;

inline constexpr std::uint8_t kProfileTypeAny = 255;

inline std::string number(int value) {
    return formatText("%d", value);
}

inline std::string maybeNumber(std::uint16_t value, int whenNotSet) {
    return number(value == kSettingNotSet ? whenNotSet : int{value});
}

// A value that is not set shows as an empty field.
inline std::string maybeNumber(std::uint16_t value) {
    return value == kSettingNotSet ? std::string() : number(value);
}

inline int clampedIndex(int index, std::size_t count) {
    return std::clamp(index, 0, static_cast<int>(count) - 1);
}

// The limit slots behind each mode box.
struct ModeSlots {
    ModeBox box;
    std::size_t first;
    std::size_t count;
};
inline constexpr std::array<ModeSlots, kModeBoxCount> kModeSlots{{
    {ModeBox::Pd, 0, 1},
    {ModeBox::UsbC, 1, 1},
    {ModeBox::BatteryCharging, 2, 1},
    {ModeBox::QuickCharge, 3, 4},
    {ModeBox::AppleDivider, 7, 1},
    {ModeBox::Samsung, 8, 1},
}};

}  // namespace wattline::configuration_fields
