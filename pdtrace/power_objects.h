// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pdtrace/message_details.h"

namespace wattline {

// The supply a power data object describes (bits 31-30, and 29-28 of an augmented one).
enum class PowerObjectType { Fixed, Battery, Variable, Pps, EprAvs, SprAvs, ReservedAugmented };
PowerObjectType powerObjectType(std::uint32_t object);

// A power data object of a capabilities message: as a source offers it (source) or as a sink
// asks for it. Its position (from 1) is part of the JSON values when not 0.
DecodedPart decodePowerObject(std::uint32_t object, bool source, unsigned position = 0);

// A request data object (kind "request", or "epr_request" for EPR_Request). offered is the
// object it refers to, when known; unknownReason says why it is not (no capabilities seen,
// a position beyond them, ...). Without it the request is read in the fixed supply layout.
DecodedPart decodeRequestObject(std::uint32_t request, std::optional<std::uint32_t> offered,
                                const std::string& unknownReason, bool epr);

// Text helpers shared by the decoders: "9.00 V", "3.00 A", "27.00 W".
std::string voltsText(std::uint32_t millivolts);
std::string ampsText(std::uint32_t milliamps);
std::string wattsText(std::uint32_t milliwatts);

// Bits high..low of a 32-bit value.
constexpr std::uint32_t bitField(std::uint32_t value, unsigned high, unsigned low) {
    const unsigned width = high - low + 1;
    return width >= 32 ? value : (value >> low) & ((1U << width) - 1U);
}
constexpr bool bitSet(std::uint32_t value, unsigned bit) {
    return ((value >> bit) & 1U) != 0;
}

// Adds a problem when any of the reserved bits in mask are set.
void checkReservedBits(DecodedPart& part, std::uint32_t value, std::uint32_t mask);

}  // namespace wattline
