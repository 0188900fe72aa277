// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/settings_mirror.h"
#include "config/test_settings.h"

namespace wattline {

// What the configuration dialogs' controls hold, without any window: the logic fills and checks
// it, a dialog shows it and reads the user's input back into it.
struct EditControl {
    std::string text;
    bool enabled = true;
    bool visible = true;  //!< with its label
};

struct CheckControl {
    bool checked = false;
    bool enabled = true;
};

struct ListControl {
    int index = 0;
    bool enabled = true;
};

// The profile mode check boxes; Quick Charge covers the four QC limits.
enum class ModeBox : std::size_t { Pd, UsbC, BatteryCharging, QuickCharge, AppleDivider, Samsung };
inline constexpr std::size_t kModeBoxCount = 6;

struct ConfigForm {
    ConfigRevision revision = ConfigRevision::Kt450;

    // Both dialogs.
    EditControl currentStep;
    EditControl timeStep;
    std::uint32_t limitMode = 0;  //!< the ticked mode button: 0 enforce, 1 allow 20%, 2 force
    ListControl forceLimit;
    EditControl voltage;  //!< the KT410's default voltage, the KT450's automatic management one
    EditControl load;     //!< the same for the current
    ListControl standardPort;  //!< 0 "500mA", 1 "900mA"
    CheckControl loopback;
    CheckControl estimate;
    EditControl cableResistance;  //!< shown only while estimate is ticked
    ListControl logInterval;

    // The KT450 dialog.
    CheckControl automatic;
    ListControl profileType;
    CheckControl voltageMax;
    CheckControl loadMax;
    ListControl whenVoltage;
    ListControl whenLoad;
    CheckControl manualOperatingCurrent;
    EditControl operatingCurrent;  //!< shown only while manualOperatingCurrent is ticked
    CheckControl pps;
    CheckControl unlock;
    std::array<CheckControl, kModeBoxCount> modes{};
    std::array<EditControl, kModeLimitCount> limits{};
    CheckControl capability2;
    EditControl capability2Voltage;
    EditControl capability2Current;

    CheckControl& mode(ModeBox box) { return modes[static_cast<std::size_t>(box)]; }
    const CheckControl& mode(ModeBox box) const { return modes[static_cast<std::size_t>(box)]; }
    EditControl& limit(ModeLimit m) { return limits[static_cast<std::size_t>(m)]; }
    const EditControl& limit(ModeLimit m) const { return limits[static_cast<std::size_t>(m)]; }
};

// The lists' texts, in order.
inline constexpr std::array<const char*, 9> kForceLimitTexts{"1A",   "1.5A", "2A",   "2.5A", "3A",
                                                             "3.5A", "4A",   "4.5A", "5A"};
inline constexpr std::array<const char*, 2> kStandardPortTexts{"500mA", "900mA"};
inline constexpr std::array<const char*, 5> kLogIntervalTexts{"Disabled", "1", "10", "30", "60"};
inline constexpr std::array<std::uint8_t, 5> kLogIntervalSeconds{0, 1, 10, 30, 60};
inline constexpr std::array<const char*, 4> kProfileTypeTexts{"Any", "PD-FIX", "PD-PPS", "PD-AVS"};
inline constexpr std::array<const char*, 2> kWhenVoltageTexts{"Select closest lower voltage",
                                                              "Fail, select 5 Volt"};
inline constexpr std::array<const char*, 2> kWhenLoadTexts{"Select maximum available",
                                                           "Fail, select 0 Amps"};

// What the USB specifications allow for each profile mode, mA.
inline constexpr std::array<std::uint16_t, kModeLimitCount> kModeLimitMaximaMa{
    5000, 3000, 1500, 3000, 2000, 1500, 1500, 3000, 2000};
// "Restore Safe Default Settings".
inline constexpr std::array<std::uint16_t, kModeLimitCount> kSafeModeLimitsMa{
    5000, 3000, 1500, 1500, 1500, 1500, 1500, 3000, 2000};

}  // namespace wattline
