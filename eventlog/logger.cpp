// SPDX-License-Identifier: GPL-3.0-or-later
#include "eventlog/logger.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>

#include "eventlog/utf16.h"

namespace wattline {

namespace {

// calloc of a large block is served by a fresh anonymous mapping, which the kernel zero-fills
// page by page on first touch: the arrays cost nothing until entries arrive.
template <typename T>
T* allocateZeroed(std::size_t count) {
    void* block = std::calloc(count, sizeof(T));
    if (!block) {
        throw std::bad_alloc();
    }
    return static_cast<T*>(block);
}

std::int64_t systemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool collapsesBlanks(std::int32_t type) {
    return type == 3 || type == 4;
}

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

}  // namespace

void Logger::FreeDeleter::operator()(void* p) const {
    std::free(p);
}

Logger::Logger(Clock clock, std::uint32_t capacity)
    : clock_(clock ? std::move(clock) : Clock(systemSeconds)),
      capacity_(std::max<std::uint32_t>(capacity, 2)),
      types_(allocateZeroed<std::int32_t>(capacity_)),
      times_(allocateZeroed<std::int64_t>(capacity_)) {}

Logger::~Logger() = default;

void Logger::add(std::string_view utf8Text, std::int32_t type) {
    // Every 4 bytes give at least 2 UTF-16 units, so this prefix yields more than the slot
    // takes; the rest of a huge text is never converted.
    constexpr std::size_t kEnoughBytes = 4 * kSlotChars;
    add(std::u16string_view(utf8ToUtf16(utf8Text.substr(0, kEnoughBytes))), type);
}

void Logger::add(std::u16string_view text, std::int32_t type) {
    // Prepare the text outside the lock: at most kSlotChars characters, controls to blanks,
    // blank runs collapsed for errors and diagnostics, then cut to kMaxTextChars.
    char16_t prepared[kSlotChars];
    const std::size_t taken = std::min(text.size(), kSlotChars);
    std::size_t length = 0;
    for (std::size_t i = 0; i < taken; ++i) {
        const char16_t c = text[i] < 32 ? u' ' : text[i];
        if (c == u' ' && collapsesBlanks(type) && length > 0 && prepared[length - 1] == u' ') {
            continue;
        }
        prepared[length++] = c;
    }
    length = std::min(length, kMaxTextChars);
    // A high surrogate at the end lost its partner to the cut (or never had one): drop it.
    if (length > 0 && isHighSurrogate(prepared[length - 1])) {
        --length;
    }
    const std::int64_t now = clock_();
    const std::string utf8 = utf16ToUtf8(std::u16string_view(prepared, length));

    std::lock_guard lock(mutex_);
    if (nextPosition_ < texts_.size()) {
        texts_[nextPosition_].assign(utf8);  // reuses the slot's storage when it is large enough
    } else {
        texts_.push_back(utf8);
    }
    types_.get()[nextPosition_] = type;
    times_.get()[nextPosition_] = now;
    nextPosition_ = (nextPosition_ + 1) % capacity_;
    if (nextPosition_ == oldestPosition_) {
        oldestPosition_ = (oldestPosition_ + 1) % capacity_;
    }
    if (count_ < capacity_ - 1) {
        ++count_;
    }
    ++added_;
}

std::optional<LogEntry> Logger::readSlot(std::uint32_t slot) const {
    if (slot >= texts_.size() || texts_[slot].empty()) {
        return std::nullopt;
    }
    LogEntry entry;
    entry.text = utf8ToUtf16(texts_[slot]);
    entry.type = types_.get()[slot];
    entry.time = times_.get()[slot];
    return entry;
}

std::optional<LogEntry> Logger::get(std::int64_t position) const {
    std::lock_guard lock(mutex_);
    // Only positions of entries held are valid: the free slot of a full ring still holds the
    // entry just dropped, which must not come back.
    const std::int64_t held = count_;
    if (position >= held || position < -held) {
        return std::nullopt;
    }
    const std::int64_t base = position >= 0 ? oldestPosition_ : nextPosition_;
    const std::int64_t slot = (base + position + capacity_) % capacity_;
    return readSlot(static_cast<std::uint32_t>(slot));
}

std::uint32_t Logger::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void Logger::clear() {
    std::lock_guard lock(mutex_);
    // Reads check positions against count_, so the old texts need no wiping.
    nextPosition_ = 0;
    oldestPosition_ = 0;
    count_ = 0;
    clearedAt_ = added_;
}

LogSequenceRange Logger::sequenceRange() const {
    std::lock_guard lock(mutex_);
    return {added_ - count_, added_};
}

std::optional<LogEntry> Logger::getBySequence(std::uint64_t sequence) const {
    std::lock_guard lock(mutex_);
    if (sequence >= added_ || sequence < added_ - count_) {
        return std::nullopt;
    }
    return readSlot(static_cast<std::uint32_t>((sequence - clearedAt_) % capacity_));
}

}  // namespace wattline
