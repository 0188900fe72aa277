// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/json_writer.h"

#include <cmath>

#include "common/text_format.h"

namespace wattline::cli {

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (code < 0x20 || code == 0x7F) {
                    out += formatText("\\u%04x", static_cast<unsigned>(code));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

// Every member but the first is preceded by a comma. The key is escaped, the value is inserted
// exactly as given, and keys are not checked, so adding the same key twice writes it twice.
JsonObject& JsonObject::member(std::string_view key, std::string_view json) {
    if (!body_.empty()) {
        body_ += ',';
    }
    body_ += jsonString(key);
    body_ += ':';
    body_ += json;
    return *this;
}

JsonObject& JsonObject::text(std::string_view key, std::string_view value) {
    return member(key, jsonString(value));
}

JsonObject& JsonObject::integer(std::string_view key, std::int64_t value) {
    return member(key, std::to_string(value));
}

// Fixed decimals, e.g. 1.23456 with 3 decimals gives 1.235; NaN and both infinities give null.
JsonObject& JsonObject::number(std::string_view key, double value, int decimals) {
    // JSON has no NaN or infinity.
    return std::isfinite(value) ? member(key, formatText("%.*f", decimals, value))
                                : member(key, "null");
}

JsonObject& JsonObject::boolean(std::string_view key, bool value) {
    return member(key, value ? "true" : "false");
}

JsonObject& JsonObject::null(std::string_view key) {
    return member(key, "null");
}

JsonObject& JsonObject::raw(std::string_view key, std::string_view json) {
    return member(key, json);
}

// Joins the elements with commas, inserting them unchanged; no elements give [].
std::string jsonArray(const std::vector<std::string>& elements) {
    std::string out = "[";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        out += i == 0 ? "" : ",";
        out += elements[i];
    }
    out += ']';
    return out;
}

}  // namespace wattline::cli
