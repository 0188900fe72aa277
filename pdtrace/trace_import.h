// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pdtrace/trace_store.h"

namespace wattline {

// The open dialog of a saved trace.
inline constexpr const char* kTraceOpenTitle = "Open Trace";
inline constexpr const char* kTraceOpenFilter = "CSV Files (*.csv *.CSV)";
inline constexpr const char* kAllFilesFilter = "All Files (*)";

// The first line of a trace file that could not be read, and why.
struct TraceFileError {
    std::size_t line = 0;  //!< from 1
    std::string reason;
    // "line 7: <reason>"
    std::string text() const;
};

// Reads a trace file as the export writes it (header line, then one message a line, CR LF, LF or
// CR) and gives each message, as it is read, as the trace line its Raw Message column makes: the
// other columns are derived from it and not relied on, so a file edited in a spreadsheet still
// reads. The generator's "Hard Reset" row gives its own line; blank lines are skipped; the sent
// mark is not in the file, so lines come back unmarked. Stops at the first bad line and says
// which.
std::optional<TraceFileError> readTraceCsv(std::istream& in,
                                           const std::function<void(std::string_view)>& line);

// A trace file read into a store of its own, for showing it offline. A file with more lines
// than a trace store holds keeps its newest ones, as the live trace would; dropped says how many
// went. Nothing, and the error, when the file is bad.
std::unique_ptr<TraceStore> readTraceFile(std::istream& in, TraceFileError& error,
                                          std::size_t& dropped);

}  // namespace wattline
