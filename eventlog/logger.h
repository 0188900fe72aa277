// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wattline {

// One stored log entry as handed out by Logger.
struct LogEntry {
    std::u16string text;
    std::int32_t type = 0;
    std::int64_t time = 0;  // seconds since 1970-01-01 UTC
};

// The entries a Logger holds at one moment, by sequence number: [first, end). Sequence numbers
// are never reused during a Logger's life, so an entry read by sequence number is either the
// one asked for or none (overwritten or cleared), never a different one.
struct LogSequenceRange {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

// The record store of the event log (and of the trace store): a ring of typed, time-stamped
// texts of at most 299 UTF-16 characters. Texts are kept as UTF-8 strings of their own length
// (a trace line of 80 characters costs about 130 bytes, not a 600-byte slot); the slots grow with
// use up to the capacity, after which each new entry reuses the oldest one's string. Types and
// times sit in arrays zero-filled on demand, so untouched slots cost no resident memory.
//
// Thread safety: every member function may be called from any thread; mutex_ guards all ring
// state and the slot arrays.
class Logger {
public:
    // Seconds since 1970-01-01 UTC.
    using Clock = std::function<std::int64_t()>;

    static constexpr std::uint32_t kDefaultCapacity = 200001;
    static constexpr std::size_t kSlotChars = 300;
    static constexpr std::size_t kMaxTextChars = kSlotChars - 1;

    // Capacity is the number of slots; the ring keeps capacity - 1 entries. A capacity below 2
    // is raised to 2. Throws std::bad_alloc when the slots cannot be reserved.
    explicit Logger(Clock clock = {}, std::uint32_t capacity = kDefaultCapacity);
    virtual ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Stores an entry: control characters become blanks, for types 3 and 4 runs of blanks
    // become one blank, and the text is cut to 299 characters. When the ring is full the oldest
    // entry is overwritten.
    void add(std::u16string_view text, std::int32_t type);
    void add(std::string_view utf8Text, std::int32_t type);

    // Position 0 is the oldest entry, 1 the next; -1 is the newest, -2 the one before. A
    // position outside the entries held, or an entry with an empty text, gives none.
    std::optional<LogEntry> get(std::int64_t position) const;

    std::uint32_t count() const;
    std::uint32_t capacity() const { return capacity_; }

    // Removes every entry. Cheap: only the positions are reset.
    void clear();

    LogSequenceRange sequenceRange() const;
    // The entry with that sequence number while it is held (and its text is not empty).
    std::optional<LogEntry> getBySequence(std::uint64_t sequence) const;

private:
    struct FreeDeleter {
        void operator()(void* p) const;
    };

    std::optional<LogEntry> readSlot(std::uint32_t slot) const;  // caller holds mutex_

    const Clock clock_;
    const std::uint32_t capacity_;
    std::vector<std::string> texts_;                    // UTF-8; grows to capacity_ entries
    std::unique_ptr<std::int32_t, FreeDeleter> types_;  // capacity_
    std::unique_ptr<std::int64_t, FreeDeleter> times_;  // capacity_

    mutable std::mutex mutex_;  // guards everything below and the slot arrays
    std::uint32_t nextPosition_ = 0;
    std::uint32_t oldestPosition_ = 0;
    std::uint32_t count_ = 0;
    std::uint64_t added_ = 0;      // entries ever added
    std::uint64_t clearedAt_ = 0;  // added_ at the last clear; slot of sequence s: s - clearedAt_
};

}  // namespace wattline
