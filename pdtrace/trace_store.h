// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/session_clock.h"
#include "eventlog/logger.h"  // LogSequenceRange
#include "pdtrace/trace_line.h"
#include "tester/tester_types.h"

namespace wattline {

// The tracer's trace lines: a ring of at most 200,000 lines (the oldest overwritten first), the
// selected data object and the host time stamp of every line, the pending send marker shared with
// the generator, and the activity flag of the send button's timer. It lives as long as the tracer
// window. A line is stamped on the session clock as it is appended, which for a record is when
// the link worker handed over its frame.
//
// Storage: line texts sit back to back in fixed chunks of one block reserved up front; a small
// index entry per line (chunk, offset, length, time) is found by sequence modulo capacity. A
// chunk goes back to a free list once its last line is dropped, and free chunks are reused before
// untouched ones, so the memory in use follows the bytes held (about 20 MB for a full store of
// typical lines) and untouched pages of the block cost nothing. Appending never allocates.
//
// Threads: accept() runs on the tester's link worker, everything else on the window's thread.
// mutex_ serialises every append, clear, read for painting and export, so a line and its
// selected object always change together. It is never held while calling out.
class TraceStore {
public:
    // Slots: the ring keeps one line fewer.
    static constexpr std::uint32_t kCapacity = 200001;
    // A longer line is cut; the longest trace line has under 200 characters.
    static constexpr std::size_t kMaxLineChars = 299;

    // Capacity below 2 is raised to 2. Throws std::bad_alloc when the index and the text block
    // cannot be reserved. The clock must outlive the store.
    explicit TraceStore(std::uint32_t capacity = kCapacity,
                        const SessionClock& clock = SessionClock::shared());
    TraceStore(const TraceStore&) = delete;
    TraceStore& operator=(const TraceStore&) = delete;

    // The trace handler: decodes one record, marks it when it matches the pending send, and
    // appends its line. False when the record was dropped (all-zero header).
    bool accept(const TraceRecord& record);

    // The generator, before it hands a message to the tester: its code, or a raw message's
    // header. Cleared again when the send fails.
    void expectSend(PdMessageCode code);
    void expectRawSend(std::uint16_t header);
    void cancelExpectedSend();
    PendingSend pendingSend() const;

    // Appends a line of the program's own (the hard reset line), selected object 1, stamped
    // now; or a line with the time stamp it had (kNoTraceTime: none, as for a line read from a
    // file). Control characters become blanks and bytes outside ASCII '?', so a stored line is
    // always one printable CSV row; the text is cut to kMaxLineChars.
    void append(std::string_view line);
    void append(std::string_view line, std::int64_t timeUs);

    // True when a record was accepted since the last call.
    bool takeActivity() { return activity_.exchange(false); }

    // Removes every line and its selected object; the pending send stays.
    void clear();
    std::uint32_t count() const;
    std::uint32_t capacity() const { return capacity_; }

    struct Line {
        std::uint64_t sequence = 0;  //!< stays with the line while it is held
        std::uint32_t position = 0;  //!< 0 for the oldest line kept
        std::string text;
        std::uint8_t selectedObject = 1;     //!< the data object (from 1) the Default view shows
        std::int64_t timeUs = kNoTraceTime;  //!< on the session clock
    };
    // Up to maxLines lines from position first on, read under one lock.
    std::vector<Line> lines(std::uint32_t first, std::uint32_t maxLines) const;
    // Up to maxLines lines from the one with that sequence on (or from the oldest held).
    std::vector<Line> linesFrom(std::uint64_t sequence, std::uint32_t maxLines) const;
    // The sequences of the lines held: [first, end); they are never reused.
    LogSequenceRange sequenceRange() const;

    // The row selector's pick for a line; ignored once the line is gone.
    void selectObject(std::uint64_t sequence, std::uint8_t object);

    // Every line from the oldest, read under one lock (lines appended meanwhile wait).
    void forEachLine(const std::function<void(std::string_view)>& visit) const;

private:
    struct Entry {
        std::int64_t timeUs;
        std::uint32_t chunk;
        std::uint16_t offset;
        std::uint16_t length;
    };

    void appendLocked(std::string_view line, std::int64_t timeUs);
    void dropOldestLocked();
    std::uint32_t takeChunkLocked();
    std::string_view textLocked(std::uint64_t sequence) const;
    std::uint64_t firstLocked() const { return added_ - count_; }
    std::vector<Line> linesLocked(std::uint64_t firstSequence, std::uint32_t maxLines) const;

    const std::uint32_t capacity_;
    const std::uint32_t chunkCount_;  //!< enough for capacity - 1 lines of kMaxLineChars
    const SessionClock& clock_;
    // Left uninitialised: pages no line reached yet take no memory.
    const std::unique_ptr<Entry[]> entries_;          //!< by sequence modulo capacity
    const std::unique_ptr<std::uint8_t[]> selected_;  //!< by sequence modulo capacity
    const std::unique_ptr<char[]> text_;              //!< chunkCount_ chunks
    const std::unique_ptr<std::uint32_t[]> freeChunks_;

    mutable std::mutex mutex_;     //!< guards everything below and the arrays above
    std::uint32_t freeCount_ = 0;  //!< chunks on the free list, reused last freed first
    std::uint32_t untouched_ = 0;  //!< chunks from here on were never written
    std::uint32_t headChunk_ = 0;  //!< the chunk new lines go to, while hasHead_
    std::uint32_t headUsed_ = 0;   //!< bytes of it in use
    bool hasHead_ = false;
    std::uint32_t count_ = 0;  //!< lines held
    std::uint64_t added_ = 0;  //!< lines ever appended: the next line's sequence
    PendingSend pending_;
    std::atomic<bool> activity_{false};
};

}  // namespace wattline
