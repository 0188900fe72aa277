// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <string>

#include "qualify/qualify_plan.h"

namespace wattline::qualify {

// How a run ended.
enum class RunEnd {
    Completed,   //!< every planned check had its turn
    Stopped,     //!< Stop (or an interrupt) ended it
    TesterLost,  //!< the tester went away or stopped answering
    SourceLost,  //!< the source went away and did not come back
};

struct QualifyResult {
    QualifyPlan plan;
    RunEnd end = RunEnd::Completed;
    std::string error;            //!< why it ended early, for the user
    std::string started;          //!< ISO 8601 with the offset
    std::string finished;         //!< ISO 8601 with the offset
    bool deviceLeftSafe = false;  //!< load 0 and the first profile confirmed at the end

    bool complete() const { return end == RunEnd::Completed; }
};

// What the runner shows while it runs, called on its thread in this order: checkFinished once
// per check (SKIPPED ones too), progress after each, runEnded last. The window posts the calls
// to its own thread; the command-line tool prints.
class QualifyView {
public:
    QualifyView() = default;
    QualifyView(const QualifyView&) = delete;
    QualifyView& operator=(const QualifyView&) = delete;
    virtual ~QualifyView() = default;

    virtual void checkStarted(const PlanTarget& target, const PlannedCheck& check) {
        (void)target;
        (void)check;
    }
    virtual void checkFinished(const PlanTarget& target, const PlannedCheck& check) = 0;
    // Share of the plan's expected time done (0..1) and the time the rest is expected to take.
    virtual void progress(double done, std::chrono::milliseconds left) {
        (void)done;
        (void)left;
    }
    virtual void runEnded(const QualifyResult& result) = 0;
};

}  // namespace wattline::qualify
