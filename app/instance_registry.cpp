// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/instance_registry.h"

#include <algorithm>
#include <optional>

namespace wattline {

namespace {

// Process ids above this read as negative in signed 32-bit, so isFree and claim treat them like id
// 0, as no running owner.
constexpr std::uint32_t kMaxValidPid = 0x7FFFFFFF;

}  // namespace

InstanceRegistry::InstanceRegistry(std::span<unsigned char, kBlockSize> block,
                                   ProcessProbe isRunning)
    : block_(block), isRunning_(std::move(isRunning)) {}

std::u16string InstanceRegistry::storedSerial(std::u16string_view serial) {
    // find gives npos when the view holds no zero, so min then picks the smaller of the length and
    // 19; a zero inside the serial ends it there, as slot() would read it back.
    const std::size_t end = std::min({serial.size(), kMaxSerialChars, serial.find(u'\0')});
    std::u16string stored(serial.substr(0, end));
    // A trailing high surrogate (0xD800 .. 0xDBFF) means the cut split a pair, so it is dropped
    // and 19 units become 18.
    if (!stored.empty() && stored.back() >= 0xD800 && stored.back() <= 0xDBFF) {
        stored.pop_back();
    }
    return stored;
}

std::uint32_t InstanceRegistry::pidAt(std::size_t index) const {
    // The id follows the 40 serial bytes of its slot: slot 2 keeps it in bytes 128 .. 131, least
    // significant byte first.
    const unsigned char* p = block_.data() + index * kSlotSize + kSerialBytes;
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

InstanceRegistry::Slot InstanceRegistry::slot(std::size_t index) const {
    Slot result;
    if (index >= kSlotCount) {
        return result;
    }
    const unsigned char* p = block_.data() + index * kSlotSize;
    // Reads 2-byte units, low byte first, and stops at the first zero unit or after 20 units.
    for (std::size_t i = 0; i + 1 < kSerialBytes; i += 2) {
        const auto unit = static_cast<char16_t>(p[i] | p[i + 1] << 8);
        if (unit == u'\0') {
            break;
        }
        result.serial.push_back(unit);
    }
    result.pid = pidAt(index);
    return result;
}

bool InstanceRegistry::isFree(std::size_t index) const {
    const std::uint32_t pid = pidAt(index);
    if (pid == 0 || pid > kMaxValidPid) {
        return true;
    }
    // With no probe this is false, so every id in range counts as running and its slot stays
    // taken.
    return isRunning_ && !isRunning_(pid);
}

bool InstanceRegistry::serialEquals(std::size_t index, std::u16string_view stored) const {
    return slot(index).serial == stored;
}

void InstanceRegistry::write(std::size_t index, std::u16string_view serial, std::uint32_t pid) {
    unsigned char* p = block_.data() + index * kSlotSize;
    // Zeroing the whole slot first supplies the terminator and clears any longer serial or id left
    // from before.
    std::fill_n(p, kSlotSize, 0);
    for (std::size_t i = 0; i < serial.size() && i < kMaxSerialChars; ++i) {
        p[2 * i] = static_cast<unsigned char>(serial[i] & 0xFF);
        p[2 * i + 1] = static_cast<unsigned char>(serial[i] >> 8);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        p[kSerialBytes + i] = static_cast<unsigned char>(pid >> (8 * i));
    }
}

InstanceRegistry::ClaimResult InstanceRegistry::claim(std::u16string_view serial,
                                                      std::uint32_t ownPid) {
    if (ownPid == 0 || ownPid > kMaxValidPid) {
        return ClaimResult::NoFreeSlot;  // not an id a slot can record
    }
    const std::u16string stored = storedSerial(serial);
    std::optional<std::size_t> own;
    std::optional<std::size_t> firstFree;
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        // This copy's own slot skips the serial check, so selecting again the tester it already
        // holds gives Updated, not InUse.
        if (pidAt(i) == ownPid) {
            own = i;
            continue;
        }
        if (isFree(i)) {
            // A slot left behind by a copy that died (or half-written) holds nothing.
            if (pidAt(i) != 0 || !slot(i).serial.empty()) {
                write(i, u"", 0);
            }
            if (!firstFree) {
                firstFree = i;
            }
            continue;
        }
        // Only slots of other running copies get this far, so a stale slot with the same serial
        // never refuses the claim.
        if (serialEquals(i, stored)) {
            return ClaimResult::InUse;
        }
    }
    if (own) {
        write(*own, stored, ownPid);
        return ClaimResult::Updated;
    }
    if (firstFree) {
        write(*firstFree, stored, ownPid);
        return ClaimResult::Claimed;
    }
    return ClaimResult::NoFreeSlot;
}

std::size_t InstanceRegistry::releaseAll(std::uint32_t ownPid) {
    std::size_t released = 0;
    // Id 0 marks free slots, so matching it would count every empty slot; nothing is released.
    if (ownPid == 0) {
        return released;
    }
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        if (pidAt(i) == ownPid) {
            write(i, u"", 0);
            ++released;
        }
    }
    return released;
}

}  // namespace wattline
