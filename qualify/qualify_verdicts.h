// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "graphs/graph_test_view.h"
#include "graphs/step_response.h"
#include "monitor/voltage_window.h"
#include "qualify/qualify_plan.h"

namespace wattline::qualify {

// The no-load voltage against the profile's voltage window (a limit counts as inside). Without
// a window the check fails: there is nothing the voltage could be judged by.
void judgeNoLoad(PlannedCheck& check, float volts, const std::optional<VoltageWindow>& window);

// A sweep passes when it reached its top current and every step passed; the reason names the
// first step that failed, or why the sweep ended early.
void judgeSweep(PlannedCheck& check, const std::vector<SweepStep>& steps, TestEnd end,
                std::uint16_t topMa);

// A step response passes when the capture came back whole and every sample lies in its limits;
// a test the firmware does not have is SKIPPED.
void judgeStepResponse(PlannedCheck& check, const std::vector<StepRow>& rows, TestEnd end,
                       std::uint16_t finalMa);

// The peak-to-peak spread of the real readings at half load against the limit (inside when
// equal). Fewer than two readings is no measurement: FAIL.
void judgeRipple(PlannedCheck& check, const std::vector<RealReading>& readings, int limitMv,
                 std::uint16_t loadMa);

// The checks of a target (or all of a run) summed up: FAIL when any failed, PASS when every one
// passed, else SKIPPED (some could not run, none failed). Nothing planned is SKIPPED too.
Verdict combinedVerdict(std::span<const Verdict> verdicts);
Verdict targetVerdict(const QualifyPlan& plan, std::size_t target);
// The verdict of a profile (all targets at that list position).
Verdict profileVerdict(const QualifyPlan& plan, int position);
Verdict runVerdict(const QualifyPlan& plan);

// The list positions of the plan, in order, each once.
std::vector<int> planPositions(const QualifyPlan& plan);

}  // namespace wattline::qualify
