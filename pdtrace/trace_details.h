// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "pdtrace/message_details.h"
#include "pdtrace/trace_store.h"

namespace wattline {

// The details of the lines of a trace store, each decoded with the context of the lines held
// before it (a request against the capabilities sent earlier, chunks joined). A line is reached
// by decoding at most kCheckpointLines lines before it: the context is kept at every
// kCheckpointLines-th sequence, and after the line asked for last, so stepping forward costs
// one line. A cleared store starts afresh; once a full store drops lines, what they said stays
// in the checkpoints after them (the trace as it was seen) until those go too.
// Used on one thread (the window's); the store may be appended to meanwhile.
class TraceLineDecoder {
public:
    static constexpr std::uint64_t kCheckpointLines = 1024;

    explicit TraceLineDecoder(const TraceStore& store) : store_(store) {}

    // Nothing when the line is no longer held or holds no message.
    std::optional<MessageDetails> details(std::uint64_t sequence);

private:
    const TraceStore& store_;
    std::map<std::uint64_t, DecodeContext> checkpoints_;  //!< the context before that line
    std::uint64_t cursorSequence_ = 0;                    //!< the line cursor_ is before
    std::optional<DecodeContext> cursor_;
};

// When a held line arrived and how long after the line before it (when that one is still held
// and timed): "Arrived at 12.345 ms, 0.250 ms after the previous message". Empty for a line
// without a time stamp or no longer held.
std::string traceTimingText(const TraceStore& store, std::uint64_t sequence);

}  // namespace wattline
