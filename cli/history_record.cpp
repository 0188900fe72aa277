// SPDX-License-Identifier: GPL-3.0-or-later
// Stores the history's record of a test run, built from what the command has.
#include <cstdio>

#include "cli/history_commands.h"
#include "cli/session.h"
#include "common/text_format.h"
#include "history/run_builder.h"
#include "history/run_store.h"
#include "history/store_location.h"
#include "platform/tester_ports.h"

namespace wattline::cli {

namespace {

// Builds the run's origin from the session as it is now: the connection and port, the tester's
// serial as testerSerialOf gives it, whether the tester was still there (not lost), the time step
// and the upstream VBUS estimate flag as the settings hold them at this moment (read with load),
// and the label from --label.
history::RunOrigin originOf(const HistoryChoice& choice, Session& s) {
    return {s.connection(),
            s.port,
            platform::testerSerialOf(s.tester->serial),
            !s.lost(),
            {s.settings.timeStepMs.load(), s.settings.estimateUpstreamVbus.load() != 0},
            choice.label};
}

// The location is --database when given, else the default file. Opening and storing may throw; any
// std::exception becomes one line on standard error and is swallowed, so the caller's exit status
// never depends on the history. Exceptions not derived from std::exception are not caught here.
void store(const HistoryChoice& choice, const history::Run& run) {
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
    // With --no-history nothing is built and no database is opened.
    if (choice.store) {
        store(choice,
              history::sweepRun(originOf(choice, s), state, outcome, ranToItsEnd(s, outcome)));
    }
}

void recordStep(const HistoryChoice& choice, Session& s, GraphWindowState& state,
                const TestOutcome& outcome) {
    if (choice.store) {
        store(choice,
              history::stepRun(originOf(choice, s), state, outcome, ranToItsEnd(s, outcome)));
    }
}

void recordRealtime(const HistoryChoice& choice, Session& s, const TestOutcome& outcome,
                    const std::vector<RealReading>& readings) {
    // With --no-history this returns before the completeness check, so nothing is built and no
    // database is opened.
    if (!choice.store) {
        return;
    }
    // The graph runs until its time is up; Stop, a detach or a silent tester cut it short.
    const bool complete = (outcome.end == TestEnd::TestIdle || outcome.end == TestEnd::Completed) &&
                          !s.testerFailed();
    // An empty list kept for the whole program. Both branches of the conditional are const lvalues
    // of the same type, so the result is a reference and the readings are not copied; without
    // --store-samples only the summary is stored.
    static const std::vector<RealReading> kNoReadings;
    store(choice, history::realtimeRun(originOf(choice, s), outcome, complete,
                                       choice.samples ? readings : kNoReadings));
}

void recordQualify(const HistoryChoice& choice, Session& s, const qualify::QualifyResult& result,
                   const qualify::QualifyOptions& options) {
    if (choice.store) {
        store(choice, history::qualifyRun(originOf(choice, s), result, options));
    }
}

}  // namespace wattline::cli
