// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/instance_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>

using wattline::InstanceRegistry;
using Claim = wattline::InstanceRegistry::ClaimResult;

namespace {

// A registry block with a controllable set of running processes.
class InstanceRegistryTest : public ::testing::Test {
protected:
    // Each call builds a new registry over the same block_, so all state lives in those bytes; a
    // pid counts as running only while it is in running_.
    InstanceRegistry registry() {
        return InstanceRegistry(block_, [this](std::uint32_t pid) { return running_.count(pid); });
    }
    // Counts the slots whose pid field equals pid, read back through a fresh registry.
    std::size_t slotsOf(std::uint32_t pid) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < InstanceRegistry::kSlotCount; ++i) {
            if (registry().slot(i).pid == pid) {
                ++n;
            }
        }
        return n;
    }

    std::array<unsigned char, InstanceRegistry::kBlockSize> block_{};
    std::set<std::uint32_t> running_{100, 200, 300};
};

}  // namespace

TEST_F(InstanceRegistryTest, ClaimWritesUtf16SerialAndLittleEndianPidIntoTheFirstFreeSlot) {
    auto reg = registry();
    EXPECT_EQ(reg.claim(u"KTPD00A1", 100), Claim::Claimed);
    EXPECT_EQ(reg.claim(u"KTPD00B2", 0x01020304), Claim::Claimed);  // not probed: own id
    const std::array<unsigned char, 6> serialStart{'K', 0, 'T', 0, 'P', 0};
    EXPECT_TRUE(std::equal(serialStart.begin(), serialStart.end(), block_.begin()));
    EXPECT_EQ(block_[16], 0);  // terminator after 8 characters
    // A slot is 44 bytes: the UTF-16LE serial from byte 0 and the pid at byte 40, low byte first.
    EXPECT_EQ(block_[40], 100);
    EXPECT_EQ(block_[41] | block_[42] | block_[43], 0);
    EXPECT_EQ(block_[44], 'K');
    // Slot 1 starts at byte 44, so its pid is bytes 84..87; 0x01020304 stored little-endian puts
    // 0x04 first and 0x01 last.
    EXPECT_EQ(block_[84], 0x04);
    EXPECT_EQ(block_[87], 0x01);
    EXPECT_EQ(reg.slot(1).serial, u"KTPD00B2");
}

TEST_F(InstanceRegistryTest, OwnSlotIsUpdatedAndAnotherRunningCopysSerialIsRefused) {
    auto reg = registry();
    ASSERT_EQ(reg.claim(u"KTPD0001", 100), Claim::Claimed);
    ASSERT_EQ(reg.claim(u"KTPD0002", 200), Claim::Claimed);

    // Pid 200 is running and holds that serial, so pid 100 is refused.
    EXPECT_EQ(reg.claim(u"KTPD0002", 100), Claim::InUse);
    EXPECT_EQ(reg.slot(0).serial, u"KTPD0001");  // nothing written on refusal

    EXPECT_EQ(reg.claim(u"KTPD0001", 100), Claim::Updated);  // reselecting its own tester
    // A copy keeps one slot: a new serial from pid 100 overwrites slot 0 instead of taking
    // another.
    EXPECT_EQ(reg.claim(u"KTPD0003", 100), Claim::Updated);
    EXPECT_EQ(reg.slot(0).serial, u"KTPD0003");
    EXPECT_EQ(slotsOf(100), 1U);

    // The serial is compared as stored: cut to 19 characters.
    const std::u16string longSerial = u"KTPD0123456789ABCDEFGHIJ";
    ASSERT_EQ(reg.claim(longSerial, 200), Claim::Updated);
    EXPECT_EQ(reg.slot(1).serial, longSerial.substr(0, 19));
    // Stored serials are compared, so a 24-character serial that shares the first 19 characters
    // still matches pid 200's slot.
    EXPECT_EQ(reg.claim(longSerial.substr(0, 19) + u"other", 300), Claim::InUse);
}

