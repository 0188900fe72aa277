// SPDX-License-Identifier: GPL-3.0-or-later
// The trace handler's line builder on arbitrary records and pending sends, and the line reader
// on what it wrote and on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pdtrace/trace_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wattline;
    if (size < 3) {
        return 0;
    }
    PendingSend pending;
    pending.code = data[0];
    pending.customHeader = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
    std::size_t at = 3;
    while (at < size) {
        TraceRecord record{};
        for (std::size_t i = 0; i < record.size() && at < size; ++i) {
            record[i] = data[at++];
        }
        TraceLineText line;
        if (traceLineFor(record, pending, line)) {
            const std::string_view text = line.view();
            if (text.size() >= TraceLineText::kCapacity) {
                std::abort();
            }
            const TraceLineFields fields = parseTraceLine(text);
            for (int i = 0; i < fields.objectCount && i < 8; ++i) {
                (void)fields.dataObject(i);
            }
            (void)exportedTraceLine(text);
        }
    }
    // The reader on text it never wrote (an edited export, say).
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const TraceLineFields fields = parseTraceLine(raw);
    for (int i = 0; i < 10; ++i) {
        (void)fields.dataObject(i);
    }
    (void)exportedTraceLine(raw);
    return 0;
}
