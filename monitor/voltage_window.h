// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>

namespace wattline {

// The band of VBUS voltages (volts) that the active profile allows.
struct VoltageWindow {
    float upper = 0.0F;
    float lower = 0.0F;
};

struct VoltageWindowInput {
    std::uint32_t family = 0;
    std::uint32_t subtype = 0;
    std::uint16_t requestedMv = 0;
    std::uint16_t currentMa = 0;        //!< I: the load setpoint
    std::uint16_t measuredLoadMa = 0;   //!< decides BC-DCP's lower limit
    std::uint16_t currentLimitMa = 0;   //!< picks D = 3000 or 5000
    bool estimateUpstreamVbus = false;  //!< the tester compensates: no drop allowance
};

// No window (nothing to check) for families without a rule.
std::optional<VoltageWindow> profileVoltageWindow(const VoltageWindowInput& in);

inline constexpr std::uint16_t kMaxCurrentLimitMa = 5100;

// The highest load the user may set for a source rating, by the current limit mode
// (0 enforce, 1 allow 20% over, 2 force limit from the "1A".."5A" list). Any other mode keeps
// the previous limit. Never above 5100 mA.
std::uint16_t currentLimitRule(std::uint16_t ratedMa, std::uint32_t mode,
                               std::uint16_t forceLimitIndex, std::uint16_t previousLimitMa);

// Trackbar voltages snap down to the step the profile takes: PPS 20 mV, AVS 100 mV, QC 200 mV.
int snapVoltageMv(std::uint32_t family, std::uint32_t subtype, int mv);

}  // namespace wattline
