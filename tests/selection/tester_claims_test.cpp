// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "app/tester_claims.h"

namespace wattline {
namespace {

// Tests MemoryTesterClaims, a table of InstanceRegistry::kSlotCount slots that each hold a process
// id and a serial, where id 0 marks a free slot. A first claim by a process takes the first free
// slot, and its later claims overwrite that same slot. A serial held in any slot by another
// process is refused, and nothing is written. With no free slot, claim reports NoFreeSlot.
// writeSlot fills slots directly to set up each case, and stored serials are cut to 19 characters.
constexpr std::uint32_t kOwn = 100;
constexpr std::uint32_t kOther = 200;

TEST(MemoryTesterClaimsTest, FirstClaimTakesTheFirstFreeSlotLaterOnesUpdateIt) {
    MemoryTesterClaims claims;
    claims.writeSlot(0, kOther, "KTPD0009");
    EXPECT_EQ(claims.claim("KTPD0001", kOwn), ClaimOutcome::Claimed);
    EXPECT_EQ(claims.slotProcessId(1), kOwn);
    EXPECT_EQ(claims.slotSerial(1), "KTPD0001");
    EXPECT_EQ(claims.claim("KTPD0002", kOwn), ClaimOutcome::Updated);
    EXPECT_EQ(claims.slotSerial(1), "KTPD0002");
    EXPECT_EQ(claims.slotProcessId(2), 0U);
}

TEST(MemoryTesterClaimsTest, AnotherCopysSlotRefusesWhereverItLies) {
    for (const std::size_t otherSlot :
         {std::size_t{0}, std::size_t{5}, InstanceRegistry::kSlotCount - 1}) {
        MemoryTesterClaims claims;
        claims.writeSlot(3, kOwn, "KTPD0001");
        // Slot 4 is used instead when slot 3 is the one under test, so the other copy never
        // overwrites this copy's own slot.
        claims.writeSlot(otherSlot == 3 ? 4 : otherSlot, kOther, "KTPD0002");
        EXPECT_EQ(claims.claim("KTPD0002", kOwn), ClaimOutcome::InUseElsewhere)
            << "other copy in slot " << otherSlot;
        EXPECT_EQ(claims.slotSerial(3), "KTPD0001") << "refusal writes nothing";
    }
}

TEST(MemoryTesterClaimsTest, FreeSlotWithALeftOverSerialIsNoClaim) {
    MemoryTesterClaims claims;
    // Process id 0 marks the slot free, so the serial left in it neither refuses the claim nor
    // blocks reuse.
    claims.writeSlot(0, 0, "KTPD0002");
    EXPECT_EQ(claims.claim("KTPD0002", kOwn), ClaimOutcome::Claimed);
    EXPECT_EQ(claims.slotProcessId(0), kOwn);
}

TEST(MemoryTesterClaimsTest, WithEverySlotTakenNothingIsClaimedAndNothingRefused) {
    MemoryTesterClaims claims;
    for (std::size_t slot = 0; slot < InstanceRegistry::kSlotCount; ++slot) {
        claims.writeSlot(slot, kOther + static_cast<std::uint32_t>(slot),
                         "KTPD9" + std::to_string(slot));
    }
    EXPECT_EQ(claims.claim("KTPD0001", kOwn), ClaimOutcome::NoFreeSlot);
    for (std::size_t slot = 0; slot < InstanceRegistry::kSlotCount; ++slot) {
        EXPECT_NE(claims.slotProcessId(slot), kOwn);
    }
}

TEST(MemoryTesterClaimsTest, StoresAtMostNineteenCharacters) {
    MemoryTesterClaims claims;
    claims.writeSlot(0, kOwn, std::string(25, 'K'));
    EXPECT_EQ(claims.slotSerial(0), std::string(19, 'K'));
}

}  // namespace
}  // namespace wattline
