// SPDX-License-Identifier: GPL-3.0-or-later
#include "pdtrace/trace_details.h"

#include <algorithm>
#include <iterator>

namespace wattline {

namespace {

constexpr std::uint32_t kBatchLines = 256;

// Whether a line before the one asked for has to be decoded for the context: most lines
// (GoodCRC, requests, control messages) leave nothing behind and are passed over, judged by
// the header in their raw field.
bool neededForContext(std::string_view line) {
    const std::size_t comma = line.rfind(',');
    if (comma == std::string_view::npos) {
        return false;
    }
    const std::string_view raw = line.substr(comma + 1);
    const auto header = rawMessageBytes(raw.substr(0, 6));
    return header && header->size() == kPdHeaderBytes &&
           changesDecodeContext(decodeHeader(*header));
}

}  // namespace

std::optional<MessageDetails> TraceLineDecoder::details(std::uint64_t sequence) {
    const LogSequenceRange range = store_.sequenceRange();
    if (sequence < range.first || sequence >= range.end) {
        return std::nullopt;
    }
    checkpoints_.erase(checkpoints_.begin(), checkpoints_.lower_bound(range.first));

    // Start from the latest known context at or before the line: a checkpoint, the cursor, or
    // an empty one at the oldest line held. One at the oldest line held was built only from
    // lines that are gone (cleared, or dropped by a full store) and is not used.
    std::uint64_t at = range.first;
    DecodeContext context;
    if (auto it = checkpoints_.upper_bound(sequence); it != checkpoints_.begin()) {
        --it;
        if (it->first > range.first) {
            at = it->first;
            context = it->second;
        }
    }
    if (cursor_ && cursorSequence_ > range.first && cursorSequence_ >= at &&
        cursorSequence_ <= sequence) {
        at = cursorSequence_;
        context = *cursor_;
    }

    std::optional<MessageDetails> result;
    bool reached = false;
    while (!reached) {
        const auto lines = store_.linesFrom(at, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                                    kBatchLines, sequence - at + 1)));
        if (lines.empty()) {
            break;  // cleared or dropped meanwhile
        }
        for (const TraceStore::Line& line : lines) {
            if (line.sequence > sequence) {
                reached = true;
                break;
            }
            if (line.sequence % kCheckpointLines == 0) {
                checkpoints_.insert_or_assign(line.sequence, context);
            }
            at = line.sequence + 1;
            if (line.sequence == sequence) {
                result = decodeTraceLine(line.text, context);
                reached = true;
                break;
            }
            if (neededForContext(line.text)) {
                decodeTraceLine(line.text, context);
            }
        }
    }
    cursorSequence_ = at;
    cursor_ = context;
    return result;
}

std::string traceTimingText(const TraceStore& store, std::uint64_t sequence) {
    const auto lines = store.linesFrom(sequence > 0 ? sequence - 1 : 0, 2);
    const auto line = std::find_if(lines.begin(), lines.end(),
                                   [sequence](const auto& l) { return l.sequence == sequence; });
    if (line == lines.end() || line->timeUs == kNoTraceTime) {
        return {};
    }
    std::string text = "Arrived at " + formatTraceTime(line->timeUs) + " ms";
    if (line != lines.begin() && std::prev(line)->timeUs != kNoTraceTime) {
        text += ", " + formatTraceTime(line->timeUs - std::prev(line)->timeUs) +
                " ms after the previous message";
    } else {
        text += ", the first message held";
    }
    return text;
}

}  // namespace wattline
