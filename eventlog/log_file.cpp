// SPDX-License-Identifier: GPL-3.0-or-later
#include "eventlog/log_file.h"

#include <array>
#include <cstdio>
#include <ctime>

#include "eventlog/log_types.h"
#include "eventlog/utf16.h"

namespace wattline {

namespace {

constexpr std::array<const char*, 7> kWeekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kLineEnd = "\r\n";

}  // namespace

// A failed conversion, a weekday or month outside the tables, or a year outside 0 to 9999 gives
// the question-mark form, so the table lookups stay in range and the text keeps 24 characters
// within the 32-byte buffer.
std::string formatLogTime(std::int64_t secondsSinceEpoch) {
    const auto time = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local{};
    if (::localtime_r(&time, &local) == nullptr || local.tm_wday < 0 || local.tm_wday > 6 ||
        local.tm_mon < 0 || local.tm_mon > 11 || local.tm_year < -1900 ||
        local.tm_year > 9999 - 1900) {
        return "??? ??? ?? ??:??:?? ????";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d",
                  kWeekdays[static_cast<std::size_t>(local.tm_wday)],
                  kMonths[static_cast<std::size_t>(local.tm_mon)], local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, local.tm_year + 1900);
    return text;
}

// Example: type 3 and the text "Timeout" give "<time>: ERROR      - Timeout" followed by CR LF.
std::string logFileLine(const LogEntry& entry) {
    std::string line = formatLogTime(entry.time);
    line += ": ";
    line += logTypeStyle(entry.type).category;
    line += "- ";
    line += utf16ToUtf8(entry.text);
    line += kLineEnd;
    return line;
}

// The record count in the header is end minus first of the range taken at the start. A sequence
// that getBySequence no longer returns is skipped, so fewer lines than that count may follow.
// Writing stops at the first sink call that fails.
bool writeLogFile(const Logger& log, const LogTextSink& sink) {
    // Read by sequence number so that adds and overwrites during a long save neither shift
    // nor repeat lines.
    const LogSequenceRange range = log.sequenceRange();
    std::string header = "BRINDELL Wattprobe Log file";
    header += kLineEnd;
    header += "===========================================";
    header += kLineEnd;
    header += "Number of records logged: " + std::to_string(range.end - range.first);
    header += kLineEnd;
    header += kLineEnd;
    if (!sink(header)) {
        return false;
    }
    for (std::uint64_t sequence = range.first; sequence < range.end; ++sequence) {
        if (const auto entry = log.getBySequence(sequence)) {
            if (!sink(logFileLine(*entry))) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace wattline
