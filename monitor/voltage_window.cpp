// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/voltage_window.h"

#include "monitor/profiles.h"

namespace wattline {

std::optional<VoltageWindow> profileVoltageWindow(const VoltageWindowInput& in) {
    const float v = static_cast<float>(in.requestedMv) / 1000.0F;
    const float current = static_cast<float>(in.currentMa);
    // The drop allowance is the load in amps times 0.834 and lowers only the lower limit. With
    // upstream estimation, both this and the cable term are zero. At 3000 mA it is 2.502, so a
    // Legacy lower limit becomes 4.75 - 2.502 = 2.248 V.
    const float dropAllowance = in.estimateUpstreamVbus ? 0.0F : current / 1000.0F * 0.834F;
    // The cable term is worked out in double precision and rounded back, as the tester's
    // software does; it matters in the last digit of the limit.
    const double d = in.currentLimitMa <= 3000 ? 3000.0 : 5000.0;
    // The cable term is load / D * 0.75. For example, 3000 mA under a 3000 mA limit gives 0.75, so
    // a 9000 mV PD request gets a 9.45 V upper limit and a lower limit of 8.55 - 0.75 = 7.80 V.
    const float cableTerm =
        in.estimateUpstreamVbus ? 0.0F : static_cast<float>(in.currentMa / d * 0.75);

    switch (in.family) {
        case kFamilyLegacy:
        case kFamilyAppleSamsung:
            return VoltageWindow{5.5F, 4.75F - dropAllowance};
        case kFamilyBatteryCharging:
            if (in.subtype == kSubtypeBcDcp) {
                // Once the measured load reaches 500 mA, the lower limit drops to a fixed 2.0 V
                // with no drop allowance.
                return VoltageWindow{5.5F, in.measuredLoadMa < 500 ? 4.75F - dropAllowance : 2.0F};
            }
            // Subtypes numbered below BC-DCP share the 5 V rule, and any subtype above it gets no
            // window.
            if (in.subtype < kSubtypeBcDcp) {
                return VoltageWindow{5.5F, 4.75F - dropAllowance};
            }
            return std::nullopt;
        case kFamilyQuickCharge:
            return VoltageWindow{v * 1.05F, v * 0.95F - dropAllowance};
        case kFamilyUsbC:
            return VoltageWindow{5.5F, v * 0.95F - cableTerm};
        case kFamilyPd:
            // A 5000 mV PD request keeps the fixed 5.5 V ceiling instead of 5 * 1.05 = 5.25 V.
            return VoltageWindow{in.requestedMv == 5000 ? 5.5F : v * 1.05F, v * 0.95F - cableTerm};
        default:
            return std::nullopt;
    }
}

std::uint16_t currentLimitRule(std::uint16_t ratedMa, std::uint32_t mode,
                               std::uint16_t forceLimitIndex, std::uint16_t previousLimitMa) {
    unsigned limit = previousLimitMa;
    switch (mode) {
        case 0:
            limit = ratedMa;
            break;
        case 1:
            // The product is taken in double and truncated into an unsigned, so the 20% overshoot
            // can exceed 16 bits before the clamp. A rating of 3000 mA gives 3600, and 4500 gives
            // 5400, which clamps to 5100.
            limit = static_cast<unsigned>(ratedMa * 1.2);
            break;
        case 2:
            // Index 0 gives 1000 mA and each step adds 500 mA, so index 8 gives 5000 mA.
            limit = (forceLimitIndex + 1U) * 500U + 500U;
            break;
        default:
            break;
    }
    return static_cast<std::uint16_t>(limit > kMaxCurrentLimitMa ? kMaxCurrentLimitMa : limit);
}

int snapVoltageMv(std::uint32_t family, std::uint32_t subtype, int mv) {
    int step = 1;
    if (isPps(family, subtype)) {
        step = 20;
    } else if (isAvs(family, subtype)) {
        step = 100;
    } else if (family == kFamilyQuickCharge) {
        step = 200;
    }
    // For non-negative input, this rounds down to a multiple of the step: QC 9150 gives 9000 and
    // PPS 5037 gives 5020. Other profiles use step 1 and pass through unchanged.
    return mv - mv % step;
}

}  // namespace wattline
