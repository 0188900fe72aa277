// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphs/compliance_report.h"

#include <algorithm>

#include "common/text_format.h"
#include "graphs/step_response.h"
#include "graphs/sweep_rules.h"
#include "monitor/profiles.h"
#include "tester/tester_types.h"

namespace wattline {

namespace {

const char* verdictText(bool pass) {
    return pass ? "PASS" : "FAIL";
}

std::string milliamps(int ma) {
    return formatText("%d mA", ma);
}

// Known models get their name; any other code is printed as a number. The revision comes from the
// model code except on KT450, which uses the hardware code, so a hardware code of 12 gives "1.2".
// Firmware 23 prints as "2.3", and an empty serial prints as "unknown".
std::vector<std::pair<std::string, std::string>> testerLines(const ReportIdentity& id) {
    std::string model = formatText("model code %d", int{id.modelCode});
    double revision = id.modelCode / 10.0;
    if (id.modelCode == kModelKT410) {
        model = "KT410";
    } else if (id.modelCode == kModelKT450) {
        model = "KT450";
        revision = id.hardwareCode / 10.0;
    }
    return {{"Model", model},
            {"Hardware revision", formatText("%.1f", revision)},
            {"Firmware version", formatText("%.1f", id.firmwareVersion / 10.0)},
            {"Serial number", id.serial.empty() ? std::string("unknown") : id.serial}};
}

// The source's profiles as the event log lists them at attach, the active one marked.
std::vector<std::string> profileLines(const PortStatus& port, std::uint8_t modelCode) {
    const SourceProfiles profiles = port.profiles();
    std::vector<std::string> lines = capabilityLogLines(profiles, modelCode);
    // The guard keeps an empty capability list from erasing past its end.
    if (!lines.empty()) {
        lines.erase(lines.begin());  // the "Port detected capabilities:" heading
    }
    // Lines are numbered from 1 while the active index counts from 0: active index 1 marks "2. …
    // (active)". An index past the list marks no line.
    const std::size_t active = port.activeIndex.load();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        lines[i] = formatText("%zu. ", i + 1) + lines[i] + (i == active ? "  (active)" : "");
    }
    return lines;
}

std::string activeProfileText(const PortStatus& port) {
    if (port.attachedAndReady.load() == 0) {
        return "no source attached";
    }
    // Millivolts are shown as volts with two decimals, so 9000 prints as "9.00 V".
    return formatText("%s, %.2f V requested, rated %d mA, current limit %d mA",
                      profileName(port.activeFamily.load(), port.activeSubtype.load()).c_str(),
                      port.requestedMv.load() / 1000.0, int{port.ratedMa.load()},
                      int{port.currentLimitMa.load()});
}

// Volts as the verdicts compare them: whole millivolts.
std::string volts(float value) {
    // Converts to whole millivolts first and prints those as volts with three decimals (4750 mV
    // becomes "4.750"). The text then matches the values the verdicts compared.
    return formatText("%.3f", toMillivolts(value) / 1000.0);
}

std::string limitsText(float lower, float upper) {
    return volts(lower) + " V <= V <= " + volts(upper) + " V";
}

// Fills the voltage-versus-current table from the sweep's rows, with its parameters taken from the
// sweep itself, apart from the time step and the upstream estimate.
void addSweep(ComplianceReport& report, const SweepSamples& sweep,
              const ReportTestSettings& settings) {
    report.testName = "Voltage vs. Current";
    report.parameters = {
        {"Current Intervals (mA) each step", formatText("%d", int{sweep.stepMa})},
        {"Time Intervals (msec) each step", formatText("%d", int{settings.timeStepMs})},
        {"Current limit", milliamps(sweep.currentLimitMa)},
        {"Profile judged", profileName(sweep.family, sweep.subtype)},
        {"Estimate Upstream VBUS", settings.estimateUpstreamVbus ? "on" : "off"},
    };
    report.columns = {"Voltage (V)",     "Current (mA)",    "Measured (mA)", "Power (W)",
                      "Lower limit (V)", "Upper limit (V)", "Compliance"};
    // Readings and limits with the same decimals: the verdict compares them as printed.
    for (const SweepRow& row : sweepRows(sweep)) {
        // A negative measured current means there is no reading, and a row without limits has none
        // to print; both show "-". The row keeps its pass flag and its reason next to the cells.
        report.rows.push_back(
            {{volts(row.voltage), formatText("%d", row.currentMa),
              row.measuredMa >= 0 ? formatText("%d", row.measuredMa) : std::string("-"),
              formatText("%.2f", double{row.watts}),
              row.hasLimits ? volts(row.lower) : std::string("-"),
              row.hasLimits ? volts(row.upper) : std::string("-"), verdictText(row.pass)},
             row.pass,
             row.reason});
    }
}

// Fills the step-response table from the plotted samples, judged against the voltage window that
// the port's profile and the final current give.
void addStepResponse(ComplianceReport& report, GraphWindowState& state, const PortStatus& port,
                     const ReportTestSettings& settings) {
    const std::uint16_t finalMa = state.lastStepFinalMa.load();
    const auto window = stepResponseWindow(port, finalMa, settings.estimateUpstreamVbus);
    report.testName = "Step Response";
    report.parameters = {
        {"Initial Current (mA)", formatText("%d", int{state.lastStepInitialMa.load()})},
        {"Final Current (mA)", formatText("%d", int{finalMa})},
        {"Estimate Upstream VBUS", settings.estimateUpstreamVbus ? "on" : "off"},
    };
    if (window) {
        const auto allowance = static_cast<float>(kStepSettleAllowanceV);
        const std::string settling =
            limitsText(window->lower - allowance, window->upper + allowance);
        // Below the threshold current only the widened band applies, as one line. At or above it,
        // the band widened by the allowance holds until the settle time and the plain window holds
        // from then on.
        if (finalMa < kStepAllowanceBelowMa) {
            report.parameters.emplace_back("Limits", settling);
        } else {
            report.parameters.emplace_back(formatText("Limits before %d us", kStepSettleUs),
                                           settling);
            report.parameters.emplace_back(formatText("Limits from %d us", kStepSettleUs),
                                           limitsText(window->lower, window->upper));
        }
    } else {
        // Without a window the report still lists every sample, all failing.
        report.parameters.emplace_back("Limits",
                                       "none for this profile: every sample is marked FAIL");
    }
    report.columns = {"Voltage (V)", "Time (microseconds)", "Compliance"};
    for (const StepRow& row : stepRows(state.sweep.plotted, finalMa, window)) {
        report.rows.push_back(
            {{volts(row.voltage), formatText("%d", row.timeUs), verdictText(row.pass)},
             row.pass,
             {}});
    }
}

}  // namespace

