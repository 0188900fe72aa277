// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace wattline {

// The slots that running copies of the program share to keep two copies off one tester: each
// slot holds a tester serial number and the process id of the copy that owns the slot (0 =
// free). The cross-process registry implements it; MemoryTesterClaims stands in for tests.
// Slots are read and written only between lock() and unlock().
class TesterClaims {
public:
    static constexpr int kSlotCount = 32;
    static constexpr std::size_t kMaxSerialLength = 19;
    static constexpr std::chrono::milliseconds kLockTimeout{5000};

    TesterClaims() = default;
    TesterClaims(const TesterClaims&) = delete;
    TesterClaims& operator=(const TesterClaims&) = delete;
    virtual ~TesterClaims() = default;

    // False when the lock was not obtained within the time-out; unlock() is then not called.
    virtual bool lock(std::chrono::milliseconds timeout) = 0;
    virtual void unlock() = 0;

    virtual std::uint32_t slotProcessId(int slot) const = 0;
    virtual std::string slotSerial(int slot) const = 0;
    // serial has at most kMaxSerialLength characters.
    virtual void writeSlot(int slot, std::uint32_t processId, const std::string& serial) = 0;
};

enum class ClaimOutcome {
    Claimed,         //!< a free slot now carries this copy's id and the serial
    Updated,         //!< this copy's slot now carries the serial
    NoFreeSlot,      //!< every slot belongs to other copies; nothing was written
    InUseElsewhere,  //!< another copy's slot carries the serial; nothing was written
};

// Claims serial for the copy with processId: refused when another copy's slot carries it, else
// written into this copy's slot, or the first free one when this copy has none yet. The lock is
// taken for at most kLockTimeout; when it cannot be had the walk goes on without it, so that a
// copy that died holding it cannot block every other one.
ClaimOutcome claimTester(TesterClaims& claims, const std::string& serial, std::uint32_t processId);

// Thirty-two slots in this process, for tests: several TesterSelection objects with different
// process ids over one instance behave like copies of the program sharing a registry.
class MemoryTesterClaims final : public TesterClaims {
public:
    bool lock(std::chrono::milliseconds timeout) override { return mutex_.try_lock_for(timeout); }
    void unlock() override { mutex_.unlock(); }
    std::uint32_t slotProcessId(int slot) const override;
    std::string slotSerial(int slot) const override;
    void writeSlot(int slot, std::uint32_t processId, const std::string& serial) override;

private:
    struct Slot {
        std::uint32_t processId = 0;
        std::string serial;
    };
    std::timed_mutex mutex_;  //!< The registry lock; callers hold it around slot access.
    std::array<Slot, kSlotCount> slots_{};
};

}  // namespace wattline
