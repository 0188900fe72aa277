// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tester_claims.h"

namespace wattline {

ClaimOutcome claimTester(TesterClaims& claims, const std::string& serial, std::uint32_t processId) {
    const bool locked = claims.lock(TesterClaims::kLockTimeout);
    const auto finish = [&](ClaimOutcome outcome) {
        if (locked) {
            claims.unlock();
        }
        return outcome;
    };
    int own = -1;
    for (int slot = 0; slot < TesterClaims::kSlotCount; ++slot) {
        const std::uint32_t owner = claims.slotProcessId(slot);
        if (owner == processId) {
            if (own < 0) {
                own = slot;
            }
        } else if (owner >= 1 && claims.slotSerial(slot) == serial) {
            // Only taken slots count: a free slot's serial is a left-over, not a claim.
            return finish(ClaimOutcome::InUseElsewhere);
        }
    }
    if (own >= 0) {
        claims.writeSlot(own, processId, serial);
        return finish(ClaimOutcome::Updated);
    }
    for (int slot = 0; slot < TesterClaims::kSlotCount; ++slot) {
        if (claims.slotProcessId(slot) < 1) {
            claims.writeSlot(slot, processId, serial);
            return finish(ClaimOutcome::Claimed);
        }
    }
    return finish(ClaimOutcome::NoFreeSlot);
}

std::uint32_t MemoryTesterClaims::slotProcessId(int slot) const {
    return slots_.at(static_cast<std::size_t>(slot)).processId;
}

std::string MemoryTesterClaims::slotSerial(int slot) const {
    return slots_.at(static_cast<std::size_t>(slot)).serial;
}

void MemoryTesterClaims::writeSlot(int slot, std::uint32_t processId, const std::string& serial) {
    Slot& target = slots_.at(static_cast<std::size_t>(slot));
    target.processId = processId;
    target.serial = serial.substr(0, kMaxSerialLength);
}

}  // namespace wattline
