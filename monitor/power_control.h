// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "monitor/port_status.h"

namespace wattline {

// The user-interface half of voltage and load control: checks what the user typed or picked,
// stores it and raises the request that the monitoring loop carries out.

// Reads an edit field as a decimal integer the way the instrument always has: at most maxChars
// characters, leading digits only ("7.5" reads 7), 0 when there is no number.
int readDecimalField(std::string_view text, std::size_t maxChars);

// Set button of the Set Voltage group. Stores the typed voltage and, for an adjustable active
// profile within its range, raises the voltage request. Returns the message to show when the
// value is out of range.
std::optional<std::string> submitVoltage(std::string_view editText, PortStatus& port,
                                         MonitorRequests& requests);

// Set button of the Set Internal Load group: no range check (only the trackbar is bounded).
// Returns the setpoint, for the edit and the trackbar.
int submitLoad(std::string_view editText, PortStatus& port, MonitorRequests& requests);

// A pick in the Voltage list. Returns the refusal message for a PPS pick on a KT410; otherwise
// raises the profile request.
std::optional<std::string> pickProfile(int listPosition, std::uint8_t modelCode, PortStatus& port,
                                       MonitorRequests& requests);

// Safe Remove USB-C: load to 0 and back to the first profile entry.
void safeRemove(PortStatus& port, MonitorRequests& requests);

// The firmware that brought load change speeds: 3.0 on the KT410, 3.9 on the KT450 (0 for
// other models).
std::uint8_t loadSpeedMinimumFirmware(std::uint8_t modelCode);
// Firmware without load change speeds.
bool loadSpeedNeedsNewerFirmware(std::uint8_t modelCode, std::uint8_t firmwareVersion);

inline constexpr const char* kPpsOnKT410Message = "PPS profiles are not supported by KT410.";
inline constexpr const char* kDisconnectNeedsKT450Message =
    "Simulating a disconnection only works on KT450 testers.";

}  // namespace wattline
