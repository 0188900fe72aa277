// SPDX-License-Identifier: GPL-3.0-or-later
// What `wattline-cli decode` reads and writes besides the trace lines: messages typed as hex and
// decoded messages as JSON.
#include "cli/decode_output.h"

#include "cli/json_writer.h"
#include "common/hex_digit.h"
#include "common/text_format.h"
#include "pdtrace/pd_message.h"
#include "pdtrace/trace_line.h"

namespace wattline::cli {

std::optional<std::vector<std::uint8_t>> parseHexMessage(std::string_view text,
                                                         std::string& error) {
    // Whitespace is trimmed first so a "0x" after leading spaces is still removed; a "0x" later in
    // the text is refused, because 'x' is not a hex digit.
    std::string_view digits = text;
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) {
        digits.remove_prefix(1);
    }
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
    }
    std::vector<std::uint8_t> bytes;
    // Holds the first digit of a byte until its second arrives, or -1 when none is pending, so
    // separators may sit between whole bytes and even inside a byte.
    int high = -1;
    for (char c : digits) {
        if (c == ' ' || c == '\t' || c == ':') {
            continue;
        }
        const int value = hexDigitValue(c);
        if (value < 0) {
            error = "is not a hexadecimal message";
            return std::nullopt;
        }
        if (high < 0) {
            high = value;
        } else {
            // "A1" gives high 10 and value 1, so 10 << 4 | 1 = 0xA1.
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0) {
        error = "has an odd number of hexadecimal digits";
        return std::nullopt;
    }
    if (bytes.size() < kPdHeaderBytes) {
        error = "is shorter than a message header (2 bytes)";
        return std::nullopt;
    }
    // The header is little-endian, so bits 12 to 14 of it are bits 4 to 6 of bytes[1]. For "A1 21
    // ...", (0x21 >> 4) & 7 = 2, so exactly a header and two data objects are expected.
    const std::size_t objects = (bytes[1] >> 4) & 0x7;
    const std::size_t expected = kPdHeaderBytes + objects * kPdObjectBytes;
    if (bytes.size() != expected) {
        error = "holds " + std::to_string(bytes.size()) + " bytes but its header announces " +
                std::to_string(objects) + " data object" + (objects == 1 ? "" : "s") + " (" +
                std::to_string(expected) + " bytes)";
        return std::nullopt;
    }
    return bytes;
}

namespace {

// Extended parts show their raw value as four hex digits and others as eight. Only the first
// offered part is nested, and each detail value is written with the JSON type its Type field
// names.
std::string partJson(const DecodedPart& part) {
    JsonObject json;
    json.text("kind", part.kind);
    if (part.raw) {
        json.text("raw", formatText(part.kind == "extended" ? "0x%04X" : "0x%08X", *part.raw));
    }
    json.text("summary", part.summary);
    for (const DetailValue& value : part.values) {
        switch (value.type) {
            case DetailValue::Type::Integer:
                json.integer(value.key, value.integer);
                break;
            case DetailValue::Type::Boolean:
                json.boolean(value.key, value.flag);
                break;
            case DetailValue::Type::Text:
                json.text(value.key, value.text);
                break;
        }
    }
    if (!part.offered.empty()) {
        json.raw("offered", partJson(part.offered.front()));
    }
    if (!part.problems.empty()) {
        std::vector<std::string> problems;
        for (const std::string& problem : part.problems) {
            problems.push_back(jsonString(problem));
        }
        json.raw("problems", jsonArray(problems));
    }
    return json.str();
}

// Everything decode --json prints after the name.
void addDecodedFields(JsonObject& json, const MessageDetails& d) {
    if (d.hardReset) {
        // A hard reset has no header fields, so all four keys are written as null rather than left
        // out, keeping the same keys for every message.
        json.null("data_role").null("power_role").null("revision").null("message_id");
    } else {
        json.text("data_role", dataRoleText(d.header.dataRole))
            .text("power_role", powerRoleText(d.header.powerRole))
            .text("revision", revisionText(d.header.revision))
            .integer("message_id", d.header.messageId);
    }
    std::vector<std::string> objects;
    for (const DecodedPart& part : d.objects) {
        objects.push_back(partJson(part));
    }
    // "objects" is always written, as an empty array when there are none; "extended" and
    // "problems" appear only when present.
    json.raw("objects", jsonArray(objects));
    if (d.extended) {
        json.raw("extended", partJson(*d.extended));
    }
    if (!d.problems.empty()) {
        std::vector<std::string> problems;
        for (const std::string& problem : d.problems) {
            problems.push_back(jsonString(problem));
        }
        json.raw("problems", jsonArray(problems));
    }
}

}  // namespace

std::string messageJson(const MessageDetails& d) {
    JsonObject json;
    json.text("name", d.name);
    addDecodedFields(json, d);
    return json.str();
}

std::string tracedLineJson(std::int64_t timeUs, std::string_view line, DecodeContext& context) {
    const TraceLineFields fields = parseTraceLine(line);
    // Decoding adds this line to the context even when the JSON is not used, so later lines are
    // decoded with it.
    const auto details = decodeTraceLine(line, context);
    JsonObject json;
    // Written from whole microseconds, so the three decimals are exact.
    json.raw("time_ms", timeUs == kNoTraceTime ? "null" : formatTraceTime(timeUs));
    // A line that does not decode still gets a name, the message type read from the line, and only
    // time_ms, name and raw.
    json.text("name", details ? std::string_view(details->name) : fields.messageType);
    json.text("raw", fields.raw);
    if (details) {
        addDecodedFields(json, *details);
    }
    return json.str();
}

}  // namespace wattline::cli
