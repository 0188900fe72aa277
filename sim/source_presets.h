// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tester/tester_types.h"

namespace wattline::sim {

// Profile families and subtypes as the tester reports them in its profile words.
// (The wire codes are the program's own, from tester_types.h; the presets add their subtypes.)
namespace family {
inline constexpr std::uint8_t kLegacy = kFamilyLegacy;
inline constexpr std::uint8_t kAppleSamsung = kFamilyAppleSamsung;
inline constexpr std::uint8_t kBatteryCharging = kFamilyBatteryCharging;
inline constexpr std::uint8_t kQuickCharge = kFamilyQuickCharge;
inline constexpr std::uint8_t kUsbC = kFamilyUsbC;
inline constexpr std::uint8_t kPd = kFamilyPd;
}  // namespace family

namespace subtype {
inline constexpr std::uint8_t kPdFixed = kSubtypeFixed;
inline constexpr std::uint8_t kPdPps = kSubtypePps;
inline constexpr std::uint8_t kPdAvs = kSubtypeAvs;
inline constexpr std::uint8_t kApple24 = 3;
inline constexpr std::uint8_t kBcDcp = kSubtypeBcDcp;
inline constexpr std::uint8_t kQc3 = 2;
inline constexpr std::uint8_t kUsbC3A = 1;
}  // namespace subtype

// One profile a source offers, as the tester describes it.
struct SourceOffer {
    std::uint8_t family = family::kLegacy;
    std::uint8_t subtype = 0;
    std::uint16_t minMv = 5000;
    std::uint16_t maxMv = 5000;
    std::uint16_t maxMa = 500;    //!< for AVS: the current from 9 V to 15 V
    std::uint16_t avsHighMa = 0;  //!< AVS only: the current from 15 V to 20 V
    // Faults of this offer alone: VBUS ripple (amplitude, mV, on top of the tester's noise), a
    // sag beyond sagAboveMa costing sagMilliohm per mA, and a source that advertises the offer
    // but rejects every request for it (the contract stays where it was).
    std::uint16_t rippleMv = 0;
    std::uint16_t sagAboveMa = 0;
    std::uint16_t sagMilliohm = 0;
    bool refused = false;

    bool isPd() const { return family == family::kPd; }
    bool isPps() const { return isPd() && subtype == subtype::kPdPps; }
    bool isAvs() const { return isPd() && subtype == subtype::kPdAvs; }
    // The voltage of these profiles is chosen within [minMv, maxMv].
    bool adjustable() const { return isPps() || isAvs() || family == family::kQuickCharge; }
    // Step the source regulates to (PPS 20 mV, AVS 100 mV, QC 200 mV); 0 when fixed.
    std::uint16_t voltageStepMv() const;
    // The current the source allows at a voltage (AVS has two ranges).
    std::uint16_t ratedMaAt(std::uint16_t mv) const;
};

// A charger the simulated tester can be plugged into.
struct SourcePreset {
    std::string_view name;
    std::string_view description;
    std::vector<SourceOffer> offers;    //!< report order; PD entries in their PDO order
    std::uint16_t sourceMilliohm = 60;  //!< output resistance of the source
    std::uint16_t tripPercent = 120;    //!< over-current protection, percent of the rated current
    // A weak source holds its voltage only up to sagAboveMa; every mA beyond costs sagMilliohm
    // more (0: no such knee).
    std::uint16_t sagAboveMa = 0;
    std::uint16_t sagMilliohm = 0;
    // The answer to a load step: VBUS first moves against the step by this much per mA of it,
    // then settles with this time constant (ms).
    double stepUndershootMvPerMa = 0.22;
    double stepRecoveryMs = 0.55;
};

// Every preset, in the order --help lists them. The first is the default.
const std::vector<SourcePreset>& sourcePresets();
const SourcePreset* findSourcePreset(std::string_view name);

// The PD power data object that announces an offer in Source_Capabilities (fixed supply, PPS or
// SPR AVS augmented object). The first object carries the source's capability flags.
std::uint32_t powerDataObject(const SourceOffer& offer, bool firstObject);

}  // namespace wattline::sim
