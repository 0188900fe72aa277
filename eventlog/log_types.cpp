// SPDX-License-Identifier: GPL-3.0-or-later
#include "eventlog/log_types.h"

#include <array>

namespace wattline {

namespace {

// Indexed by the type number. Each category is padded to 11 characters so that saved lines line
// up.
constexpr std::array<LogTypeStyle, 9> kStyles{{
    {"Information", {255, 255, 128}},
    {"Loopback   ", {150, 255, 255}},
    {"Benchmark  ", {200, 150, 200}},
    {"ERROR      ", {255, 64, 64}},
    {"Diagnostics", {255, 224, 129}},
    {"File op.   ", {255, 255, 255}},
    {"Results    ", {255, 255, 255}},
    {"Minor Error", {255, 116, 61}},
    {"PASS       ", {128, 255, 128}},
}};

constexpr LogTypeStyle kUnknownStyle{"ERROR      ", {255, 255, 255}};

constexpr std::string_view kMaker = "Brindell";
constexpr std::string_view kProduct = "Voltaris";
constexpr std::string_view kVersion = "V1.1";
constexpr std::string_view kBuild = "1024";

}  // namespace

// Negative types and types of 9 or more get the white "ERROR" style rather than an index outside
// the table.
const LogTypeStyle& logTypeStyle(std::int32_t type) {
    if (type < 0 || type >= static_cast<std::int32_t>(kStyles.size())) {
        return kUnknownStyle;
    }
    return kStyles[static_cast<std::size_t>(type)];
}

std::string logHeaderLine() {
    std::string line;
    // Joins the four parts with single spaces, with no space before the first part.
    for (std::string_view part : {kMaker, kProduct, kVersion, kBuild}) {
        if (!line.empty()) {
            line += ' ';
        }
        line += part;
    }
    return line;
}

}  // namespace wattline
