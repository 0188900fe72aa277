// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "eventlog/log_file.h"
#include "pdtrace/trace_store.h"

namespace wattline {

// The save dialog of the trace export.
inline constexpr const char* kTraceExportTitle = "Select a csv file name";
inline constexpr const char* kTraceExportFilter = "CSV Files (*.CSV)";
inline constexpr const char* kTraceExportSuffix = "csv";

// The trace CSV file: the header line, then every line held (oldest first) without its sent
// mark, each line ended by CR LF. The lines are taken in one pass under the store's lock, so
// lines appended later are not included and none is torn; the sink gets the text after the
// lock is released, in pieces. False when the sink failed.
bool writeTraceCsv(const TraceStore& store, const LogTextSink& sink);

}  // namespace wattline
