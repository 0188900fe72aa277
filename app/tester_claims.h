// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/instance_registry.h"

namespace wattline {

enum class ClaimOutcome {
    Claimed,         //!< a free slot now carries this copy's id and the serial
    Updated,         //!< this copy's slot now carries the serial
    NoFreeSlot,      //!< every slot belongs to other copies; nothing was written
    InUseElsewhere,  //!< another copy's slot carries the serial; nothing was written
};

// The claims that running copies of the program share to keep two copies off one tester. The
// cross-process registry implements it (platform::SharedRegistryClaims); MemoryTesterClaims
// stands in for it in tests.
class TesterClaims {
public:
    static constexpr std::size_t kMaxSerialLength = InstanceRegistry::kMaxSerialChars;

    TesterClaims() = default;
    TesterClaims(const TesterClaims&) = delete;
    TesterClaims& operator=(const TesterClaims&) = delete;
    virtual ~TesterClaims() = default;

    // Records that the copy with processId selects serial, unless another copy holds it.
    virtual ClaimOutcome claim(const std::string& serial, std::uint32_t processId) = 0;
};

ClaimOutcome toClaimOutcome(InstanceRegistry::ClaimResult result);

// The registry's 32 slots in this process: several TesterSelection objects with different
// process ids over one instance behave like copies of the program sharing a registry. Every
// process id counts as running.
class MemoryTesterClaims final : public TesterClaims {
public:
    ClaimOutcome claim(const std::string& serial, std::uint32_t processId) override;

    // Direct slot access, for setting up and checking test cases.
    void writeSlot(std::size_t slot, std::uint32_t processId, const std::string& serial);
    std::uint32_t slotProcessId(std::size_t slot) const;
    std::string slotSerial(std::size_t slot) const;

private:
    mutable std::mutex mutex_;  //!< Stands for the cross-process lock; guards block_.
    std::array<unsigned char, InstanceRegistry::kBlockSize> block_{};
    InstanceRegistry registry_{block_};
};

}  // namespace wattline