TEST_F(InstanceRegistryTest, SlotsOfEndedCopiesAndFreeSlotsWithLeftoverSerialsAreFree) {
    auto reg = registry();
    ASSERT_EQ(reg.claim(u"KTPD0001", 100), Claim::Claimed);
    ASSERT_EQ(reg.claim(u"KTPD0002", 200), Claim::Claimed);
    running_.erase(100);  // copy 100 crashed without releasing
    EXPECT_TRUE(reg.isFree(0));

    // Slot 0 is the first free slot, so pid 300 takes it and overwrites its leftover serial.
    EXPECT_EQ(reg.claim(u"KTPD0001", 300), Claim::Claimed);
    EXPECT_EQ(reg.slot(0).pid, 300U);
    EXPECT_EQ(reg.slot(0).serial, u"KTPD0001");

    // A slot whose id is below 1 (or negative as signed 32-bit) is free whatever it holds.
    block_[44 * 5] = 'X';
    block_[44 * 6] = 'Y';
    block_[44 * 6 + 43] = 0x80;
    EXPECT_TRUE(reg.isFree(5));
    EXPECT_TRUE(reg.isFree(6));
    // Pid 200 already holds slot 1, so it is Updated; the stale "X" and "Y" in free slots do not
    // block the serial.
    EXPECT_EQ(reg.claim(u"X", 200), Claim::Updated);
    EXPECT_EQ(reg.claim(u"Y", 200), Claim::Updated);
}

TEST_F(InstanceRegistryTest, FullRegistryRecordsNothingButStillRefusesHeldSerials) {
    auto reg = registry();
    // Fills every slot with a running pid 1000+i and serial "KTPD" plus one letter from 'A'.
    for (std::uint32_t i = 0; i < InstanceRegistry::kSlotCount; ++i) {
        running_.insert(1000 + i);
        const std::u16string serial = u"KTPD" + std::u16string(1, static_cast<char16_t>(u'A' + i));
        ASSERT_EQ(reg.claim(serial, 1000 + i), Claim::Claimed);
    }
    const auto before = block_;
    EXPECT_EQ(reg.claim(u"KTPD9999", 100), Claim::NoFreeSlot);
    // "KTPDC" is the serial of i = 2, held by running pid 1002.
    EXPECT_EQ(reg.claim(u"KTPDC", 100), Claim::InUse);
    EXPECT_EQ(block_, before);

    running_.erase(1007);
    // Once pid 1007 ends, slot 7 is the only free slot, so the claim lands there.
    EXPECT_EQ(reg.claim(u"KTPD9999", 100), Claim::Claimed);
    EXPECT_EQ(reg.slot(7).pid, 100U);
}

TEST_F(InstanceRegistryTest, ReleaseAllClearsEveryOwnSlotAndNothingElse) {
    auto reg = registry();
    ASSERT_EQ(reg.claim(u"KTPD0001", 100), Claim::Claimed);
    ASSERT_EQ(reg.claim(u"KTPD0002", 200), Claim::Claimed);
    // A second slot with the same id, as a copy whose id was reused might leave.
    std::copy_n(block_.begin(), 44, block_.begin() + 44 * 3);
    // Both pid-100 slots, 0 and the copy in 3, are cleared; the count is returned.
    EXPECT_EQ(reg.releaseAll(100), 2U);
    EXPECT_EQ(slotsOf(100), 0U);
    EXPECT_EQ(reg.slot(0).serial, u"");
    EXPECT_TRUE(std::all_of(block_.begin(), block_.begin() + 44, [](auto b) { return b == 0; }));
    EXPECT_EQ(reg.slot(1).pid, 200U);
    EXPECT_EQ(reg.releaseAll(0), 0U);
    EXPECT_EQ(reg.claim(u"KTPD0001", 0), Claim::NoFreeSlot);  // id 0 is never recorded
}
