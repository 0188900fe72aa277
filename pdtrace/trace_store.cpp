// SPDX-License-Identifier: GPL-3.0-or-later
#include "pdtrace/trace_store.h"

#include <algorithm>
#include <limits>

namespace wattline {

namespace {

// Small enough that a free chunk is soon reused, large enough that the unused end of each (less
// than one line) is lost space of under 2 %. Offsets in a chunk fit the index's 16 bits.
constexpr std::size_t kChunkBytes = 16384;
static_assert(kChunkBytes <= std::numeric_limits<std::uint16_t>::max());
static_assert(TraceStore::kMaxLineChars <= std::numeric_limits<std::uint16_t>::max());
static_assert(TraceStore::kMaxLineChars <= kChunkBytes);

// Lines that always fit in one chunk; a chunk is given up only when the next line does not fit,
// so every chunk but the newest holds at least this many.
constexpr std::uint32_t kLinesPerChunk = kChunkBytes / TraceStore::kMaxLineChars;

// Every line held in the worst case (each of the longest length), in the chunks given up and the
// newest, plus the one being started and one partly dropped.
std::uint32_t chunksFor(std::uint32_t capacity) {
    return static_cast<std::uint32_t>(
        (std::uint64_t{capacity} - 1 + kLinesPerChunk - 1) / kLinesPerChunk + 2);
}

// Trace lines are ASCII: a control character would split the line's CSV row, anything outside
// ASCII would be a line of unknown origin.
char storedChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20) {
        return ' ';
    }
    return u < 0x80 ? c : '?';
}

}  // namespace

TraceStore::TraceStore(std::uint32_t capacity, const SessionClock& clock)
    : capacity_(std::max<std::uint32_t>(capacity, 2)),
      chunkCount_(chunksFor(capacity_)),
      clock_(clock),
      entries_(new Entry[capacity_]),
      selected_(new std::uint8_t[capacity_]),
      text_(new char[std::size_t{chunkCount_} * kChunkBytes]),
      freeChunks_(new std::uint32_t[chunkCount_]) {}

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
    const std::size_t length = std::min(line.size(), kMaxLineChars);
    if (count_ == capacity_ - 1) {
        dropOldestLocked();
    }
    if (!hasHead_ || headUsed_ + length > kChunkBytes) {
        headChunk_ = takeChunkLocked();
        headUsed_ = 0;
        hasHead_ = true;
    }
    char* const out = text_.get() + std::size_t{headChunk_} * kChunkBytes + headUsed_;
    std::transform(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(length), out,
                   storedChar);
    const std::uint64_t sequence = added_;
    entries_[sequence % capacity_] = {timeUs, headChunk_, static_cast<std::uint16_t>(headUsed_),
                                      static_cast<std::uint16_t>(length)};
    selected_[sequence % capacity_] = 1;
    headUsed_ += static_cast<std::uint32_t>(length);
    ++added_;
    ++count_;
}

std::uint32_t TraceStore::takeChunkLocked() {
    // The sizing leaves a chunk free whenever a new one is needed; should it not, the oldest lines
    // make room as they would for a full ring. A chunk written to is either free or holds lines,
    // so this ends with one free at the latest when no line is left.
    while (freeCount_ == 0 && untouched_ == chunkCount_ && count_ > 0) {
        dropOldestLocked();
    }
    if (freeCount_ > 0) {
        return freeChunks_[--freeCount_];
    }
    return untouched_++;
}

void TraceStore::dropOldestLocked() {
    const std::uint64_t oldest = firstLocked();
    const std::uint32_t chunk = entries_[oldest % capacity_].chunk;
    --count_;
    // Lines of one chunk are consecutive: when the next line lies elsewhere (or none is left),
    // this chunk holds no line any more.
    if (count_ == 0) {
        hasHead_ = false;
        freeChunks_[freeCount_++] = chunk;
    } else if (entries_[(oldest + 1) % capacity_].chunk != chunk) {
        freeChunks_[freeCount_++] = chunk;
    }
}

std::string_view TraceStore::textLocked(std::uint64_t sequence) const {
    const Entry& entry = entries_[sequence % capacity_];
    return {text_.get() + std::size_t{entry.chunk} * kChunkBytes + entry.offset, entry.length};
}

void TraceStore::clear() {
    std::lock_guard lock(mutex_);
    // Every chunk written so far becomes free, the lowest reused first.
    freeCount_ = 0;
    for (std::uint32_t chunk = untouched_; chunk > 0; --chunk) {
        freeChunks_[freeCount_++] = chunk - 1;
    }
    hasHead_ = false;
    count_ = 0;
}

std::uint32_t TraceStore::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

std::vector<TraceStore::Line> TraceStore::lines(std::uint32_t first, std::uint32_t maxLines) const {
    std::lock_guard lock(mutex_);
    return linesLocked(firstLocked() + first, maxLines);
}

std::vector<TraceStore::Line> TraceStore::linesFrom(std::uint64_t sequence,
                                                    std::uint32_t maxLines) const {
    std::lock_guard lock(mutex_);
    return linesLocked(std::max(sequence, firstLocked()), maxLines);
}

LogSequenceRange TraceStore::sequenceRange() const {
    std::lock_guard lock(mutex_);
    return {firstLocked(), added_};
}

std::vector<TraceStore::Line> TraceStore::linesLocked(std::uint64_t firstSequence,
                                                      std::uint32_t maxLines) const {
    std::vector<Line> out;
    const std::uint64_t first = firstLocked();
    if (firstSequence >= added_) {
        return out;
    }
    out.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(maxLines, added_ - firstSequence)));
    for (std::uint64_t s = firstSequence; s < added_ && out.size() < maxLines; ++s) {
        out.push_back({s, static_cast<std::uint32_t>(s - first), std::string(textLocked(s)),
                       selected_[s % capacity_], entries_[s % capacity_].timeUs});
    }
    return out;
}

void TraceStore::selectObject(std::uint64_t sequence, std::uint8_t object) {
    std::lock_guard lock(mutex_);
    if (sequence >= firstLocked() && sequence < added_) {
        selected_[sequence % capacity_] = object;
    }
}

void TraceStore::forEachLine(const std::function<void(std::string_view)>& visit) const {
    std::lock_guard lock(mutex_);
    for (std::uint64_t s = firstLocked(); s < added_; ++s) {
        visit(textLocked(s));
    }
}

}  // namespace wattline
