// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/run_report.h"

#include "common/text_format.h"

namespace wattline::history {

namespace {

const char* verdictText(const RunRow& row) {
    return row.verdict == Verdict::Pass ? "PASS" : "FAIL";
}

// Stored exactly as measured (single precision): printed as the test printed them.
double measured(double value) {
    return double{static_cast<float>(value)};
}

std::string limit(const std::optional<double>& value) {
    return value ? formatText("%.3f", measured(*value)) : std::string("-");
}

}  // namespace

std::optional<ComplianceReport> storedRunReport(const Run& run) {
    ComplianceReport report;
    report.title =
        run.complete ? "Wattline Compliance Report" : "Wattline Compliance Report (incomplete run)";
    report.dateTime = run.timeUtc;
    report.tester = {{"Model", run.tester.model},
                     {"Hardware revision", run.tester.hardwareRevision},
                     {"Firmware version", run.tester.firmware},
                     {"Serial number", run.tester.serial},
                     {"VBUS calibrated", run.tester.vbusCalibrated},
                     {"Current calibrated", run.tester.currentCalibrated}};
    for (std::size_t i = 0; i < run.profiles.size(); ++i) {
        report.profiles.push_back(formatText("%zu. ", i + 1) + run.profiles[i]);
    }
    report.activeProfile = "not recorded";
    report.parameters.emplace_back("Device under test", run.label);
    for (const auto& [name, value] : run.parameters) {
        if (name == kActiveProfileParameter) {
            report.activeProfile = value;
        } else {
            report.parameters.emplace_back(name, value);
        }
    }
    if (!run.complete) {
        report.parameters.emplace_back("Completed", "no: stopped before the end");
    }
    report.summary = run.summary;
    switch (run.test) {
        case TestKind::Sweep:
            report.testName = "Voltage vs. Current";
            report.columns = {"Voltage (V)",     "Current (mA)",    "Power (W)",
                              "Lower limit (V)", "Upper limit (V)", "Compliance"};
            for (const RunRow& row : run.rows) {
                report.rows.push_back(
                    {{formatText("%.2f", measured(row.voltageV)),
                      formatText("%d", static_cast<int>(row.currentMa.value_or(0.0))),
                      formatText("%.2f", measured(row.powerW.value_or(0.0))), limit(row.lowerV),
                      limit(row.upperV), verdictText(row)},
                     row.verdict == Verdict::Pass});
            }
            return report;
        case TestKind::Step:
            report.testName = "Step Response";
            report.columns = {"Voltage (V)", "Time (microseconds)", "Compliance"};
            for (const RunRow& row : run.rows) {
                report.rows.push_back(
                    {{formatText("%.3f", measured(row.voltageV)),
                      formatText("%d", static_cast<int>(row.timeUs.value_or(0.0))),
                      verdictText(row)},
                     row.verdict == Verdict::Pass});
            }
            return report;
        case TestKind::Realtime:
        case TestKind::Qualify:
            break;
    }
    return std::nullopt;
}

}  // namespace wattline::history
