// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdtrace/message_details.h"

namespace wattline::cli {

// A message as wire-order hex bytes ("A1212C91...", "0xA121...", "A1 21 2C 91 ..."): exactly a
// header and the data objects it announces. Gives the reason when the text is not one.
std::optional<std::vector<std::uint8_t>> parseHexMessage(std::string_view text, std::string& error);

// One message as one JSON object (`decode --json`): the header fields, its data objects and, for
// an extended message, its extended data.
std::string messageJson(const MessageDetails& details);

// One traced line as one JSON object (`trace --json`): time_ms (its time stamp, three decimals),
// name and raw, then the fields messageJson prints, decoded with the context of the lines
// before it (which it adds to).
std::string tracedLineJson(std::int64_t timeUs, std::string_view line, DecodeContext& context);

}  // namespace wattline::cli
