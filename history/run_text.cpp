// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/run_text.h"

#include "common/text_format.h"
#include "graphs/sweep_rules.h"
#include "qualify/qualify_report.h"

namespace wattline::history {

namespace {

// Turns stored runs back into the text the tests print: list lines for summaries, per-row lines,
// whole CSV exports and a one-line tester description. Real-time exports are built from
// runRowLine, so both keep one format. Qualify rows already hold their printed line in note and
// pass straight through. Numbers round-trip through float so stored doubles print with the digits
// first written.
const char* passFail(const RunRow& row) {
    return row.verdict == Verdict::Pass ? "PASS" : "FAIL";
}

// The values were measured as single-precision floats and stored exactly: formatting them as
// floats again gives the digits the test wrote.
double asMeasured(double value) {
    return double{static_cast<float>(value)};
}

double millivoltVolts(double value) {
    return toMillivolts(static_cast<float>(value)) / 1000.0;
}

int whole(const std::optional<double>& value) {
    return static_cast<int>(value.value_or(0.0));
}

}  // namespace

// The id goes through long long to match %lld. Only the label passes through csvField; the other
// fields are hex digits or table names.
std::string runListLine(const RunSummary& run) {
    return formatText("%lld,", static_cast<long long>(run.id)) + run.timeUtc + "," +
           csvField(run.label) + "," + run.fingerprint + "," + std::string(testKindName(run.test)) +
           "," + std::string(verdictName(run.verdict));
}

std::string runRowLine(TestKind test, const RunRow& row) {
    const double volts = asMeasured(row.voltageV);
    switch (test) {
        case TestKind::Sweep: {
            // Readings and limits in whole millivolts, as the sweep compares and prints them.
            const std::string limits = row.lowerV && row.upperV
                                           ? formatText("%.3f,%.3f", millivoltVolts(*row.lowerV),
                                                        millivoltVolts(*row.upperV))
                                           : std::string(",");
            // An unmeasured current leaves the last field empty instead of printing 0.
            const std::string measuredMa =
                row.measuredMa ? formatText("%d", whole(row.measuredMa)) : std::string();
            return formatText("%d,%.3f,%s,%s,%s", whole(row.currentMa),
                              millivoltVolts(row.voltageV), limits.c_str(), passFail(row),
                              measuredMa.c_str());
        }
        case TestKind::Step:
            return formatText("%d,%.3f,%s", whole(row.timeUs), volts, passFail(row));
        case TestKind::Realtime:
            // Microseconds become milliseconds before the float round-trip. For example, 1234567
            // µs becomes 1234.567 ms and prints "1234.6".
            return formatText("%.1f,%.3f,%d", asMeasured(row.timeUs.value_or(0.0) / 1000.0), volts,
                              whole(row.currentMa));
        case TestKind::Qualify:
            return row.note;  // the check's line as the command line printed it
    }
    // Reached only for a TestKind outside the four enumerators. The verdict field is empty for
    // None.
    return formatText("%.3f,%s", volts, row.verdict == Verdict::None ? "" : passFail(row));
}

std::optional<std::string> runCsv(const Run& run) {
    std::string csv;
    switch (run.test) {
        case TestKind::Sweep:
            // The trailing space before CR LF is part of the header as the sweep writes it.
            // Voltage here prints with two decimals, not in millivolts.
            csv = "Voltage (V), Current (mA), Power (W), Compliance (PASS/FAIL) \r\n";
            for (const RunRow& row : run.rows) {
                csv += formatText("%.2f,%d,%.2f,%s\r\n", asMeasured(row.voltageV),
                                  whole(row.currentMa), asMeasured(row.powerW.value_or(0.0)),
                                  passFail(row));
            }
            return csv;
        case TestKind::Step:
            csv = "Voltage (V), Time (microseconds), Compliance (PASS/FAIL)\r\n";
            for (const RunRow& row : run.rows) {
                csv += formatText("%.2f,%d,%s\r\n", asMeasured(row.voltageV), whole(row.timeUs),
                                  passFail(row));
            }
            return csv;
        case TestKind::Realtime:
            // Real-time lines end in a bare LF, unlike the two exports above.
            csv = "time_ms,voltage_V,total_mA\n";
            for (const RunRow& row : run.rows) {
                csv += runRowLine(run.test, row) + "\n";
            }
            return csv;
        case TestKind::Qualify:
            csv = std::string(qualify::kCheckLineHeader) + "\n";
            for (const RunRow& row : run.rows) {
                csv += row.note + "\n";
            }
            return csv;
    }
    return std::nullopt;
}

std::string testerLine(const TesterIdentity& tester) {
    // An empty model reads "unknown tester". Each empty field is dropped together with its name,
    // so a tester without calibration dates ends after its hardware revision.
    std::string line = tester.model.empty() ? std::string("unknown tester") : tester.model;
    const auto add = [&line](const char* name, const std::string& value) {
        if (!value.empty()) {
            line += std::string(", ") + name + " " + value;
        }
    };
    add("serial", tester.serial);
    add("firmware", tester.firmware);
    add("hardware", tester.hardwareRevision);
    add("VBUS calibrated", tester.vbusCalibrated);
    add("current calibrated", tester.currentCalibrated);
    return line;
}

}  // namespace wattline::history
