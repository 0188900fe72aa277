// SPDX-License-Identifier: GPL-3.0-or-later
// The trace file reader on arbitrary file contents, and the decoder on every line it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "pdtrace/message_details.h"
#include "pdtrace/trace_import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wattline;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    DecodeContext context;
    const auto error = readTraceCsv(in, [&context](std::string_view line) {
        // Every line it gives is one the tracer itself would write.
        if (!decodeTraceLine(line, context)) {
            std::abort();
        }
    });
    if (error && (error->line == 0 || error->reason.empty())) {
        std::abort();
    }
    return 0;
}
