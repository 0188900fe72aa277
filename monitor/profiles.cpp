// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/profiles.h"

#include <array>

#include "common/text_format.h"

namespace wattline {

namespace {

// Names are laid out row by row, six per family, so the name for a family and subtype sits at
// family * 6 + subtype, and slots with no profile read UNKNOWN. For example, family 4 with subtype
// 1 gives index 25, which is USBC-3A.
constexpr int kSubtypesPerFamily = 6;
constexpr std::array<const char*, 36> kProfileNames{
    "LEGACY",     "UNKNOWN",    "UNKNOWN",    "UNKNOWN",    "UNKNOWN",    "UNKNOWN",
    "APPLE-0.5A", "APPLE-1.0A", "APPLE-2.1A", "APPLE-2.4A", "APPLE-3.0A", "SAMSUNG-2.0A",
    "BC-SDP",     "BC-CDP",     "BC-DCP",     "UNKNOWN",    "UNKNOWN",    "UNKNOWN",
    "QC1",        "QC2",        "QC3",        "UNKNOWN",    "UNKNOWN",    "UNKNOWN",
    "USBC-1.5A",  "USBC-3A",    "USBC-0.9A",  "UNKNOWN",    "UNKNOWN",    "UNKNOWN",
    "PD-FIX",     "PD-BAT",     "PD-VAR",     "PD-PPS",     "PD-AVS",     "UNKNOWN"};

// Converts millivolts to volts for the %.2f formats below, so 9000 prints as 9.00.
double volts(std::uint16_t mv) {
    return mv / 1000.0;
}

// PPS and every Quick Charge subtype share the same range display and the same model-code check in
// the text builders below.
bool isPpsOrQc(const ProfileEntry& e) {
    return isPps(e.family(), e.subtype()) || e.family() == kFamilyQuickCharge;
}

}  // namespace

std::string profileName(std::uint32_t family, std::uint32_t subtype) {
    // Both checks run before indexing so that out-of-range input never reads outside
    // kProfileNames. Without the subtype check, a subtype of 6 or more would spill into the next
    // family's row.
    if (family > kFamilyPd || subtype >= kSubtypesPerFamily) {
        return "UNKNOWN";
    }
    return kProfileNames[family * kSubtypesPerFamily + subtype];
}

bool isPps(std::uint32_t family, std::uint32_t subtype) {
    return family == kFamilyPd && subtype == kSubtypePps;
}

bool isAvs(std::uint32_t family, std::uint32_t subtype) {
    return family == kFamilyPd && subtype == kSubtypeAvs;
}

bool isFixedPd(std::uint32_t family, std::uint32_t subtype) {
    return family == kFamilyPd && subtype == kSubtypeFixed;
}

bool isAdjustable(std::uint32_t family, std::uint32_t subtype) {
    return isPps(family, subtype) || isAvs(family, subtype) || family == kFamilyQuickCharge;
}

std::string voltageListText(const ProfileEntry& e, std::uint16_t avsHighMa, std::uint8_t modelCode,
                            ListForm form) {
    const std::string name = profileName(e.family(), e.subtype());
    // Model codes below kModelKT450 take the kt410 paths. PPS and Quick Charge entries then show
    // only Unknown profile, and AVS entries can take the long form.
    const bool kt410 = modelCode < kModelKT450;
    if (isPpsOrQc(e)) {
        if (kt410) {
            return "Unknown profile";
        }
        return formatText("%s %.2fV-%.2fV", name.c_str(), volts(e.minMv), volts(e.maxMv));
    }
    if (isAvs(e.family(), e.subtype())) {
        // Only here do form and avsHighMa matter. The detailed AVS line, with both current limits,
        // is used for a kt410 model after a new profile, and every other AVS case shows just the
        // voltage range.
        if (kt410 && form == ListForm::NewProfile) {
            return formatText("%s Voltage:%.2fV-%.2fV, %dmA @ 9-15V, %dmA @ 15-20V", name.c_str(),
                              volts(e.minMv), volts(e.maxMv), int{e.maxMa}, int{avsHighMa});
        }
        return formatText("%s %.2fV-%.2fV", name.c_str(), volts(e.minMv), volts(e.maxMv));
    }
    // Entries that are not PPS, Quick Charge or AVS show minMv alone, as one voltage.
    return formatText("%s %.2fV", name.c_str(), volts(e.minMv));
}

std::vector<std::string> capabilityLogLines(const SourceProfiles& profiles,
                                            std::uint8_t modelCode) {
    std::vector<std::string> lines{"Port detected capabilities:"};
    // The count is clamped to the slot count so that a larger value never reads past entries or
    // avsHighMa.
    const std::size_t count = std::min<std::size_t>(profiles.count, SourceProfiles::kSlots);
    for (std::size_t i = 0; i < count; ++i) {
        const ProfileEntry& e = profiles.entries[i];
        const std::string name = profileName(e.family(), e.subtype());
        if (isPpsOrQc(e)) {
            lines.push_back(modelCode < kModelKT450
                                ? std::string("Unknown profile")
                                : formatText("%s Voltage:%.2fV-%.2fV Max Current:%dmA",
                                             name.c_str(), volts(e.minMv), volts(e.maxMv),
                                             int{e.maxMa}));
        } else if (isAvs(e.family(), e.subtype())) {
            // avsHighMa is indexed in step with entries and gives this slot's limit for 15-20 V,
            // while maxMa gives the 9-15 V limit.
            lines.push_back(formatText("%s Voltage:%.2fV-%.2fV, %dmA @ 9-15V, %dmA @ 15-20V",
                                       name.c_str(), volts(e.minMv), volts(e.maxMv), int{e.maxMa},
                                       int{profiles.avsHighMa[i]}));
        } else {
            lines.push_back(formatText("%s Voltage:%.2fV Max Current:%dmA", name.c_str(),
                                       volts(e.minMv), int{e.maxMa}));
        }
    }
    return lines;
}

std::string activeProfileLine(const ProfileEntry& e, std::uint32_t activeFamily,
                              std::uint32_t activeSubtype) {
    // The range form is chosen by the active family and subtype passed in, not by the entry's own,
    // so the caller must pass both for the same active profile.
    if (isAdjustable(activeFamily, activeSubtype)) {
        return formatText("Voltage:%.2fV-%.2fV Max Current:%dmA", volts(e.minMv), volts(e.maxMv),
                          int{e.maxMa});
    }
    return formatText("Voltage:%.2fV Max Current:%dmA", volts(e.minMv), int{e.maxMa});
}

std::uint16_t selectionVoltageMv(const ProfileEntry& picked, std::uint8_t modelCode,
                                 std::uint32_t activeFamily, std::uint32_t activeSubtype) {
    // For model codes at or above kModelKT450, the request follows the picked entry: PPS starts at
    // 5000 mV, AVS at 9000 mV, and any other entry at its maxMv. Below that, only the active
    // profile decides: while a fixed PD profile is active the request is 5000 mV, otherwise it is
    // the picked maxMv.
    if (modelCode >= kModelKT450) {
        if (isPps(picked.family(), picked.subtype())) {
            return 5000;
        }
        if (isAvs(picked.family(), picked.subtype())) {
            return 9000;
        }
        return picked.maxMv;
    }
    return isFixedPd(activeFamily, activeSubtype) ? std::uint16_t{5000} : picked.maxMv;
}

}  // namespace wattline
