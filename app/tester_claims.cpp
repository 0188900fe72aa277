// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tester_claims.h"

#include "eventlog/utf16.h"

namespace wattline {

ClaimOutcome toClaimOutcome(InstanceRegistry::ClaimResult result) {
    switch (result) {
        case InstanceRegistry::ClaimResult::Claimed:
            return ClaimOutcome::Claimed;
        case InstanceRegistry::ClaimResult::Updated:
            return ClaimOutcome::Updated;
        case InstanceRegistry::ClaimResult::InUse:
            return ClaimOutcome::InUseElsewhere;
        case InstanceRegistry::ClaimResult::NoFreeSlot:
            // Falls out of the switch, so NoFreeSlot and any value outside the enumeration both
            // give NoFreeSlot.
            break;
    }
    return ClaimOutcome::NoFreeSlot;
}

ClaimOutcome MemoryTesterClaims::claim(const std::string& serial, std::uint32_t processId) {
    // The mutex stands for the cross-process lock the registry expects around every call, so test
    // threads never interleave one claim's scan and writes with another's.
    std::lock_guard lock(mutex_);
    return toClaimOutcome(registry_.claim(utf8ToUtf16(serial), processId));
}

void MemoryTesterClaims::writeSlot(std::size_t slot, std::uint32_t processId,
                                   const std::string& serial) {
    std::lock_guard lock(mutex_);
    registry_.write(slot, utf8ToUtf16(serial), processId);
}

std::uint32_t MemoryTesterClaims::slotProcessId(std::size_t slot) const {
    std::lock_guard lock(mutex_);
    return registry_.slot(slot).pid;
}

std::string MemoryTesterClaims::slotSerial(std::size_t slot) const {
    std::lock_guard lock(mutex_);
    // The stored UTF-16 units are turned back into UTF-8, so a serial longer than 19 units reads
    // back cut to its stored form.
    return utf16ToUtf8(registry_.slot(slot).serial);
}

}  // namespace wattline
