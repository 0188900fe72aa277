// SPDX-License-Identifier: GPL-3.0-or-later
// The message decoder on a trace of arbitrary messages: each message is a length byte and that
// many bytes, copied to a buffer of exactly that size, and all share one decoding context as a
// trace builds it up (capabilities, chunks).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "pdtrace/message_details.h"
#include "pdtrace/trace_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wattline;
    DecodeContext context;
    DecodeContext lineContext;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t wanted = data[at] % 40U;
        ++at;
        const std::size_t length = std::min(wanted, size - at);
        auto message = std::make_unique<std::uint8_t[]>(length);
        std::copy_n(data + at, length, message.get());
        at += length;
        const std::span<const std::uint8_t> bytes(message.get(), length);
        const MessageDetails details = decodeMessage(bytes, context);
        if (detailLines(details).empty()) {
            std::abort();
        }
        // The same message through its trace line, as the tracer and an opened file see it.
        if (length >= kPdHeaderBytes) {
            const std::string line = formatTraceLine(bytes, false);
            const auto fromLine = decodeTraceLine(line, lineContext);
            if (!fromLine || fromLine->name != details.name) {
                std::abort();
            }
        }
    }
    return 0;
}
