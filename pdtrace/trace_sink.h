// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "pdtrace/trace_store.h"
#include "tester/tester_connection.h"

namespace wattline {

// What the trace handler tells the tracer window after a line was added. Called on the link
// worker: it must return at once and never wait for the window's thread, which may itself be
// waiting for the connection (switching trace mode off takes the sink away under its lock).
class TraceDisplay {
public:
    TraceDisplay() = default;
    TraceDisplay(const TraceDisplay&) = delete;
    TraceDisplay& operator=(const TraceDisplay&) = delete;
    virtual ~TraceDisplay() = default;

    virtual void traceChanged() = 0;
};

// The tester's trace sink for the tracer: each record goes through the store's handler, and an
// accepted one is announced to the display. Store and display must outlive the sink's
// installation (setTraceMode(false) removes it).
TesterConnection::TraceSink traceSinkFor(TraceStore& store, TraceDisplay& display);

}  // namespace wattline
