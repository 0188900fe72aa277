// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "app/tester_claims.h"

namespace wattline {
namespace {

constexpr std::uint32_t kOwn = 100;
constexpr std::uint32_t kOther = 200;

TEST(ClaimTester, FirstClaimTakesTheFirstFreeSlotLaterOnesUpdateIt) {
    MemoryTesterClaims claims;
    claims.writeSlot(0, kOther, "KTPD0009");
    EXPECT_EQ(claimTester(claims, "KTPD0001", kOwn), ClaimOutcome::Claimed);
    EXPECT_EQ(claims.slotProcessId(1), kOwn);
    EXPECT_EQ(claims.slotSerial(1), "KTPD0001");
    EXPECT_EQ(claimTester(claims, "KTPD0002", kOwn), ClaimOutcome::Updated);
    EXPECT_EQ(claims.slotSerial(1), "KTPD0002");
    EXPECT_EQ(claims.slotProcessId(2), 0U);
}

TEST(ClaimTester, AnotherCopysSlotRefusesWhereverItLies) {
    for (const int otherSlot : {0, 5, TesterClaims::kSlotCount - 1}) {
        MemoryTesterClaims claims;
        claims.writeSlot(3, kOwn, "KTPD0001");
        claims.writeSlot(otherSlot == 3 ? 4 : otherSlot, kOther, "KTPD0002");
        EXPECT_EQ(claimTester(claims, "KTPD0002", kOwn), ClaimOutcome::InUseElsewhere)
            << "other copy in slot " << otherSlot;
        EXPECT_EQ(claims.slotSerial(3), "KTPD0001") << "refusal writes nothing";
    }
}

TEST(ClaimTester, FreeSlotWithALeftOverSerialIsNoClaim) {
    MemoryTesterClaims claims;
    claims.writeSlot(0, 0, "KTPD0002");
    EXPECT_EQ(claimTester(claims, "KTPD0002", kOwn), ClaimOutcome::Claimed);
    EXPECT_EQ(claims.slotProcessId(0), kOwn);
}

TEST(ClaimTester, WithEverySlotTakenNothingIsClaimedAndNothingRefused) {
    MemoryTesterClaims claims;
    for (int slot = 0; slot < TesterClaims::kSlotCount; ++slot) {
        claims.writeSlot(slot, kOther + static_cast<std::uint32_t>(slot),
                         "KTPD9" + std::to_string(slot));
    }
    EXPECT_EQ(claimTester(claims, "KTPD0001", kOwn), ClaimOutcome::NoFreeSlot);
    for (int slot = 0; slot < TesterClaims::kSlotCount; ++slot) {
        EXPECT_NE(claims.slotProcessId(slot), kOwn);
    }
}

TEST(ClaimTester, GoesOnWithoutALockThatCannotBeHad) {
    // A lock held elsewhere for longer than the wait: the claim still happens, and the lock
    // it never got is not released.
    class StuckClaims final : public TesterClaims {
    public:
        bool lock(std::chrono::milliseconds) override { return false; }
        void unlock() override { ++unlocks; }
        std::uint32_t slotProcessId(int slot) const override { return inner.slotProcessId(slot); }
        std::string slotSerial(int slot) const override { return inner.slotSerial(slot); }
        void writeSlot(int slot, std::uint32_t pid, const std::string& serial) override {
            inner.writeSlot(slot, pid, serial);
        }
        MemoryTesterClaims inner;
        int unlocks = 0;
    } claims;
    EXPECT_EQ(claimTester(claims, "KTPD0001", kOwn), ClaimOutcome::Claimed);
    EXPECT_EQ(claims.unlocks, 0);
}

TEST(MemoryTesterClaims, StoresAtMostNineteenCharacters) {
    MemoryTesterClaims claims;
    claims.writeSlot(0, kOwn, std::string(25, 'K'));
    EXPECT_EQ(claims.slotSerial(0), std::string(19, 'K'));
}

}  // namespace
}  // namespace wattline
