// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "pdtrace/message_details.h"

namespace wattline {

// The single data objects of the smaller data messages. Each gives kind "other" with a "type"
// value naming the object, except BIST ("bist").
DecodedPart decodeBistObject(std::uint32_t object);
DecodedPart decodeAlertObject(std::uint32_t object);
DecodedPart decodeCountryCodeObject(std::uint32_t object);
DecodedPart decodeEnterUsbObject(std::uint32_t object);
DecodedPart decodeEprModeObject(std::uint32_t object);
DecodedPart decodeRevisionObject(std::uint32_t object);
DecodedPart decodeSourceInfoObject(std::uint32_t object);
DecodedPart decodeBatteryStatusObject(std::uint32_t object);

// An object the decoder has no layout for (kind "other", type as given), shown by its value.
DecodedPart rawObject(std::uint32_t object, const char* type, const char* what);

// Two ASCII letters (a country code) as text; anything else as hexadecimal.
std::string countryCodeText(std::uint8_t first, std::uint8_t second);

}  // namespace wattline
