// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tester/tester_types.h"

namespace wattline {

// The event-log lines that describe a newly selected tester: model and hardware revision,
// firmware version, and the outdated-firmware notice when a newer release exists.
std::vector<std::string> testerIdentityLines(std::uint8_t modelCode, std::uint8_t hardwareCode,
                                             std::uint8_t firmwareVersion);

// "name: value" lines for every setting of the mirror, in the mirror's order.
std::vector<std::string> testerSettingsLines(const TesterSettings& settings);

}  // namespace wattline
