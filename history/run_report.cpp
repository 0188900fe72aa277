// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/run_report.h"

#include "common/text_format.h"
#include "graphs/sweep_rules.h"

namespace wattline::history {

namespace {

// Builds a ComplianceReport from a stored Run. It fills a fixed title, the tester's fields,
// numbered profiles, the label and the parameters, then chooses the columns and row texts by test
// kind. Only sweeps and step responses produce a report; real-time and qualify runs fall through
// to nullopt. Each row carries its cell texts, a pass flag taken from the stored verdict and the
// stored note.
const char* verdictText(const RunRow& row) {
    return row.verdict == Verdict::Pass ? "PASS" : "FAIL";
}

// Readings and limits in whole millivolts, as the test's own report prints them (they were
// measured in single precision and stored exactly).
std::string volts(double value) {
    // The value goes back to float before toMillivolts so the conversion works on the number as
    // measured, then prints with three decimals.
    return formatText("%.3f", toMillivolts(static_cast<float>(value)) / 1000.0);
}

std::string limit(const std::optional<double>& value) {
    // A missing limit prints "-".
    return value ? volts(*value) : std::string("-");
}

int whole(const std::optional<double>& value) {
    // A missing value counts as 0, and the cast truncates toward zero: 499.9 prints as 499.
    return static_cast<int>(value.value_or(0.0));
}

}  // namespace

std::optional<ComplianceReport> storedRunReport(const Run& run) {
    ComplianceReport report;
    report.title = "Wattline Compliance Report";
    report.incomplete = !run.complete;
    report.dateTime = run.timeUtc;
    report.tester = {{"Model", run.tester.model},
                     {"Hardware revision", run.tester.hardwareRevision},
                     {"Firmware version", run.tester.firmware},
                     {"Serial number", run.tester.serial},
                     {"VBUS calibrated", run.tester.vbusCalibrated},
                     {"Current calibrated", run.tester.currentCalibrated}};
    for (std::size_t i = 0; i < run.profiles.size(); ++i) {
        // Numbering starts at 1: the first profile becomes "1. " followed by its line.
        report.profiles.push_back(formatText("%zu. ", i + 1) + run.profiles[i]);
    }
    // Kept only when no parameter carries kActiveProfileParameter. That parameter moves to
    // activeProfile instead of the parameter list, where the label always stays first.
    report.activeProfile = "not recorded";
    report.parameters.emplace_back("Device under test", run.label);
    for (const auto& [name, value] : run.parameters) {
        if (name == kActiveProfileParameter) {
            report.activeProfile = value;
        } else {
            report.parameters.emplace_back(name, value);
        }
    }
    report.summary = run.summary;
    switch (run.test) {
        case TestKind::Sweep:
            report.testName = "Voltage vs. Current";
            report.columns = {"Voltage (V)",     "Current (mA)",    "Measured (mA)", "Power (W)",
                              "Lower limit (V)", "Upper limit (V)", "Compliance"};
            for (const RunRow& row : run.rows) {
                report.rows.push_back(
                    {{volts(row.voltageV), formatText("%d", whole(row.currentMa)),
                      row.measuredMa ? formatText("%d", whole(row.measuredMa)) : std::string("-"),
                      formatText("%.2f", double{static_cast<float>(row.powerW.value_or(0.0))}),
                      limit(row.lowerV), limit(row.upperV), verdictText(row)},
                     row.verdict == Verdict::Pass,
                     row.note});
            }
            return report;
        case TestKind::Step:
            report.testName = "Step Response";
            report.columns = {"Voltage (V)", "Time (microseconds)", "Compliance"};
            for (const RunRow& row : run.rows) {
                report.rows.push_back(
                    {{volts(row.voltageV), formatText("%d", whole(row.timeUs)), verdictText(row)},
                     row.verdict == Verdict::Pass,
                     row.note});
            }
            return report;
        case TestKind::Realtime:
        case TestKind::Qualify:
            break;
    }
    return std::nullopt;
}

}  // namespace wattline::history
