// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>

#include "pdtrace/message_details.h"

namespace wattline {

// The data block of a whole extended message (all its chunks), decoded into part: a summary,
// lines and values. A block shorter than its layout decodes the fields it holds and says what
// is missing; a message without a known layout shows its bytes.
void decodeExtendedData(PdMessageCode code, std::span<const std::uint8_t> data, DecodedPart& part);

// Bytes as "0x" and two hex digits each, in the order given.
std::string hexBytes(std::span<const std::uint8_t> bytes);

}  // namespace wattline
