// SPDX-License-Identifier: GPL-3.0-or-later
#include "pdtrace/trace_sink.h"

namespace wattline {

TesterConnection::TraceSink traceSinkFor(TraceStore& store, TraceDisplay& display) {
    // Holds references only; a dropped record never reaches the display.
    return [&store, &display](const TraceRecord& record) {
        if (store.accept(record)) {
            display.traceChanged();
        }
    };
}

}  // namespace wattline
