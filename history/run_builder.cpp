// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/run_builder.h"

#include <mutex>

#include "common/text_format.h"
#include "config/calibration.h"
#include "graphs/step_response.h"
#include "graphs/sweep_rules.h"
#include "history/run_report.h"
#include "monitor/profiles.h"
#include "qualify/qualify_report.h"
#include "qualify/qualify_verdicts.h"
#include "tester/tester_types.h"

namespace wattline::history {

namespace {

Verdict rowVerdict(bool pass) {
    return pass ? Verdict::Pass : Verdict::Fail;
}

// A KT450 keeps a calibration date per channel; a KT410 none (left empty), nor does a tester
// that no longer answers.
std::string calibrationDate(const RunOrigin& origin, CalibrationChannel channel) {
    // Short-circuit order means readCalibration is only called on a KT450 that still answers. A
    // record read as not calibrated gives "N/A", which differs from the empty text of a KT410.
    CalibrationRecord record;
    if (origin.tester.modelCode() != kModelKT450 || !origin.testerAnswering ||
        !origin.tester.readCalibration(channelCode(channel), record)) {
        return {};
    }
    return record.calibrated ? formatCalibrationDate(record.year, record.month) : "N/A";
}

// What every run has: time, tester, the source's offers and their fingerprint, the label.
Run runBase(const RunOrigin& origin, TestKind test, const TestOutcome& outcome, bool complete) {
    Run run;
    // The lines that follow are taken after the heading is removed, so the fingerprint depends
    // only on the offer lines.
    run.timeUtc = utcNow();
    run.tester = testerIdentity(origin);
    run.profiles = capabilityLogLines(origin.port.profiles(), origin.tester.modelCode());
    // This assumes the first line is always the heading; the guard only covers an empty list.
    if (!run.profiles.empty()) {
        run.profiles.erase(run.profiles.begin());  // the "Port detected capabilities:" heading
    }
    run.fingerprint = profileFingerprint(run.profiles);
    run.label = origin.label;
    run.test = test;
    run.summary = outcome.summary;
    run.complete = complete;
    return run;
}

// The parameters as the compliance report names them.
void addReportParameters(Run& run, const RunOrigin& origin, GraphWindowState& state,
                         const TestOutcome& outcome) {
    const ReportIdentity identity{origin.tester.modelCode(), origin.tester.hardwareCode(),
                                  origin.tester.firmwareVersion(), origin.serial};
    const auto report =
        graphReport(identity, origin.port, state, origin.settings, outcome.summary, "");
    // When graphReport gives nothing, the run keeps no parameters. Otherwise the active profile
    // follows the report's own parameters.
    if (report) {
        run.parameters = report->parameters;
        run.parameters.emplace_back(kActiveProfileParameter, report->activeProfile);
    }
}

}  // namespace

TesterIdentity testerIdentity(const RunOrigin& origin) {
    TesterConnection& tester = origin.tester;
    TesterIdentity id;
    const std::uint8_t model = tester.modelCode();
    // For a KT410 or an unknown model, the revision comes from the model code; a code of 12 would
    // give "1.2". Firmware is read the same way: a version of 13 prints "1.3".
    double revision = model / 10.0;
    if (model == kModelKT410) {
        id.model = "KT410";
    } else if (model == kModelKT450) {
        id.model = "KT450";
        revision = tester.hardwareCode() / 10.0;
    } else {
        id.model = formatText("model code %d", int{model});
    }
    id.serial = origin.serial;
    id.firmware = formatText("%.1f", tester.firmwareVersion() / 10.0);
    id.hardwareRevision = formatText("%.1f", revision);
    id.vbusCalibrated = calibrationDate(origin, CalibrationChannel::Vbus);
    id.currentCalibrated = calibrationDate(origin, CalibrationChannel::Current);
    return id;
}

Run sweepRun(const RunOrigin& origin, GraphWindowState& state, const TestOutcome& outcome,
             bool complete) {
    Run run = runBase(origin, TestKind::Sweep, outcome, complete);
    addReportParameters(run, origin, state, outcome);
    {
        // The sweep is read under samplesMutex, and sweepRows stops at the first unmeasured step.
        // A measuredMa of -1 and a step without limits leave those optional fields unset.
        std::lock_guard lock(state.samplesMutex);
        for (const SweepRow& row : sweepRows(state.sweep)) {
            RunRow stored;
            stored.voltageV = row.voltage;
            stored.currentMa = row.currentMa;
            if (row.measuredMa >= 0) {
                stored.measuredMa = row.measuredMa;
            }
            stored.powerW = row.watts;
            if (row.hasLimits) {
                stored.lowerV = row.lower;
                stored.upperV = row.upper;
            }
            stored.verdict = rowVerdict(row.pass);
            stored.note = row.reason;
            run.rows.push_back(stored);
        }
    }
    // overallVerdict gets the complete flag as well as the row verdicts.
    run.verdict = overallVerdict(run.rows, run.complete);
    return run;
}

Run stepRun(const RunOrigin& origin, GraphWindowState& state, const TestOutcome& outcome,
            bool complete) {
    Run run = runBase(origin, TestKind::Step, outcome, complete);
    addReportParameters(run, origin, state, outcome);
    {
        std::lock_guard lock(state.samplesMutex);
        // The final current is loaded once, so the rows and their window are built from the same
        // value.
        const std::uint16_t final = state.lastStepFinalMa.load();
        for (const StepRow& row : stepRows(
                 state.sweep.plotted, final,
                 stepResponseWindow(origin.port, final, origin.settings.estimateUpstreamVbus))) {
            RunRow stored;
            stored.voltageV = row.voltage;
            stored.timeUs = row.timeUs;
            stored.verdict = rowVerdict(row.pass);
            run.rows.push_back(stored);
        }
    }
    run.verdict = overallVerdict(run.rows, run.complete);
    return run;
}

Run realtimeRun(const RunOrigin& origin, const TestOutcome& outcome, bool complete,
                const std::vector<RealReading>& readings) {
    Run run = runBase(origin, TestKind::Realtime, outcome, complete);
    run.parameters = {
        {"Seconds", formatText("%.1f", outcome.seconds)},
        {"Real readings per second", formatText("%.1f", outcome.realReadingsPerSecond())}};
    for (const RealReading& reading : readings) {
        RunRow stored;
        stored.voltageV = reading.voltage;
        stored.currentMa = reading.totalMa;
        // Exact: a float times 1000 fits a double, and dividing by 1000 gives it back.
        stored.timeUs = double{reading.timeMs} * 1000.0;
        run.rows.push_back(stored);
    }
    run.verdict = Verdict::None;  // the real-time graph judges nothing
    return run;
}

Run qualifyRun(const RunOrigin& origin, const qualify::QualifyResult& result,
               const qualify::QualifyOptions& options) {
    using qualify::Verdict;
    TestOutcome outcome;
    const qualify::QualifyPlan& plan = result.plan;
    // A check with a verdict other than these three counts toward the total but toward none of the
    // three tallies.
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    for (const qualify::PlannedCheck& check : plan.checks) {
        passed += check.verdict == Verdict::Pass ? 1 : 0;
        failed += check.verdict == Verdict::Fail ? 1 : 0;
        skipped += check.verdict == Verdict::Skipped ? 1 : 0;
    }
    const Verdict verdict = qualify::runVerdict(plan);
    // For example, 5 checks with 3 passing, 1 failing and 1 skipped give "<word>: 3 of 5 checks
    // pass, 1 fail, 1 skipped", where the word comes from verdictWord.
    outcome.summary =
        formatText("%s: %d of %d checks pass, %d fail, %d skipped", qualify::verdictWord(verdict),
                   passed, static_cast<int>(plan.checks.size()), failed, skipped);
    Run run = runBase(origin, TestKind::Qualify, outcome, result.complete());
    std::string positions;
    // Positions are joined with commas, and an empty list is stored as "all".
    for (const int position : options.positions) {
        positions += (positions.empty() ? "" : ",") + std::to_string(position);
    }
    std::string checks;
    for (const qualify::CheckKind kind : options.checks) {
        // Only the kinds the options want are listed.
        if (options.wants(kind)) {
            checks += (checks.empty() ? "" : ",") + std::string(qualify::checkKey(kind));
        }
    }
    run.parameters = {{"Profiles", positions.empty() ? std::string("all") : positions},
                      {"Checks", checks},
                      {"Quick", options.quick ? "yes" : "no"},
                      {"Ripple limit (mV)", formatText("%d", options.rippleLimitMv)},
                      {"Ripple time (s)", formatText("%d", options.rippleSeconds)}};
    for (const qualify::PlannedCheck& check : plan.checks) {
        // check.target is an index into plan.targets. A voltageMv of 9000 gives a row voltage of
        // 9.0.
        const qualify::PlanTarget& target = plan.targets[check.target];
        RunRow row;
        row.voltageV = target.voltageMv / 1000.0;
        // Skipped, or any other verdict, is stored as None.
        row.verdict = check.verdict == Verdict::Pass   ? history::Verdict::Pass
                      : check.verdict == Verdict::Fail ? history::Verdict::Fail
                                                       : history::Verdict::None;
        row.note = qualify::checkLine(target, check);
        run.rows.push_back(std::move(row));
    }
    run.verdict = verdict == Verdict::Pass   ? history::Verdict::Pass
                  : verdict == Verdict::Fail ? history::Verdict::Fail
                                             : history::Verdict::None;
    return run;
}

}  // namespace wattline::history