int ComplianceReport::rowsPassed() const {
    return static_cast<int>(
        std::count_if(rows.begin(), rows.end(), [](const ReportRow& row) { return row.pass; }));
}

// An incomplete test or an empty table never passes; otherwise every row must pass.
bool ComplianceReport::passed() const {
    return !incomplete && !rows.empty() && rowsPassed() == static_cast<int>(rows.size());
}

std::string ComplianceReport::verdictLine() const {
    if (incomplete) {
        return formatText(
            "Overall verdict: INCOMPLETE (%d of %zu rows pass; the test did not run to its end)",
            rowsPassed(), rows.size());
    }
    return formatText("Overall verdict: %s (%d of %zu rows pass)", verdictText(passed()),
                      rowsPassed(), rows.size());
}

// Builds the header from the identity and the port before locking, then reads the samples under
// the graph's lock. Only the sweep and step-response graphs give a report; the real-time graph
// gives none.
std::optional<ComplianceReport> graphReport(const ReportIdentity& identity, const PortStatus& port,
                                            GraphWindowState& state,
                                            const ReportTestSettings& settings,
                                            const std::string& summary,
                                            const std::string& dateTime) {
    ComplianceReport report;
    report.title = "Wattline Compliance Report";
    report.dateTime = dateTime;
    report.tester = testerLines(identity);
    report.profiles = profileLines(port, identity.modelCode);
    report.activeProfile = activeProfileText(port);
    report.summary = summary;
    // The lock stays held until return, covering every read of the sweep and plotted samples in
    // the add functions.
    std::lock_guard lock(state.samplesMutex);
    switch (state.activeType.load()) {
        case GraphType::VoltageVsCurrent:
            addSweep(report, state.sweep, settings);
            return report;
        case GraphType::StepResponse:
            addStepResponse(report, state, port, settings);
            return report;
        case GraphType::RealTimeVoltage:
            break;
    }
    return std::nullopt;
}

}  // namespace wattline
