// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wattline::cli {

// A JSON string literal: quoted, with quotes, backslashes and control characters escaped (bytes
// from 0x80 up pass through, so UTF-8 text stays UTF-8).
std::string jsonString(std::string_view text);

// Builds one JSON object on a single line, keys in the order they are added. Numbers use the
// point whatever the locale.
class JsonObject {
public:
    JsonObject& text(std::string_view key, std::string_view value);
    JsonObject& integer(std::string_view key, std::int64_t value);
    JsonObject& number(std::string_view key, double value, int decimals);
    JsonObject& boolean(std::string_view key, bool value);
    JsonObject& null(std::string_view key);
    // A value that is already JSON (a nested object or array).
    JsonObject& raw(std::string_view key, std::string_view json);

    std::string str() const { return body_.empty() ? "{}" : "{" + body_ + "}"; }

private:
    JsonObject& member(std::string_view key, std::string_view json);
    std::string body_;
};

// A JSON array of values that are already JSON.
std::string jsonArray(const std::vector<std::string>& elements);

}  // namespace wattline::cli
