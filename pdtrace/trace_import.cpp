// SPDX-License-Identifier: GPL-3.0-or-later
#include "pdtrace/trace_import.h"

#include <deque>
#include <vector>

#include "common/text_format.h"
#include "pdtrace/message_details.h"
#include "pdtrace/text_lines.h"
#include "pdtrace/trace_line.h"

namespace wattline {

namespace {

// No line the tracer writes is near this long; longer ones are refused before they are held.
constexpr std::size_t kMaxLineChars = 1024;
// The eight columns of kTraceCsvHeader; an exported row is a trace line without its sent mark, so
// it has one field fewer.
constexpr std::size_t kFieldCount = 8;

// Only spaces are trimmed, not tabs; an all-blank or empty text gives an empty view, for example "
// 0x12 " gives "0x12".
std::string_view trimmedBlanks(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

// There is no quoting, so n commas always give n + 1 fields: "" gives one empty field and "a,,b"
// gives three.
std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

// The trace line of one row, or the reason it is none.
std::optional<std::string> rowLine(std::string_view row, std::string& reason) {
    // Checked before splitting, so a tab or a byte outside ASCII is reported by its value rather
    // than as a wrong field count.
    for (char c : row) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            reason = formatText("holds the character 0x%02X, which no trace line has",
                                static_cast<unsigned char>(c));
            return std::nullopt;
        }
    }
    const std::vector<std::string_view> fields = splitFields(row);
    if (fields.size() != kFieldCount) {
        reason = formatText("has %zu fields; a trace line has %zu", fields.size(), kFieldCount);
        return std::nullopt;
    }
    // Only Raw Message is decoded; the other seven columns need only exist, because the line is
    // rebuilt from the bytes.
    const std::string_view raw = trimmedBlanks(fields.back());
    if (raw.empty()) {
        // A row with no bytes is valid only as the generator's hard reset row, which is recognised
        // by its first column and becomes the fixed hard reset line.
        if (trimmedBlanks(fields.front()) == messageNameOf(kHardResetCode)) {
            return std::string(kHardResetTraceLine);
        }
        reason = "has no Raw Message";
        return std::nullopt;
    }
    const auto bytes = rawMessageBytes(raw);
    if (!bytes) {
        reason = "its Raw Message '" + shownText(raw) +
                 "' is not 0x and two hexadecimal digits per byte";
        return std::nullopt;
    }
    if (bytes->size() < kPdHeaderBytes) {
        reason = "its Raw Message is shorter than a message header (2 bytes)";
        return std::nullopt;
    }
    // The object count sits in bits 4 to 6 of byte 1; for example byte 1 = 0x21 gives 2 objects,
    // so 2 + 2 × 4 = 10 bytes are expected.
    const std::size_t objects = ((*bytes)[1] >> 4) & 0x7;
    const std::size_t expected = kPdHeaderBytes + objects * kPdObjectBytes;
    if (bytes->size() != expected) {
        reason = formatText(
            "its Raw Message holds %zu bytes but its header announces %zu data object%s (%zu "
            "bytes)",
            bytes->size(), objects, objects == 1 ? "" : "s", expected);
        return std::nullopt;
    }
    // The bytes are formatted again, unmarked, so the line has the same form as a live trace line.
    return formatTraceLine(*bytes, false);
}

}  // namespace

std::string TraceFileError::text() const {
    return formatText("line %zu: ", line) + reason;
}

std::optional<TraceFileError> readTraceCsv(std::istream& in,
                                           const std::function<void(std::string_view)>& line) {
    // Rows are numbered from 1, counting blank rows, so error numbers match the file as an editor
    // shows it.
    TextLineReader reader(in, kMaxLineChars);
    TextLineReader::Line row;
    while (reader.next(row)) {
        if (row.tooLong) {
            return TraceFileError{row.number, formatText("is longer than %zu characters, which no "
                                                         "trace line is",
                                                         kMaxLineChars)};
        }
        // The header is compared exactly, with no trimming.
        if (row.number == 1) {
            if (row.text != kTraceCsvHeader) {
                return TraceFileError{1, "is not the header of a trace file (\"" +
                                             std::string(kTraceCsvHeader) + "\")"};
            }
        } else if (!trimmedBlanks(row.text).empty()) {
            std::string reason;
            const auto traceLine = rowLine(row.text, reason);
            if (!traceLine) {
                return TraceFileError{row.number, reason};
            }
            // Each good row is delivered at once, so rows before a bad one have already reached
            // the callback when the error is returned.
            line(*traceLine);
        }
    }
    if (reader.failed()) {
        // The failure is blamed on the row after the last one read whole.
        return TraceFileError{reader.linesRead() + 1, "could not be read"};
    }
    // A file with only a header still passes; zero rows read means not even a header was there.
    if (reader.linesRead() == 0) {
        return TraceFileError{1, "the file is empty; a trace file starts with the line \"" +
                                     std::string(kTraceCsvHeader) + "\""};
    }
    return std::nullopt;
}

std::unique_ptr<TraceStore> readTraceFile(std::istream& in, TraceFileError& error,
                                          std::size_t& dropped) {
    // The ring keeps one line fewer than its slots, so a store of kCapacity slots holds this many
    // lines.
    constexpr std::size_t kMostLines = TraceStore::kCapacity - 1;
    std::deque<std::string> lines;
    dropped = 0;
    // The deque keeps only the newest lines: a file of 200,005 rows ends with 200,000 lines and
    // dropped = 5.
    const auto bad = readTraceCsv(in, [&](std::string_view line) {
        lines.emplace_back(line);
        if (lines.size() > kMostLines) {
            lines.pop_front();
            ++dropped;
        }
    });
    if (bad) {
        error = *bad;
        return nullptr;
    }
    // One slot more than the lines so that every line fits; with no lines this asks for 1, which
    // the store raises to 2.
    auto store = std::make_unique<TraceStore>(static_cast<std::uint32_t>(lines.size() + 1));
    for (const std::string& line : lines) {
        store->append(line, kNoTraceTime);  // a file keeps no times
    }
    return store;
}

}  // namespace wattline
