// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tester/tester_types.h"

namespace wattline {

// "PD-FIX", "QC3", ... or "UNKNOWN".
std::string profileName(std::uint32_t family, std::uint32_t subtype);

bool isPps(std::uint32_t family, std::uint32_t subtype);
bool isAvs(std::uint32_t family, std::uint32_t subtype);
bool isFixedPd(std::uint32_t family, std::uint32_t subtype);
// PPS, AVS and Quick Charge: the only profiles whose voltage the user can set.
bool isAdjustable(std::uint32_t family, std::uint32_t subtype);

// The two ways the Voltage list shows an entry: when a source attaches, and after the tester
// reports a new profile.
enum class ListForm { Attach, NewProfile };

std::string voltageListText(const ProfileEntry& entry, std::uint16_t avsHighMa,
                            std::uint8_t modelCode, ListForm form);

// "Port detected capabilities:" followed by one line per entry.
std::vector<std::string> capabilityLogLines(const SourceProfiles& profiles, std::uint8_t modelCode);

// The line logged for the active entry after a new profile.
std::string activeProfileLine(const ProfileEntry& entry, std::uint32_t activeFamily,
                              std::uint32_t activeSubtype);

// The voltage to ask for when the user picks a profile.
std::uint16_t selectionVoltageMv(const ProfileEntry& picked, std::uint8_t modelCode,
                                 std::uint32_t activeFamily, std::uint32_t activeSubtype);

}  // namespace wattline
