// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphs/sweep_rules.h"

#include "common/text_format.h"
#include "monitor/profiles.h"

namespace wattline {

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
    // BC-DCP looks at the load measured now, so every step gets the same lower limit.
    in.measuredLoadMa = port.internalLoadMa.load();
    in.estimateUpstreamVbus = estimateUpstreamVbus;
    for (unsigned current = 0; current <= currentLimitMa; current += stepMa) {
        in.currentMa = static_cast<std::uint16_t>(current);
        const auto window = profileVoltageWindow(in);
        if (!window) {
            return {};
        }
        limits.lower.push_back(window->lower);
        limits.upper.push_back(window->upper);
    }
    return limits;
}

bool stepPasses(const SweepSamples& sweep, std::size_t k) {
    if (k >= sweep.lower.size() || k >= sweep.upper.size() || k >= sweep.measured.size()) {
        return false;
    }
    const float v = sweep.measured[k];
    return v > sweep.lower[k] && sweep.upper[k] > v;
}

LoggedLine stepVerdictLine(const std::optional<VoltageWindow>& window, float voltage,
                           std::uint16_t currentMa) {
    const double v = voltage;
    const int current = currentMa;
    const double watts = static_cast<float>(currentMa) * voltage / 1000.0F;
    if (!window) {
        return {formatText("No voltage limits, V=%.3fV, I=%dmA, P=%.2fW", v, current, watts),
                LogType::Error};
    }
    if (window->lower > voltage) {
        return {formatText("Under Voltage, V=%.3fV, I=%dmA, P=%.2fW", v, current, watts),
                LogType::Error};
    }
    if (voltage > window->upper) {
        return {formatText("Over Voltage,V=%.3fV, I=%dmA, P=%.2fW", v, current, watts),
                LogType::Error};
    }
    return {formatText("V=%.2fV, I=%dmA, P=%.2fW", v, current, watts), LogType::Diagnostics};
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
    for (std::size_t k = 0; k < steps && k < sweep.measured.size(); ++k) {
        const float v = sweep.measured[k];
        if (v == kNoValue) {
            break;
        }
        SweepRow row;
        row.voltage = v;
        row.currentMa = static_cast<int>(k) * sweep.stepMa;
        row.watts = static_cast<float>(k) * v * static_cast<float>(sweep.stepMa) / 1000.0F;
        row.hasLimits = k < sweep.lower.size() && k < sweep.upper.size();
        if (row.hasLimits) {
            row.lower = sweep.lower[k];
            row.upper = sweep.upper[k];
        }
        row.pass = stepPasses(sweep, k);
        rows.push_back(row);
    }
    return rows;
}

std::string sweepCsv(const SweepSamples& sweep) {
    std::string csv = "Voltage (V), Current (mA), Power (W), Compliance (PASS/FAIL) \r\n";
    for (const SweepRow& row : sweepRows(sweep)) {
        csv += formatText("%.2f,%d,%.2f,%s\r\n", double{row.voltage}, row.currentMa,
                          double{row.watts}, row.pass ? "PASS" : "FAIL");
    }
    return csv;
}

}  // namespace wattline
