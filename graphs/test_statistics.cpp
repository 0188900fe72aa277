// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphs/test_statistics.h"

#include "common/text_format.h"

namespace wattline {

// Each of the four statistics is read from its atomic once, and the values are widened to match
// the %f and %d conversions.
std::string sweepSummary(const SummaryStatistics& s) {
    return formatText("V(Min): %.2fV   V(Max): %.2fV   I Total(Min): %dmA   I Total(Max): %dmA",
                      double{s.vMin.load()}, double{s.vMax.load()}, int{s.iTotalMinMa.load()},
                      int{s.iTotalMaxMa.load()});
}

// Every value is read into a local once, so both forms below print the same figures.
std::string realTimeSummary(const SummaryStatistics& s, bool maximumRose) {
    const double vMin = s.vMin.load();
    const double vMax = s.vMax.load();
    const double ripple = s.lastRipple.load();
    const int iMin = s.iTotalMinMa.load();
    const int iMax = s.iTotalMaxMa.load();
    if (maximumRose) {
        return formatText(
            "Minimum: %.2fV   V(Max): %.2fV   Ripple: %.2fV   I Total(Min): %dmA   I Total(Max): "
            "%dmA",
            vMin, vMax, ripple, iMin, iMax);
    }
    return formatText(
        "V(Min): %.2fV   V(Max): %.2fV   Ripple: %.2fV   I Total(Min): %dmA   I Total(Max): %dmA",
        vMin, vMax, ripple, iMin, iMax);
}

std::optional<std::string> updateStatistics(SummaryStatistics& s, float voltage,
                                            std::uint16_t totalMa, GraphType type) {
    // Which form the last rule that fired asks for: the maxima write the second real-time form.
    std::optional<bool> maximumRose;
    if (voltage > s.vMax.load()) {
        s.vMax = voltage;
        maximumRose = true;
    }
    if (voltage < s.vMin.load()) {
        s.vMin = voltage;
        maximumRose = false;
    }
    if (totalMa > s.iTotalMaxMa.load()) {
        s.iTotalMaxMa = totalMa;
        maximumRose = true;
    }
    if (totalMa < s.iTotalMinMa.load()) {
        s.iTotalMinMa = totalMa;
        maximumRose = false;
    }
    // The exchange reads and clears the pending refresh in one step, so one set-up request gives
    // exactly one refresh, in the usual form.
    if (s.refreshPending.exchange(false)) {
        maximumRose = false;
    }
    if (!maximumRose) {
        return std::nullopt;
    }
    // Any graph type other than the real-time one gets the sweep line, and the form flag is
    // ignored.
    return type == GraphType::RealTimeVoltage ? realTimeSummary(s, *maximumRose) : sweepSummary(s);
}

}  // namespace wattline
