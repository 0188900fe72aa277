// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/power_control.h"

#include <algorithm>
#include <cctype>

#include "common/text_format.h"
#include "monitor/profiles.h"

namespace wattline {

// Whitespace is skipped, then one optional sign, then digits up to the first non-digit: "  12a"
// reads 12, and "-" or "" reads 0. The maxChars cut bounds the result, so 5 characters give at
// most 99999.
int readDecimalField(std::string_view text, std::size_t maxChars) {
    text = text.substr(0, maxChars);
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

std::optional<std::string> submitVoltage(std::string_view editText, PortStatus& port,
                                         MonitorRequests& requests) {
    // A minus sign is no voltage: it reads as 0 and fails the range check below.
    const int mv = std::max(readDecimalField(editText, 5), 0);
    // The typed value is stored as the requested voltage before any check, but only requestVoltage
    // below raises the request.
    port.requestedMv = static_cast<std::uint16_t>(std::min(mv, 0xFFFF));
    const std::uint32_t family = port.activeFamily.load();
    const std::uint32_t subtype = port.activeSubtype.load();
    if (!isAdjustable(family, subtype)) {
        // For a profile that is not adjustable, nothing is requested and no message is shown.
        return std::nullopt;
    }
    const SourceProfiles profiles = port.profiles();
    const std::uint8_t active = port.activeIndex.load();
    const ProfileEntry entry =
        active < SourceProfiles::kSlots ? profiles.entries[active] : ProfileEntry{};
    // The bounds are inclusive: with an entry from 3300 to 21000 mV, 3300 and 21000 are both
    // accepted.
    if (mv >= entry.minMv && mv <= entry.maxMv) {
        requests.requestVoltage(static_cast<std::uint16_t>(mv), port);
        return std::nullopt;
    }
    return formatText("Please enter a number between %d-%d", int{entry.minMv}, int{entry.maxMv});
}

int submitLoad(std::string_view editText, PortStatus& port, MonitorRequests& requests) {
    // "-1" must not become 65535 mA: a negative number reads as 0, like text that is no number.
    const int ma = std::max(readDecimalField(editText, 4), 0);
    requests.requestLoad(static_cast<std::uint16_t>(ma), port);
    return ma;
}

std::optional<std::string> pickProfile(int listPosition, std::uint8_t modelCode, PortStatus& port,
                                       MonitorRequests& requests) {
    if (listPosition < 0 || listPosition >= static_cast<int>(SourceProfiles::kSlots)) {
        // A position outside the slots, such as -1 for no selection, is ignored without a message.
        return std::nullopt;
    }
    const ProfileEntry entry = port.profiles().entries[static_cast<std::size_t>(listPosition)];
    if (modelCode == kModelKT410 && isPps(entry.family(), entry.subtype())) {
        return std::string(kPpsOnKT410Message);
    }
    requests.requestProfile(static_cast<std::uint8_t>(listPosition));
    return std::nullopt;
}

void safeRemove(PortStatus& port, MonitorRequests& requests) {
    requests.requestLoad(0, port);
    requests.requestProfile(0);
}

std::uint8_t loadSpeedMinimumFirmware(std::uint8_t modelCode) {
    if (modelCode == kModelKT410) {
        return kKT410FirmwareWithLoadSpeeds;
    }
    // Other models get 0, and an unsigned version is never below 0, so loadSpeedNeedsNewerFirmware
    // is always false for them.
    return modelCode == kModelKT450 ? kKT450FirmwareWithLoadSpeeds : std::uint8_t{0};
}

bool loadSpeedNeedsNewerFirmware(std::uint8_t modelCode, std::uint8_t firmwareVersion) {
    return firmwareVersion < loadSpeedMinimumFirmware(modelCode);
}

}  // namespace wattline
