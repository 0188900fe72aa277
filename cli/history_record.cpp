// SPDX-License-Identifier: GPL-3.0-or-later
// Builds the history's record of a test run from what the command has, and stores it.
#include <cstdio>

#include "cli/history_commands.h"
#include "cli/session.h"
#include "common/text_format.h"
#include "config/calibration.h"
#include "graphs/compliance_report.h"
#include "graphs/step_response.h"
#include "graphs/sweep_rules.h"
#include "history/run_report.h"
#include "history/run_store.h"
#include "history/store_location.h"
#include "monitor/profiles.h"
#include "platform/tester_ports.h"
#include "tester/tester_types.h"

namespace wattline::cli {

namespace {

using history::Run;
using history::RunRow;
using history::Verdict;

Verdict rowVerdict(bool pass) {
    return pass ? Verdict::Pass : Verdict::Fail;
}

// A KT450 keeps a calibration date per channel; a KT410 none (left empty), nor does a tester
// that no longer answers.
std::string calibrationDate(Session& s, CalibrationChannel channel) {
    CalibrationRecord record;
    if (s.connection().modelCode() != kModelKT450 || s.lost() ||
        !s.connection().readCalibration(channelCode(channel), record)) {
        return {};
    }
    return record.calibrated ? formatCalibrationDate(record.year, record.month) : "N/A";
}

history::TesterIdentity testerIdentity(Session& s) {
    TesterConnection& tester = s.connection();
    history::TesterIdentity id;
    const std::uint8_t model = tester.modelCode();
    double revision = model / 10.0;
    if (model == kModelKT410) {
        id.model = "KT410";
    } else if (model == kModelKT450) {
        id.model = "KT450";
        revision = tester.hardwareCode() / 10.0;
    } else {
        id.model = formatText("model code %d", int{model});
    }
    id.serial = platform::testerSerialOf(s.tester->serial);
    id.firmware = formatText("%.1f", tester.firmwareVersion() / 10.0);
    id.hardwareRevision = formatText("%.1f", revision);
    id.vbusCalibrated = calibrationDate(s, CalibrationChannel::Vbus);
    id.currentCalibrated = calibrationDate(s, CalibrationChannel::Current);
    return id;
}

// What every run has: time, tester, the source's offers and their fingerprint, the label.
Run runBase(const HistoryChoice& choice, Session& s, history::TestKind test,
            const TestOutcome& outcome, bool complete) {
    Run run;
    run.timeUtc = history::utcNow();
    run.tester = testerIdentity(s);
    run.profiles = capabilityLogLines(s.port.profiles(), s.connection().modelCode());
    if (!run.profiles.empty()) {
        run.profiles.erase(run.profiles.begin());  // the "Port detected capabilities:" heading
    }
    run.fingerprint = history::profileFingerprint(run.profiles);
    run.label = choice.label;
    run.test = test;
    run.summary = outcome.summary;
    run.complete = complete;
    return run;
}

// The parameters as the compliance report names them.
void addReportParameters(Run& run, Session& s, GraphWindowState& state,
                         const TestOutcome& outcome) {
    const bool estimate = s.settings.estimateUpstreamVbus.load() != 0;
    const ReportIdentity identity{s.connection().modelCode(), s.connection().hardwareCode(),
                                  s.connection().firmwareVersion(),
                                  platform::testerSerialOf(s.tester->serial)};
    const auto report = graphReport(identity, s.port, state,
                                    {s.settings.timeStepMs.load(), estimate}, outcome.summary, "");
    if (report) {
        run.parameters = report->parameters;
        run.parameters.emplace_back(history::kActiveProfileParameter, report->activeProfile);
    }
}

void store(const HistoryChoice& choice, const Run& run) {
    try {
        const std::string location =
            choice.database ? *choice.database : history::defaultStoreLocation();
        history::openRunStore(location)->store(run);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "wattline-cli: the run was not stored in the history: %s\n",
                     error.what());
    }
}

}  // namespace

void recordSweep(const HistoryChoice& choice, Session& s, GraphWindowState& state,
                 const TestOutcome& outcome) {
    if (!choice.store) {
        return;
    }
    Run run = runBase(choice, s, history::TestKind::Sweep, outcome, ranToItsEnd(s, outcome));
    addReportParameters(run, s, state, outcome);
    {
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
    run.verdict = history::overallVerdict(run.rows, run.complete);
    store(choice, run);
}

void recordStep(const HistoryChoice& choice, Session& s, GraphWindowState& state,
                const TestOutcome& outcome) {
    if (!choice.store) {
        return;
    }
    Run run = runBase(choice, s, history::TestKind::Step, outcome, ranToItsEnd(s, outcome));
    addReportParameters(run, s, state, outcome);
    const bool estimate = s.settings.estimateUpstreamVbus.load() != 0;
    {
        std::lock_guard lock(state.samplesMutex);
        const std::uint16_t final = state.lastStepFinalMa.load();
        for (const StepRow& row :
             stepRows(state.sweep.plotted, final, stepResponseWindow(s.port, final, estimate))) {
            RunRow stored;
            stored.voltageV = row.voltage;
            stored.timeUs = row.timeUs;
            stored.verdict = rowVerdict(row.pass);
            run.rows.push_back(stored);
        }
    }
    run.verdict = history::overallVerdict(run.rows, run.complete);
    store(choice, run);
}

void recordRealtime(const HistoryChoice& choice, Session& s, const TestOutcome& outcome,
                    const std::vector<RealReading>& readings) {
    if (!choice.store) {
        return;
    }
    // The graph runs until its time is up; Stop, a detach or a silent tester cut it short.
    const bool complete = (outcome.end == TestEnd::TestIdle || outcome.end == TestEnd::Completed) &&
                          !s.testerFailed();
    Run run = runBase(choice, s, history::TestKind::Realtime, outcome, complete);
    run.parameters = {
        {"Seconds", formatText("%.1f", outcome.seconds)},
        {"Real readings per second", formatText("%.1f", outcome.realReadingsPerSecond())}};
    if (choice.samples) {
        for (const RealReading& reading : readings) {
            RunRow stored;
            stored.voltageV = reading.voltage;
            stored.currentMa = reading.totalMa;
            // Exact: a float times 1000 fits a double, and dividing by 1000 gives it back.
            stored.timeUs = double{reading.timeMs} * 1000.0;
            run.rows.push_back(stored);
        }
    }
    run.verdict = Verdict::None;  // the real-time graph judges nothing
    store(choice, run);
}

}  // namespace wattline::cli
