// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace wattline {

#if defined(__GNUC__)
#define WATTLINE_PRINTF_FORMAT(pattern, first) __attribute__((format(printf, pattern, first)))
#else
#define WATTLINE_PRINTF_FORMAT(pattern, first)
#endif

// printf-style formatting into a string: the instrument's texts are defined by their printf
// patterns. The compiler checks the arguments against the pattern. Numbers are formatted in the
// C locale (a point as decimal mark) whatever locale the process runs in.
std::string formatText(const char* pattern, ...) WATTLINE_PRINTF_FORMAT(1, 2);

// A CSV field as written: in double quotes, inner quotes doubled, when it holds a separator, a
// quote or a line end; as it is otherwise.
std::string csvField(std::string_view text);

}  // namespace wattline
