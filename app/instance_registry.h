// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace wattline {

// The registry that running copies of the program share to keep two copies off one tester:
// 32 slots of 44 bytes in a 1408-byte block. Slot i starts at byte 44 * i and holds the serial
// number of the tester the owning copy selected (UTF-16LE, zero-terminated, at most 19
// characters, in 40 bytes) and the owner's process id (unsigned 32-bit little-endian).
//
// This class only interprets the block; the caller provides it (shared memory) and holds the
// cross-process lock around every call.
class InstanceRegistry {
public:
    static constexpr std::size_t kSlotCount = 32;
    static constexpr std::size_t kSlotSize = 44;
    static constexpr std::size_t kSerialBytes = 40;
    static constexpr std::size_t kMaxSerialChars = 19;
    static constexpr std::size_t kBlockSize = kSlotCount * kSlotSize;  // 1408

    // Whether a process with that id runs. Slots of processes that no longer run are free.
    using ProcessProbe = std::function<bool(std::uint32_t pid)>;

    enum class ClaimResult {
        Claimed,     // a free slot now holds this copy's id and the serial
        Updated,     // this copy's slot now holds the serial
        InUse,       // another running copy holds the serial: refused, nothing written
        NoFreeSlot,  // every slot is taken by running copies: allowed, nothing recorded
    };

    struct Slot {
        std::u16string serial;
        std::uint32_t pid = 0;
    };

    // Without a probe every process id counts as running.
    explicit InstanceRegistry(std::span<unsigned char, kBlockSize> block,
                              ProcessProbe isRunning = {});

    // The select-tester walk: this copy's slot is found by its process id; the serial held by
    // another running copy refuses the selection; otherwise this copy's slot takes the serial,
    // or the first free slot is claimed. Serials are compared as stored (first 19 characters).
    ClaimResult claim(std::u16string_view serial, std::uint32_t ownPid);

    // Frees every slot that holds this process id (id 0 and empty serial). Returns how many.
    std::size_t releaseAll(std::uint32_t ownPid);

    Slot slot(std::size_t index) const;
    // Writes one slot as it stands (tests and set-up; claims go through claim()).
    void write(std::size_t index, std::u16string_view serial, std::uint32_t pid);
    // Free: a process id below 1 (read as signed 32-bit) or a process that no longer runs.
    bool isFree(std::size_t index) const;

    // The stored form of a serial: cut to 19 characters (never halving a surrogate pair).
    static std::u16string storedSerial(std::u16string_view serial);

private:
    std::uint32_t pidAt(std::size_t index) const;
    bool serialEquals(std::size_t index, std::u16string_view stored) const;

    std::span<unsigned char, kBlockSize> block_;
    ProcessProbe isRunning_;
};

}  // namespace wattline
