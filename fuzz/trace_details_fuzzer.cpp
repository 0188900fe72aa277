// SPDX-License-Identifier: GPL-3.0-or-later
// The details of the lines of an opened trace file: the file read into a store of its own, and
// its lines' details asked for in an order the input picks, as the tracer window asks for them.
// Each must equal the line decoded with the context of every line before it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "pdtrace/message_details.h"
#include "pdtrace/trace_details.h"
#include "pdtrace/trace_import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wattline;
    if (size < 2) {
        return 0;
    }
    // The first two bytes pick the order: the step between lines asked for, and the start.
    const std::uint8_t step = data[0];
    const std::uint8_t first = data[1];
    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 2), size - 2));
    TraceFileError error;
    std::size_t dropped = 0;
    const auto store = readTraceFile(in, error, dropped);
    if (!store) {
        if (error.line == 0 || error.reason.empty()) {
            std::abort();
        }
        return 0;
    }

    // What each line says read in order from the first.
    std::vector<std::vector<std::string>> expected;
    DecodeContext context;
    store->forEachLine([&](std::string_view line) {
        const auto details = decodeTraceLine(line, context);
        expected.push_back(details ? detailLines(*details) : std::vector<std::string>{});
    });
    if (expected.size() != store->count()) {
        std::abort();
    }

    TraceLineDecoder decoder(*store);
    const LogSequenceRange range = store->sequenceRange();
    const std::uint64_t count = range.end - range.first;
    if (count == 0) {
        return 0;
    }
    std::uint64_t at = first % count;
    for (std::uint64_t asked = 0; asked < 2 * count; ++asked) {
        const auto details = decoder.details(range.first + at);
        const std::vector<std::string> lines =
            details ? detailLines(*details) : std::vector<std::string>{};
        if (lines != expected[at]) {
            std::abort();
        }
        // Forward, backward (a step past the middle) or in jumps.
        at = (at + step) % count;
    }
    // Lines not held give nothing.
    if (decoder.details(range.end) || (range.first > 0 && decoder.details(range.first - 1))) {
        std::abort();
    }
    return 0;
}
