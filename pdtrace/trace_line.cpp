// SPDX-License-Identifier: GPL-3.0-or-later
#include "pdtrace/trace_line.h"

#include <algorithm>
#include <array>

#include "common/hex_digit.h"

namespace wattline {

namespace {

// Upper-case digits, the form that parseTraceLine and the import read back.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// High nibble first: 0xA5 gives "A5".
void appendHexByte(TraceLineText& out, std::uint8_t byte) {
    out.push(kHexDigits[byte >> 4]);
    out.push(kHexDigits[byte & 0x0F]);
}

// Field limits when a line is read back for display.
constexpr std::size_t kNameChars = 32;
constexpr std::size_t kNumberChars = 10;
// Enough for seven data objects of 10 characters with separating blanks (76).
constexpr std::size_t kDataChars = 90;
constexpr std::size_t kObjectTextChars = 10;  // "0x" and eight digits

// Growth stops once the value reaches 100000, so the int cannot overflow; " 7" gives 7, and a
// blank or empty text gives 0, because npos is never below size.
int decimalValue(std::string_view text) {
    // Leading blanks skipped, digits up to the first other character, as atoi reads them.
    std::size_t i = text.find_first_not_of(' ');
    int value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

void TraceLineText::append(std::string_view text) {
    // Text beyond kCapacity is dropped silently, so a line is cut rather than overrun.
    const std::size_t n = std::min(text.size(), kCapacity - size_);
    std::copy_n(text.begin(), n, chars_.begin() + static_cast<std::ptrdiff_t>(size_));
    size_ += n;
}

void TraceLineText::push(char c) {
    if (size_ < kCapacity) {
        chars_[size_++] = c;
    }
}

void formatTraceLine(std::span<const std::uint8_t> message, bool sent, TraceLineText& line) {
    // A zeroed copy: a short message reads as zeros, and a longer one is cut to
    // kPdMaxMessageBytes.
    std::array<std::uint8_t, kPdMaxMessageBytes> bytes{};
    std::copy_n(message.begin(), std::min(message.size(), bytes.size()), bytes.begin());
    const PdHeader header = decodeHeader(bytes);
    // The object count has three bits, so end is at most 2 + 7 × 4 = 30.
    const std::size_t end = kPdHeaderBytes + std::size_t{header.objectCount} * kPdObjectBytes;

    // "%d,%s,%s,%s,%s,%d,%d,%s,%s"; the numbers are single digits.
    line.clear();
    line.push(sent ? '1' : '0');
    for (std::string_view field :
         {messageNameOf(messageCodeOf(header)), dataRoleText(header.dataRole),
          powerRoleText(header.powerRole), revisionText(header.revision)}) {
        line.push(',');
        line.append(field);
    }
    line.push(',');
    // Both values fit one digit (the ID is three bits), so no number formatting is needed.
    line.push(static_cast<char>('0' + header.messageId));
    line.push(',');
    line.push(static_cast<char>('0' + header.objectCount));
    line.push(',');
    if (header.objectCount == 0) {
        // A blank keeps the field non-empty, matching the hard reset line's blank fields.
        line.push(' ');
    } else if (header.extended) {
        // The extended data after the extended header, least significant byte first.
        line.append("0x");
        // Starts at byte 4, past the 2-byte message header and the 2-byte extended header.
        for (std::size_t i = 4; i < end; ++i) {
            appendHexByte(line, bytes[i]);
        }
    } else {
        // Each data object most significant byte first, the objects separated by a blank.
        for (std::size_t object = 0; object < header.objectCount; ++object) {
            if (object > 0) {
                line.push(' ');
            }
            line.append("0x");
            const std::size_t first = kPdHeaderBytes + object * kPdObjectBytes;
            // The bytes of each object are reversed: bytes 2C 91 01 08 give "0x0801912C".
            for (std::size_t i = kPdObjectBytes; i > 0; --i) {
                appendHexByte(line, bytes[first + i - 1]);
            }
        }
    }
    line.append(",0x");
    // The raw field is every byte in wire order, the form rowLine decodes on import.
    for (std::size_t i = 0; i < end; ++i) {
        appendHexByte(line, bytes[i]);
    }
}

std::string formatTraceLine(std::span<const std::uint8_t> message, bool sent) {
    TraceLineText line;
    formatTraceLine(message, sent, line);
    return std::string(line.view());
}

bool traceLineFor(const TraceRecord& record, PendingSend& pending, TraceLineText& line) {
    // Nothing is formatted or matched for a dropped record, so the pending send stays armed.
    if (record[0] == 0 && record[1] == 0 && pending.customHeader != 0) {
        return false;
    }
    const PdHeader header = decodeHeader(record);
    bool sent = false;
    if (pending.code == kPendingCustom) {
        // A raw send is matched on its whole header, byte 0 + 256 × byte 1.
        const auto value = static_cast<std::uint16_t>(record[0] | (record[1] << 8));
        if (value == pending.customHeader) {
            sent = true;
            pending.code = kNoPendingSend;
        }
    } else if (pending.code != kNoPendingSend) {
        // Codes are compared through their names, so two codes with the same name match.
        if (messageNameOf(pending.code) == messageNameOf(messageCodeOf(header))) {
            sent = true;
            pending.code = kNoPendingSend;
        }
    }
    formatTraceLine(record, sent, line);
    return true;
}

std::optional<std::string> traceLineFor(const TraceRecord& record, PendingSend& pending) {
    TraceLineText line;
    if (!traceLineFor(record, pending, line)) {
        return std::nullopt;
    }
    return std::string(line.view());
}

std::string formatTraceTime(std::int64_t timeUs) {
    if (timeUs == kNoTraceTime) {
        return {};
    }
    // Whole numbers all the way: no rounding of a double can turn 0.9995 ms into 1.000.
    const bool negative = timeUs < 0;
    // Negating in unsigned arithmetic gives the magnitude without signed overflow.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(timeUs) : static_cast<std::uint64_t>(timeUs);
    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / 1000);
    const std::string fraction = std::to_string(magnitude % 1000);
    text += '.';
    // The fraction is padded to three digits: 12005 µs gives "12" and "005", so "12.005"; -1500
    // gives "-1.500".
    text.append(3 - fraction.size(), '0');
    text += fraction;
    return text;
}

std::string_view exportedTraceLine(std::string_view line) {
    // Drops the sent mark and its comma ("0," or "1,"); a line of two characters or fewer gives an
    // empty view.
    return line.size() > 2 ? line.substr(2) : std::string_view();
}

TraceLineFields parseTraceLine(std::string_view line) {
    std::array<std::string_view, 9> fields{};
    std::size_t field = 0;
    std::size_t start = 0;
    // At most nine fields; the ninth ends at its comma, so anything after it is ignored, and
    // missing fields stay empty.
    while (field < fields.size()) {
        const std::size_t comma = line.find(',', start);
        fields[field++] =
            line.substr(start, comma == std::string_view::npos ? line.npos : comma - start);
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    TraceLineFields f;
    // Only exactly "1" counts as sent; a blank or other text reads as not sent.
    f.sent = fields[0] == "1";
    f.messageType = fields[1].substr(0, kNameChars);
    f.dataRole = fields[2].substr(0, kNameChars);
    f.powerRole = fields[3].substr(0, kNameChars);
    f.revision = fields[4].substr(0, kNameChars);
    f.messageId = fields[5].substr(0, kNumberChars);
    f.objectCountText = fields[6].substr(0, kNumberChars);
    f.data = fields[7].substr(0, kDataChars);
    f.raw = fields[8].substr(0, kDataChars);
    f.objectCount = decimalValue(f.objectCountText);
    // The raw field is "0x" and the message bytes: character 4 is the high digit of byte 1,
    // which holds the extended bit; characters 6 to 9 are bytes 2 and 3.
    f.extended = f.raw.size() > 4 && hexDigitValue(f.raw[4]) >= 8;
    // Needs all of "0x" and bytes 0 to 3; every one of the four digits must read as non-negative,
    // or extendedHeader stays 0.
    if (f.raw.size() >= 10) {
        const int digits[4] = {hexDigitValue(f.raw[6]), hexDigitValue(f.raw[7]),
                               hexDigitValue(f.raw[8]), hexDigitValue(f.raw[9])};
        if (std::all_of(std::begin(digits), std::end(digits), [](int d) { return d >= 0; })) {
            // Byte 2 is the low byte and byte 3 the high byte: raw digits "1A80" at characters 6
            // to 9 give 0x801A.
            f.extendedHeader = static_cast<std::uint16_t>((digits[0] << 4 | digits[1]) |
                                                          (digits[2] << 12 | digits[3] << 8));
        }
    }
    return f;
}

std::string_view TraceLineFields::dataObject(int i) const {
    if (i < 0) {
        return {};
    }
    // Each object is "0x" and eight digits plus a separating blank, so object i starts at 11 × i
    // (object 2 at 22); a negative i or a start past the field gives empty.
    const std::size_t at = static_cast<std::size_t>(i) * (kObjectTextChars + 1);
    if (at >= data.size()) {
        return {};
    }
    return data.substr(at, kObjectTextChars);
}

}  // namespace wattline
