// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphs/sweep_rules.h"

#include <algorithm>
#include <cmath>

#include "common/text_format.h"
#include "monitor/profiles.h"

namespace wattline {

// Example: a current limit of 3000 mA in 500 mA steps gives seven pairs, for 0, 500, ... 3000 mA.
// A step of 0 returns empty limits, since the loop would never advance.
StepLimits buildStepLimits(const PortStatus& port, bool estimateUpstreamVbus, std::uint16_t stepMa,
                           std::uint16_t currentLimitMa) {
    StepLimits limits;
    if (stepMa == 0) {
        return limits;
    }
    VoltageWindowInput in;
    in.family = port.activeFamily.load();
    in.subtype = port.activeSubtype.load();
    in.requestedMv = port.requestedMv.load();
    in.currentLimitMa = port.currentLimitMa.load();
    in.estimateUpstreamVbus = estimateUpstreamVbus;
    // An unsigned counter cannot wrap as a 16-bit one would: with a 65000 mA limit and 1000 mA
    // steps it reaches 66000 and stops instead of wrapping to 464.
    for (unsigned current = 0; current <= currentLimitMa; current += stepMa) {
        in.currentMa = static_cast<std::uint16_t>(current);
        // BC-DCP's 500 mA rule is judged at the step's own load (the load at the start of the
        // sweep would give every step the limit of 0 mA), as its required region is drawn.
        in.measuredLoadMa = in.currentMa;
        const auto window = profileVoltageWindow(in);
        if (!window) {
            // One step without a window empties the whole result, so the limits are either
            // complete or absent.
            return {};
        }
        limits.lower.push_back(window->lower);
        limits.upper.push_back(window->upper);
    }
    return limits;
}

int toMillivolts(float volts) {
    return static_cast<int>(std::lround(double{volts} * 1000.0));
}

// Comparing whole millivolts makes a voltage that rounds to a limit count as inside, e.g. 4.7496 V
// against a lower limit of 4.75 V is 4750 mV and passes.
bool withinLimits(float volts, float lower, float upper) {
    const int mv = toMillivolts(volts);
    return mv >= toMillivolts(lower) && mv <= toMillivolts(upper);
}

int currentShortfallToleranceMa(int setMa) {
    constexpr int kMinimumToleranceMa = 50;
    // Integer arithmetic: 3000 mA allows 150 mA short, while 500 mA gives 25 and so the minimum of
    // 50.
    return std::max(kMinimumToleranceMa, setMa * 5 / 100);
}

// Voltage and current are both checked and each failure adds a reason; the step passes only when
// none was found.
StepVerdict judgeStep(float voltage, const std::optional<StepLimitPair>& limits, int setMa,
                      int measuredMa) {
    StepVerdict verdict;
    std::vector<std::string> reasons;
    if (!limits) {
        reasons.emplace_back("no voltage limits for this profile");
    } else if (!withinLimits(voltage, limits->lower, limits->upper)) {
        verdict.underVoltage = toMillivolts(voltage) < toMillivolts(limits->lower);
        // Outside the limits but not below the lower one can only mean above the upper.
        verdict.overVoltage = !verdict.underVoltage;
        reasons.push_back(verdict.underVoltage
                              ? formatText("under voltage: %.3f V below %.3f V", double{voltage},
                                           double{limits->lower})
                              : formatText("over voltage: %.3f V above %.3f V", double{voltage},
                                           double{limits->upper}));
    }
    // A negative measured current skips this check. Example: 3000 mA set, 2800 mA measured: 200 mA
    // short, over the 150 mA tolerance, so the step fails.
    if (measuredMa >= 0 && setMa - measuredMa > currentShortfallToleranceMa(setMa)) {
        reasons.push_back(formatText("current not reached: %d mA of %d mA", measuredMa, setMa));
    }
    verdict.pass = reasons.empty();
    for (const std::string& reason : reasons) {
        verdict.reason += (verdict.reason.empty() ? "" : "; ") + reason;
    }
    return verdict;
}

StepVerdict stepVerdict(const SweepSamples& sweep, std::size_t k) {
    // A step past the measured data, or never measured, fails with "not measured".
    if (k >= sweep.measured.size() || sweep.measured[k] == kNoValue) {
        return {false, false, false, "not measured"};
    }
    std::optional<StepLimitPair> limits;
    // Limits are used only when both arrays reach step k; otherwise judgeStep reports no voltage
    // limits.
    if (k < sweep.lower.size() && k < sweep.upper.size()) {
        limits = StepLimitPair{sweep.lower[k], sweep.upper[k]};
    }
    // The set current is the step's index times the step size, so step 0 asks for 0 mA.
    const int setMa = static_cast<int>(k) * sweep.stepMa;
    return judgeStep(sweep.measured[k], limits, setMa, sweep.measuredMa[k]);
}

bool stepPasses(const SweepSamples& sweep, std::size_t k) {
    return stepVerdict(sweep, k).pass;
}

LoggedLine stepVerdictLine(const StepVerdict& verdict, bool hasLimits, float voltage,
                           std::uint16_t currentMa) {
    const double v = voltage;
    const int current = currentMa;
    // Example: 3000 mA at 5.0 V gives 15.00 W.
    const double watts = static_cast<float>(currentMa) * voltage / 1000.0F;
    LoggedLine line;
    if (!hasLimits) {
        // hasLimits is tested before the verdict's flags, so a step without limits always gets the
        // no-limits line.
        line.text = formatText("No voltage limits, V=%.3fV, I=%dmA, P=%.2fW", v, current, watts);
    } else if (verdict.underVoltage) {
        line.text = formatText("Under Voltage, V=%.3fV, I=%dmA, P=%.2fW", v, current, watts);
    } else if (verdict.overVoltage) {
        line.text = formatText("Over Voltage,V=%.3fV, I=%dmA, P=%.2fW", v, current, watts);
    } else {
        line.text = formatText("V=%.2fV, I=%dmA, P=%.2fW", v, current, watts);
    }
    if (!verdict.pass) {
        // Every failing step is logged as an error, including one whose voltage is fine and whose
        // current alone fell short.
        line.type = LogType::Error;
        // The voltage's own fault is in the line's start already; a current not reached is not.
        const auto at = verdict.reason.find("current not reached");
        if (at != std::string::npos) {
            line.text += ", " + verdict.reason.substr(at);
        }
    }
    return line;
}

std::string noLimitsLine(std::uint32_t family, std::uint32_t subtype) {
    return "Voltage vs. Current Test: no voltage limits are defined for the " +
           profileName(family, subtype) + " profile, so every step is marked FAIL";
}

std::vector<SweepRow> sweepRows(const SweepSamples& sweep) {
    std::vector<SweepRow> rows;
    if (sweep.stepMa == 0) {
        return rows;
    }
    // The sweep's own limit, not the live one: a source gone since the sweep must not shorten
    // its table.
    const std::size_t steps = sweep.currentLimitMa / sweep.stepMa + 1U;
    // Rows stop at the first unmeasured step, so a sweep cut short gives a table only up to where
    // it got.
    for (std::size_t k = 0; k < steps && k < sweep.measured.size(); ++k) {
        const float v = sweep.measured[k];
        if (v == kNoValue) {
            break;
        }
        SweepRow row;
        row.voltage = v;
        row.currentMa = static_cast<int>(k) * sweep.stepMa;
        // Example: step 4 of 500 mA at 5.0 V gives 4 x 5.0 x 500 / 1000 = 10.00 W.
        row.watts = static_cast<float>(k) * v * static_cast<float>(sweep.stepMa) / 1000.0F;
        row.hasLimits = k < sweep.lower.size() && k < sweep.upper.size();
        if (row.hasLimits) {
            row.lower = sweep.lower[k];
            row.upper = sweep.upper[k];
        }
        row.measuredMa = sweep.measuredMa[k];
        const StepVerdict verdict = stepVerdict(sweep, k);
        row.pass = verdict.pass;
        row.reason = verdict.reason;
        rows.push_back(row);
    }
    return rows;
}

std::string sweepCsv(const SweepSamples& sweep) {
    // Header and rows end in CR LF; the header keeps a space before it.
    std::string csv = "Voltage (V), Current (mA), Power (W), Compliance (PASS/FAIL) \r\n";
    for (const SweepRow& row : sweepRows(sweep)) {
        csv += formatText("%.2f,%d,%.2f,%s\r\n", double{row.voltage}, row.currentMa,
                          double{row.watts}, row.pass ? "PASS" : "FAIL");
    }
    return csv;
}

}  // namespace wattline
