// SPDX-License-Identifier: GPL-3.0-or-later
// `wattline-cli decode` without a tester: messages typed as hex (one a line), each accepted one
// decoded against the ones before it and written as JSON, which must be valid JSON; and the JSON
// writer on arbitrary text and numbers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/decode_output.h"
#include "cli/json_writer.h"
#include "pdtrace/message_details.h"
#include "pdtrace/trace_line.h"

namespace {

using namespace wattline;

// A strict reader of the JSON the writer makes: one value, then nothing.
class JsonCheck {
public:
    // A recursive-descent check with one cursor; no whitespace is skipped anywhere, so writer
    // output containing blanks outside strings fails.
    explicit JsonCheck(std::string_view text) : text_(text) {}

    // The text is valid only when one value consumes it to the end.
    bool valid() { return value(0) && at_ == text_.size(); }

private:
    // Nesting deeper than 64 levels fails, which bounds the recursion.
    static constexpr int kMostDepth = 64;

    bool value(int depth) {
        if (depth > kMostDepth || at_ >= text_.size()) {
            return false;
        }
        // The first character picks the form, and anything unrecognised falls to number(), which
        // fails unless there is a digit.
        switch (text_[at_]) {
            case '{':
                return members(depth);
            case '[':
                return elements(depth);
            case '"':
                return string();
            case 't':
                return word("true");
            case 'f':
                return word("false");
            case 'n':
                return word("null");
            default:
                return number();
        }
    }
    // After an empty object, each member needs a string key, a colon and a value; a trailing comma
    // fails because string() then sees the closing brace.
    bool members(int depth) {
        ++at_;
        if (take('}')) {
            return true;
        }
        do {
            if (!string() || !take(':') || !value(depth + 1)) {
                return false;
            }
        } while (take(','));
        return take('}');
    }
    bool elements(int depth) {
        ++at_;
        if (take(']')) {
            return true;
        }
        do {
            if (!value(depth + 1)) {
                return false;
            }
        } while (take(','));
        return take(']');
    }
    bool string() {
        if (!take('"')) {
            return false;
        }
        while (at_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') {
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c == '\\') {
                if (at_ >= text_.size()) {
                    return false;
                }
                const char e = text_[at_++];
                if (e == 'u') {
                    for (int i = 0; i < 4; ++i) {
                        if (at_ >= text_.size() ||
                            std::strchr("0123456789abcdefABCDEF", text_[at_++]) == nullptr) {
                            return false;
                        }
                    }
                } else if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
                    return false;
                }
            }
        }
        // Running out of text before the closing quote means an unterminated string.
        return false;
    }
    // Only an optional minus, digits and an optional fraction are accepted, so any exponent form
    // from the writer makes the run abort.
    bool number() {
        const std::size_t start = at_;
        take('-');
        if (!digits()) {
            return false;
        }
        // A zero first digit followed by more digits fails. For "-07", the digit after '-' is '0'
        // and 3 characters exceed 2, while "0", "-0" and "0.5" pass.
        if (text_[start + (text_[start] == '-' ? 1 : 0)] == '0' &&
            at_ - start > (text_[start] == '-' ? 2U : 1U)) {
            return false;  // no leading zeros
        }
        if (take('.') && !digits()) {
            return false;
        }
        return true;
    }
    bool digits() {
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
        }
        return at_ > start;
    }
    bool word(std::string_view w) {
        if (text_.substr(at_, w.size()) != w) {
            return false;
        }
        at_ += w.size();
        return true;
    }
    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

void mustBeJson(const std::string& json) {
    if (!JsonCheck(json).valid()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The writer on the raw input as a key, a text and a number.
    double value = 0;
    // The first 8 bytes are read as a double, so NaN, infinities and any bit pattern reach the
    // writer, with size % 8 as the third argument.
    std::memcpy(&value, data, std::min(size, sizeof value));
    mustBeJson(cli::JsonObject()
                   .text(input, input)
                   .number("n", value, size % 8)
                   .integer("i", static_cast<std::int64_t>(size))
                   .str());

    // One message a line, as `decode -` reads them, and as one trace.
    DecodeContext context;
    std::size_t start = 0;
    // Using <= also processes the text after the last newline, even when it is empty, so empty
    // input still yields one line.
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        const std::string_view text = input.substr(start, end - start);
        start = end + 1;
        std::string error;
        const auto bytes = cli::parseHexMessage(text, error);
        if (!bytes) {
            // A message that is refused must say why.
            if (error.empty()) {
                std::abort();
            }
            continue;
        }
        // Bits 4 to 6 of the second byte give the object count, and the parsed length must be the
        // header plus that many objects.
        const std::size_t objects = ((*bytes)[1] >> 4) & 0x7;
        if (bytes->size() != kPdHeaderBytes + objects * kPdObjectBytes) {
            std::abort();
        }
        // Each accepted message goes through its trace line with one context shared across lines,
        // so later messages are decoded against earlier ones; a line that fails to decode aborts
        // the run.
        const auto details = decodeTraceLine(formatTraceLine(*bytes, false), context);
        if (!details) {
            std::abort();
        }
        mustBeJson(cli::messageJson(*details));
    }
    return 0;
}
