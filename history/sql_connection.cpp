// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/sql_connection.h"

#include <charconv>
#include <system_error>

#include "history/run_store.h"

namespace wattline::history {

namespace {

// Converts numbers to and from the text the drivers exchange. to_chars writes the shortest text
// that reads back to the same double, whatever the locale, and from_chars reads it back.
// parseNumber accepts only text that is present and consumed whole. NULL, an empty text, trailing
// characters such as "12x" and out-of-range values all throw StoreError naming the column.
template <typename Number>
Number parseNumber(const std::optional<std::string>& text, std::string_view what) {
    Number value{};
    if (text) {
        const char* end = text->data() + text->size();
        const auto [ptr, error] = std::from_chars(text->data(), end, value);
        if (error == std::errc() && ptr == end) {
            return value;
        }
    }
    throw StoreError("the history database holds a damaged value in " + std::string(what));
}

}  // namespace

std::string sqlNumberText(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string sqlNumberText(std::int64_t value) {
    return std::to_string(value);
}

double sqlDouble(const std::optional<std::string>& text, std::string_view what) {
    return parseNumber<double>(text, what);
}

std::int64_t sqlInteger(const std::optional<std::string>& text, std::string_view what) {
    return parseNumber<std::int64_t>(text, what);
}

}  // namespace wattline::history
