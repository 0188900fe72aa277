// SPDX-License-Identifier: GPL-3.0-or-later
#include "pdtrace/trace_store.h"

#include <algorithm>
#include <array>

namespace wattline {

namespace {

// Trace lines are stored as entries of this kind; the tracer never reads it back.
constexpr std::int32_t kTraceEntryType = 0;

std::string toAscii(std::u16string_view text) {
    // Trace lines are ASCII; anything else would be a line of unknown origin.
    std::string out(text.size(), '?');
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] < 0x80) {
            out[i] = static_cast<char>(text[i]);
        }
    }
    return out;
}

}  // namespace

// Slots are left uninitialised: pages no line reached yet take no memory.
TraceStore::TraceStore(std::uint32_t capacity, const SessionClock& clock)
    : capacity_(std::max<std::uint32_t>(capacity, 2)),
      clock_(clock),
      lines_({}, capacity_),
      selected_(new std::uint8_t[capacity_]),
      times_(new std::int64_t[capacity_]) {}

bool TraceStore::accept(const TraceRecord& record) {
    // Stamped before the lock: a window reading the store does not delay the frame's time.
    const std::int64_t arrived = clock_.now();
    TraceLineText line;  // on the stack: the link worker's append allocates nothing
    std::lock_guard lock(mutex_);
    if (!traceLineFor(record, pending_, line)) {
        return false;
    }
    activity_ = true;
    appendLocked(line.view(), arrived);
    return true;
}

void TraceStore::expectSend(PdMessageCode code) {
    std::lock_guard lock(mutex_);
    pending_.code = code;
}

void TraceStore::expectRawSend(std::uint16_t header) {
    std::lock_guard lock(mutex_);
    pending_.code = kPendingCustom;
    pending_.customHeader = header;
}

void TraceStore::cancelExpectedSend() {
    std::lock_guard lock(mutex_);
    pending_.code = kNoPendingSend;
}

PendingSend TraceStore::pendingSend() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

void TraceStore::append(std::string_view line) {
    append(line, clock_.now());
}

void TraceStore::append(std::string_view line, std::int64_t timeUs) {
    std::lock_guard lock(mutex_);
    appendLocked(line, timeUs);
}

void TraceStore::appendLocked(std::string_view line, std::int64_t timeUs) {
    const std::uint64_t sequence = lines_.sequenceRange().end;
    // Trace lines are ASCII: widened in place; the store cuts them to its slot size.
    std::array<char16_t, Logger::kSlotChars> wide{};
    const std::size_t length = std::min(line.size(), wide.size());
    for (std::size_t i = 0; i < length; ++i) {
        wide[i] = static_cast<unsigned char>(line[i]);
    }
    lines_.add(std::u16string_view(wide.data(), length), kTraceEntryType);
    selected_[sequence % capacity_] = 1;
    times_[sequence % capacity_] = timeUs;
}

void TraceStore::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

std::uint32_t TraceStore::count() const {
    std::lock_guard lock(mutex_);
    return lines_.count();
}

std::vector<TraceStore::Line> TraceStore::lines(std::uint32_t first, std::uint32_t maxLines) const {
    std::lock_guard lock(mutex_);
    return linesLocked(lines_.sequenceRange().first + first, maxLines);
}

std::vector<TraceStore::Line> TraceStore::linesFrom(std::uint64_t sequence,
                                                    std::uint32_t maxLines) const {
    std::lock_guard lock(mutex_);
    return linesLocked(std::max(sequence, lines_.sequenceRange().first), maxLines);
}

LogSequenceRange TraceStore::sequenceRange() const {
    std::lock_guard lock(mutex_);
    return lines_.sequenceRange();
}

std::vector<TraceStore::Line> TraceStore::linesLocked(std::uint64_t firstSequence,
                                                      std::uint32_t maxLines) const {
    std::vector<Line> out;
    const LogSequenceRange range = lines_.sequenceRange();
    for (std::uint64_t s = firstSequence; s < range.end && out.size() < maxLines; ++s) {
        auto entry = lines_.getBySequence(s);
        if (!entry) {
            continue;
        }
        out.push_back({s, static_cast<std::uint32_t>(s - range.first), toAscii(entry->text),
                       selected_[s % capacity_], times_[s % capacity_]});
    }
    return out;
}

void TraceStore::selectObject(std::uint64_t sequence, std::uint8_t object) {
    std::lock_guard lock(mutex_);
    const LogSequenceRange range = lines_.sequenceRange();
    if (sequence >= range.first && sequence < range.end) {
        selected_[sequence % capacity_] = object;
    }
}

void TraceStore::forEachLine(const std::function<void(std::string_view)>& visit) const {
    std::lock_guard lock(mutex_);
    const LogSequenceRange range = lines_.sequenceRange();
    for (std::uint64_t s = range.first; s < range.end; ++s) {
        if (auto entry = lines_.getBySequence(s)) {
            visit(toAscii(entry->text));
        }
    }
}

}  // namespace wattline
