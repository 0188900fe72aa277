// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wattline {

struct RgbColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const RgbColour&, const RgbColour&) = default;
};

// How an entry type appears: the category written to saved files (always 11 characters,
// blank-padded) and the background of its line in the log view.
struct LogTypeStyle {
    std::string_view category;
    RgbColour background;
};

// Types outside 0 .. 8 get "ERROR      " on white.
const LogTypeStyle& logTypeStyle(std::int32_t type);

// The first line of every fresh log: "Brindell Voltaris V1.1 1024".
std::string logHeaderLine();

}  // namespace wattline
