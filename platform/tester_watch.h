// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace wattline::platform {

// A tester's device came (arrived) or went, named by its serial number.
using TesterChangeCallback = std::function<void(const std::string& serial, bool arrived)>;

// Serial numbers of every attached FT-X bridge, whatever the serial, then of every announced
// tester: the enumeration that tester selection lists from.
std::vector<std::string> attachedDeviceSerials();

}  // namespace wattline::platform
