// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/session_clock.h"
#include "eventlog/logger.h"
#include "pdtrace/trace_line.h"
#include "tester/tester_types.h"

namespace wattline {

// The tracer's trace lines: a Logger of 200,001 slots (at most 200,000 lines, the oldest
// overwritten first), the selected data object and the host time stamp of every line, the
// pending send marker shared with the generator, and the activity flag of the send button's
// timer. It lives as long as the tracer window. A line is stamped on the session clock as it is
// appended, which for a record is when the link worker handed over its frame.
//
// Threads: accept() runs on the tester's link worker, everything else on the window's thread.
// mutex_ serialises every append, clear, read for painting and export, so a line and its
// selected object always change together. It is never held while calling out.
class TraceStore {
public:
    static constexpr std::uint32_t kCapacity = Logger::kDefaultCapacity;

    // Throws std::bad_alloc when the slots cannot be reserved. The clock must outlive the store.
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
    // file).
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
    void appendLocked(std::string_view line, std::int64_t timeUs);
    std::vector<Line> linesLocked(std::uint64_t firstSequence, std::uint32_t maxLines) const;

    const std::uint32_t capacity_;
    const SessionClock& clock_;
    mutable std::mutex mutex_;  //!< guards everything below
    Logger lines_;
    std::unique_ptr<std::uint8_t[]> selected_;  //!< by sequence modulo capacity
    std::unique_ptr<std::int64_t[]> times_;     //!< by sequence modulo capacity
    PendingSend pending_;
    std::atomic<bool> activity_{false};
};

}  // namespace wattline
