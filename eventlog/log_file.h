// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "eventlog/logger.h"

namespace wattline {

// A time as local date and time in the fixed 24-character form "Sat Dec 05 13:12:51 2026"
// (English names whatever the locale). A time the C library cannot convert gives
// "??? ??? ?? ??:??:?? ????".
std::string formatLogTime(std::int64_t secondsSinceEpoch);

// One saved line: "<time>: <category>- <text>" and CR LF.
std::string logFileLine(const LogEntry& entry);

// Receives the file's bytes in order; returning false stops the writing (a failed write).
using LogTextSink = std::function<bool(std::string_view)>;

// Writes the event log file: the three header lines, an empty line, then one line per entry from
// the oldest to the newest, every line ended by CR LF. The texts are written as UTF-8, which
// keeps ASCII logs byte for byte what 8-bit readers expect while no character is lost. Entries
// added while writing are not included; entries overwritten meanwhile are skipped, never
// repeated. Returns false when the sink failed.
bool writeLogFile(const Logger& log, const LogTextSink& sink);

}  // namespace wattline
