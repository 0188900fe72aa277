// SPDX-License-Identifier: GPL-3.0-or-later
// A small, strict JSON reader for tests that check what the programs print: a value tree and a
// parser that refuses anything RFC 8259 does not allow (trailing commas, NaN, bare words, ...).
#pragma once

#include <cctype>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wattline::testing {

// A parsed JSON value; numbers of every kind are held as double.
struct JsonValue {
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue>;
    // Arrays and objects sit behind shared_ptr so the variant can hold the type that contains it.
    // A consequence is that copies of a JsonValue share the same subtree.
    std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<Array>,
                 std::shared_ptr<Object>>
        value;

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(value); }
    bool isNumber() const { return std::holds_alternative<double>(value); }
    bool isString() const { return std::holds_alternative<std::string>(value); }
    bool isArray() const { return std::holds_alternative<std::shared_ptr<Array>>(value); }
    bool isObject() const { return std::holds_alternative<std::shared_ptr<Object>>(value); }
    // Each accessor assumes the matching kind; std::get throws std::bad_variant_access on any
    // other.
    double number() const { return std::get<double>(value); }
    bool boolean() const { return std::get<bool>(value); }
    const std::string& string() const { return std::get<std::string>(value); }
    const Array& array() const { return *std::get<std::shared_ptr<Array>>(value); }
    const Object& object() const { return *std::get<std::shared_ptr<Object>>(value); }
    // False for non-objects instead of throwing, so it can guard operator[].
    bool has(const std::string& key) const { return isObject() && object().count(key) != 0; }
    // Both subscripts use at(), so a missing key or an index past the end throws
    // std::out_of_range.
    const JsonValue& operator[](const std::string& key) const { return object().at(key); }
    const JsonValue& operator[](std::size_t index) const { return array().at(index); }
};

// A recursive-descent parser over one string_view, with at_ as the only cursor. Each parse
// function starts at its first character and leaves at_ just past what it consumed, returning
// false on the first error.
class JsonParser {
public:
    // The value of a whole text (surrounding white space allowed); nothing when it is no JSON.
    static std::optional<JsonValue> parse(std::string_view text) {
        JsonParser parser(text);
        JsonValue value;
        if (!parser.parseValue(value, 0)) {
            return std::nullopt;
        }
        parser.skipSpace();
        // Refuses trailing text, so "1 2" and "truex" give nothing even though a value was read.
        if (parser.at_ != text.size()) {
            return std::nullopt;
        }
        return value;
    }

private:
    explicit JsonParser(std::string_view text) : text_(text) {}

    // Only the four characters JSON counts as white space; a form feed or vertical tab is an
    // error.
    void skipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }
    // substr clamps at the end of the text, so a short tail like "tr" simply fails to match.
    bool literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) {
            return false;
        }
        at_ += word.size();
        return true;
    }
    bool parseValue(JsonValue& out, int depth) {
        // The top value is depth 0 and each container's members sit one deeper. A value at depth
        // 65 is refused, which bounds the recursion on hostile nesting.
        if (depth > 64) {
            return false;
        }
        skipSpace();
        if (at_ >= text_.size()) {
            return false;
        }
        const char c = text_[at_];
        if (c == '{') {
            return parseObject(out, depth);
        }
        if (c == '[') {
            return parseArray(out, depth);
        }
        if (c == '"') {
            std::string s;
            if (!parseString(s)) {
                return false;
            }
            out.value = std::move(s);
            return true;
        }
        // Keywords are tried only after the structural characters. Anything left over, including
        // garbage, falls to parseNumber, which rejects it.
        if (literal("true")) {
            out.value = true;
            return true;
        }
        if (literal("false")) {
            out.value = false;
            return true;
        }
        if (literal("null")) {
            out.value = nullptr;
            return true;
        }
        return parseNumber(out);
    }
    bool parseNumber(JsonValue& out) {
        const std::size_t start = at_;
        // A leading '+' is not accepted here, as JSON requires.
        if (at_ < text_.size() && text_[at_] == '-') {
            ++at_;
        }
        if (at_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[at_]))) {
            return false;
        }
        // "0" and "0.5" pass, but "01" fails before any digits are gathered.
        if (text_[at_] == '0' && at_ + 1 < text_.size() &&
            std::isdigit(static_cast<unsigned char>(text_[at_ + 1]))) {
            return false;  // no leading zeros
        }
        // The span is gathered loosely, and from_chars below decides whether it forms one number.
        while (at_ < text_.size() &&
               (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.' ||
                text_[at_] == 'e' || text_[at_] == 'E' || text_[at_] == '+' || text_[at_] == '-')) {
            ++at_;
        }
        double number = 0;
        const char* first = text_.data() + start;
        const char* last = text_.data() + at_;
        const auto result = std::from_chars(first, last, number);
        // The number must use up the whole span: "1e" or "1-2" leaves part unread and fails. A
        // trailing dot as in "1." is refused separately.
        if (result.ec != std::errc() || result.ptr != last || text_[at_ - 1] == '.') {
            return false;
        }
        out.value = number;
        return true;
    }
    bool parseString(std::string& out) {
        // The caller has already checked that at_ is on the opening quote.
        ++at_;  // the opening quote
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return true;
            }
            // Raw control characters such as a literal newline must be escaped inside JSON
            // strings.
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) {
                return false;
            }
            const char e = text_[at_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned code = 0;
                    if (at_ + 4 > text_.size() ||
                        std::from_chars(text_.data() + at_, text_.data() + at_ + 4, code, 16).ptr !=
                            text_.data() + at_ + 4) {
                        return false;
                    }
                    at_ += 4;
                    out += static_cast<char>(code < 0x80 ? code : '?');
                    break;
                }
                default:
                    return false;
            }
        }
        // Reached when the text ends before the closing quote.
        return false;
    }
    bool parseArray(JsonValue& out, int depth) {
        ++at_;
        auto array = std::make_shared<JsonValue::Array>();
        skipSpace();
        // The empty array is handled apart so that "[]" needs no element, while "[,]" and "[1,]"
        // still fail in the loop.
        if (at_ < text_.size() && text_[at_] == ']') {
            ++at_;
            out.value = array;
            return true;
        }
        for (;;) {
            JsonValue element;
            if (!parseValue(element, depth + 1)) {
                return false;
            }
            array->push_back(std::move(element));
            skipSpace();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == ']') {
                ++at_;
                out.value = array;
                return true;
            }
            return false;
        }
    }
    bool parseObject(JsonValue& out, int depth) {
        ++at_;
        auto object = std::make_shared<JsonValue::Object>();
        skipSpace();
        if (at_ < text_.size() && text_[at_] == '}') {
            ++at_;
            out.value = object;
            return true;
        }
        for (;;) {
            skipSpace();
            std::string key;
            // Keys must be strings, and skipSpace lets space come before a key after each comma.
            if (at_ >= text_.size() || text_[at_] != '"' || !parseString(key)) {
                return false;
            }
            skipSpace();
            if (at_ >= text_.size() || text_[at_] != ':') {
                return false;
            }
            ++at_;
            JsonValue member;
            // Duplicate keys fail the whole parse rather than keeping the first or last value.
            if (!parseValue(member, depth + 1) || object->count(key) != 0) {
                return false;  // duplicate keys are a fault of the printer
            }
            (*object)[key] = std::move(member);
            skipSpace();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == '}') {
                ++at_;
                out.value = object;
                return true;
            }
            return false;
        }
    }

    // A view only: the text must outlive the parser, which parse keeps within one call.
    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace wattline::testing
