// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wattline {

// Entry types of the event log. The program writes Information, VoltageError and Diagnostics.
namespace log_type {
inline constexpr std::int32_t kInformation = 0;
inline constexpr std::int32_t kLoopback = 1;
inline constexpr std::int32_t kBenchmark = 2;
inline constexpr std::int32_t kError = 3;
inline constexpr std::int32_t kDiagnostics = 4;
inline constexpr std::int32_t kFileOperation = 5;
inline constexpr std::int32_t kResults = 6;
inline constexpr std::int32_t kMinorError = 7;
inline constexpr std::int32_t kPass = 8;
}  // namespace log_type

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
