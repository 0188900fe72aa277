// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/source_presets.h"

namespace wattline::sim {

namespace {

// A fixed supply offers a single voltage, so its minimum and maximum are equal.
SourceOffer pdFixed(std::uint16_t mv, std::uint16_t ma) {
    return {family::kPd, subtype::kPdFixed, mv, mv, ma, 0};
}
// PPS offers a voltage range regulated in 20 mV steps; see voltageStepMv.
SourceOffer pdPps(std::uint16_t minMv, std::uint16_t maxMv, std::uint16_t ma) {
    return {family::kPd, subtype::kPdPps, minMv, maxMv, ma, 0};
}
// AVS always spans 9 to 20 V. maxMa holds the 9 to 15 V current and avsHighMa the current above 15
// V.
SourceOffer pdAvs(std::uint16_t lowRangeMa, std::uint16_t highRangeMa) {
    return {family::kPd, subtype::kPdAvs, 9000, 20000, lowRangeMa, highRangeMa};
}
// Non-PD signatures at a fixed 5 V.
SourceOffer plain(std::uint8_t fam, std::uint8_t sub, std::uint16_t ma) {
    return {fam, sub, 5000, 5000, ma, 0};
}

// Positional fields follow SourcePreset's order: name, description, offers, output resistance,
// trip percent, then the optional sag knee and step response. Presets that stop after the trip
// percent keep the defaults.
std::vector<SourcePreset> buildPresets() {
    std::vector<SourcePreset> presets;
    // pd65w comes first, so it is the default.
    presets.push_back({"pd65w",
                       "USB PD 65 W charger: 5/9/15/20 V fixed, PPS 3.3-11 V and 3.3-21 V",
                       {pdFixed(5000, 3000), pdFixed(9000, 3000), pdFixed(15000, 3000),
                        pdFixed(20000, 3250), pdPps(3300, 11000, 5000), pdPps(3300, 21000, 3250)},
                       50,
                       120});
    presets.push_back({"pd140w-avs",
                       "USB PD 3.1 140 W charger: 5/9/15/20 V fixed, PPS 3.3-21 V, AVS 9-20 V",
                       {pdFixed(5000, 3000), pdFixed(9000, 3000), pdFixed(15000, 3000),
                        pdFixed(20000, 5000), pdPps(3300, 21000, 5000), pdAvs(5000, 4500)},
                       40,
                       115});
    presets.push_back({"pd-many",
                       "multi-protocol 100 W charger: 7 PD objects plus QC3, USB-C 3 A, BC DCP",
                       {pdFixed(5000, 3000), pdFixed(9000, 3000), pdFixed(12000, 3000),
                        pdFixed(15000, 3000), pdFixed(20000, 5000), pdPps(3300, 11000, 5000),
                        pdPps(3300, 21000, 4750), plain(family::kQuickCharge, subtype::kQc3, 3000),
                        plain(family::kUsbC, subtype::kUsbC3A, 3000),
                        plain(family::kBatteryCharging, subtype::kBcDcp, 1500)},
                       60,
                       120});
    // Index 7 is the QC3 entry, built at 5 V by plain and widened here to the QC3 range.
    // Reordering the offers list would move this change to another profile.
    presets.back().offers[7].minMv = 3600;
    presets.back().offers[7].maxMv = 12000;
    presets.push_back({"qc3",
                       "Quick Charge 3.0 charger: 3.6-12 V in 200 mV steps, BC DCP at 5 V",
                       {{family::kQuickCharge, subtype::kQc3, 3600, 12000, 3000, 0},
                        plain(family::kBatteryCharging, subtype::kBcDcp, 1500)},
                       90,
                       130});
    presets.push_back({"bc-dcp",
                       "Battery Charging dedicated charging port, 5 V 1.5 A",
                       {plain(family::kBatteryCharging, subtype::kBcDcp, 1500)},
                       120,
                       140});
    presets.push_back({"apple-2.4a",
                       "Apple 2.4 A divider charger, 5 V (needs Apple Divider detection enabled)",
                       {plain(family::kAppleSamsung, subtype::kApple24, 2400)},
                       100,
                       125});
    presets.push_back({"usbc-3a",
                       "USB-C current source without PD, 5 V 3 A",
                       {plain(family::kUsbC, subtype::kUsbC3A, 3000)},
                       70,
                       125});
    // Below 1.5 A the source holds its voltage; above it, 600 mΩ is added. The step dip is 1.1 mV
    // per mA, five times the default 0.22, and it recovers over 1.6 ms instead of 0.55 ms.
    presets.push_back({"weak-charger",
                       "weak USB PD 27 W charger: 5 V 3 A and 9 V 3 A that sag beyond 1.5 A",
                       {pdFixed(5000, 3000), pdFixed(9000, 3000)},
                       60,
                       125,
                       1500,
                       600,
                       1.1,
                       1.6});
    // Chargers for the qualification run: one that passes everything and one fault each.
    presets.push_back({"good-65w",
                       "good 65 W PD charger, 4 fixed and 2 PPS profiles: passes every check",
                       {pdFixed(5000, 3000), pdFixed(9000, 3000), pdFixed(15000, 3000),
                        pdFixed(20000, 3250), pdPps(3300, 11000, 3000), pdPps(3300, 21000, 3250)},
                       40,
                       125});
    presets.push_back(
        {"sag-15v",
         "60 W PD charger whose 15 V sags below its limits from about 2.5 A",
         {pdFixed(5000, 3000), pdFixed(9000, 3000), pdFixed(15000, 3000), pdFixed(20000, 3000)},
         40,
         125});
    // Offer 2 is the 15 V profile; its own knee is at 2000 mA.
    presets.back().offers[2].sagAboveMa = 2000;
    presets.back().offers[2].sagMilliohm = 1500;
    presets.push_back({"ripple-pps",
                       "30 W PD charger whose PPS 3.3-11 V profile has ~200 mV of ripple",
                       {pdFixed(5000, 3000), pdFixed(9000, 3000), pdPps(3300, 11000, 3000)},
                       40,
                       125});
    // Offer 2 is the PPS profile; an amplitude of 110 mV spans 220 mV peak to peak.
    presets.back().offers[2].rippleMv = 110;
    presets.push_back(
        {"refuses-profile",
         "60 W PD charger that rejects every request for its own 15 V",
         {pdFixed(5000, 3000), pdFixed(9000, 3000), pdFixed(15000, 3000), pdFixed(20000, 3000)},
         40,
         125});
    // Offer 2 is 15 V; requests for it are rejected, while requests for the other offers go
    // through.
    presets.back().offers[2].refused = true;
    presets.push_back({"legacy",
                       "plain USB port without any signature, 5 V",
                       {plain(family::kLegacy, 0, 500)},
                       200,
                       200});
    return presets;
}

}  // namespace

// Returns 0 for offers that are not stepped: fixed PD and the other non-adjustable signatures.
std::uint16_t SourceOffer::voltageStepMv() const {
    if (isPps()) {
        return 20;
    }
    if (isAvs()) {
        return 100;
    }
    if (family == family::kQuickCharge) {
        return 200;
    }
    return 0;
}

std::uint16_t SourceOffer::ratedMaAt(std::uint16_t mv) const {
    // Exactly 15000 mV still gets the lower-range current: pd140w-avs allows 5000 mA at 15 V and
    // 4500 mA at 15.1 V.
    if (isAvs() && mv > 15000) {
        return avsHighMa;
    }
    return maxMa;
}

const std::vector<SourcePreset>& sourcePresets() {
    // Built once, on the first call; the vector never changes afterwards, so references and
    // pointers into it stay valid.
    static const std::vector<SourcePreset> presets = buildPresets();
    return presets;
}

// Exact, case-sensitive name match in list order; returns nullptr when nothing matches.
const SourcePreset* findSourcePreset(std::string_view name) {
    for (const SourcePreset& preset : sourcePresets()) {
        if (preset.name == name) {
            return &preset;
        }
    }
    return nullptr;
}

// Only PPS and AVS offers get augmented objects. Every other offer, including non-PD ones, is
// encoded as a fixed supply from minMv.
std::uint32_t powerDataObject(const SourceOffer& offer, bool firstObject) {
    constexpr std::uint32_t kAugmented = 3U << 30;
    constexpr std::uint32_t kSprAvs = 2U << 28;
    constexpr std::uint32_t kUnconstrainedPower = 1U << 27;
    if (offer.isPps()) {
        // Example, pdPps(3300, 11000, 5000): 110 << 17, 33 << 8, and 100 in 50 mA units.
        return kAugmented | (static_cast<std::uint32_t>(offer.maxMv / 100) << 17) |
               (static_cast<std::uint32_t>(offer.minMv / 100) << 8) |
               static_cast<std::uint32_t>(offer.maxMa / 50 & 0x7F);
    }
    if (offer.isAvs()) {
        // Example, pdAvs(5000, 4500): 500 in bits 10-19 and 450 in bits 0-9, both in 10 mA units.
        return kAugmented | kSprAvs | (static_cast<std::uint32_t>(offer.maxMa / 10 & 0x3FF) << 10) |
               static_cast<std::uint32_t>(offer.avsHighMa / 10 & 0x3FF);
    }
    // Fixed supply: voltage in 50 mV units in bits 10-19 and current in 10 mA units in bits 0-9.
    // 20 V at 3.25 A gives 400 << 10 | 325, and bits 30-31 stay 0.
    std::uint32_t pdo = (static_cast<std::uint32_t>(offer.minMv / 50 & 0x3FF) << 10) |
                        static_cast<std::uint32_t>(offer.maxMa / 10 & 0x3FF);
    if (firstObject) {
        pdo |= kUnconstrainedPower;
    }
    return pdo;
}

}  // namespace wattline::sim
