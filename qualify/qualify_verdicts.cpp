// SPDX-License-Identifier: GPL-3.0-or-later
#include "qualify/qualify_verdicts.h"

#include <algorithm>

#include "common/text_format.h"
#include "graphs/sweep_rules.h"

namespace wattline::qualify {

namespace {

// Passes the value through toMillivolts and then divides by 1000, so the volts written into rows
// and texts are the millivolt figure. judgeNoLoad still compares the raw float.
double millivoltsToVolts(float volts) {
    return toMillivolts(volts) / 1000.0;
}

// Three decimals on each side, e.g. a window from 4.75 to 5.25 reads "4.750V-5.250V".
std::string windowText(const VoltageWindow& w) {
    return formatText("%.3fV-%.3fV", millivoltsToVolts(w.lower), millivoltsToVolts(w.upper));
}

// Only Pass or Fail come from here; judgeStepResponse sets Skipped directly.
void setVerdict(PlannedCheck& check, bool pass, std::string reason) {
    check.verdict = pass ? Verdict::Pass : Verdict::Fail;
    check.reason = std::move(reason);
}

}  // namespace

// Columns, row and value are filled before the window is looked at, so the reading is recorded
// even when the check fails for want of a window.
void judgeNoLoad(PlannedCheck& check, float volts, const std::optional<VoltageWindow>& window) {
    check.columns = {"voltage_V"};
    check.rows = {{millivoltsToVolts(volts)}};
    check.value = formatText("%.3fV", millivoltsToVolts(volts));
    if (!window) {
        // Cleared so that a limit from an earlier judgement of the same check does not stand
        // beside this verdict.
        check.limit.clear();
        setVerdict(check, false, "the profile has no voltage window to judge by");
        return;
    }
    check.limit = windowText(*window);
    // The comparison uses the raw float, not the millivolt-rounded figure written into value.
    const bool inside = withinLimits(volts, window->lower, window->upper);
    // Anything outside and not below the lower bound is called above, e.g. 5.31V against
    // 4.750V-5.250V gives "above the profile's voltage window".
    setVerdict(check, inside,
               inside ? "within the profile's voltage window"
                      : formatText("%s the profile's voltage window",
                                   volts < window->lower ? "below" : "above"));
}

void judgeSweep(PlannedCheck& check, const std::vector<SweepStep>& steps, TestEnd end,
                std::uint16_t topMa) {
    check.columns = {"current_mA", "voltage_V", "lower_V", "upper_V", "measured_mA", "pass"};
    // Rows are rebuilt from scratch on each call, one per step in the order given.
    check.rows.clear();
    const SweepStep* firstFailed = nullptr;
    for (const SweepStep& step : steps) {
        // A step without limits gets 0.0 in both limit columns, and pass is stored as 1.0 or 0.0,
        // so every column is a number.
        check.rows.push_back({double(step.currentMa), millivoltsToVolts(step.voltage),
                              step.hasLimits ? millivoltsToVolts(step.lower) : 0.0,
                              step.hasLimits ? millivoltsToVolts(step.upper) : 0.0,
                              double(step.measuredMa), step.pass ? 1.0 : 0.0});
        // Only the first failing step is kept. The pointer points into steps and is used only
        // within this call.
        if (!step.pass && firstFailed == nullptr) {
            firstFailed = &step;
        }
    }
    // The limit names the planned top current, not the highest step actually reached.
    check.limit = formatText("0-%dmA", int{topMa});
    // The last step's voltage and current, e.g. "4.912V at 3000mA"; empty when no step was
    // recorded.
    check.value = steps.empty()
                      ? std::string()
                      : formatText("%.3fV at %dmA", millivoltsToVolts(steps.back().voltage),
                                   int{steps.back().currentMa});
    // A failed step outweighs how the sweep ended. With an empty step reason, a step at 3000mA
    // reading 4.700V against 4.750V-5.250V gives "step at 3000mA failed: 4.700V outside
    // 4.750V-5.250V".
    if (firstFailed != nullptr) {
        std::string why =
            firstFailed->reason.empty()
                ? formatText("%.3fV outside %.3fV-%.3fV", millivoltsToVolts(firstFailed->voltage),
                             millivoltsToVolts(firstFailed->lower),
                             millivoltsToVolts(firstFailed->upper))
                : firstFailed->reason;
        setVerdict(check, false,
                   formatText("step at %dmA failed: %s", int{firstFailed->currentMa}, why.c_str()));
        return;
    }
    switch (end) {
        case TestEnd::Completed:
            // A completed sweep with no steps still fails.
            setVerdict(check, !steps.empty(),
                       steps.empty() ? "no step was measured" : "every step within its limits");
            return;
        case TestEnd::Detached:
            setVerdict(check, false, "the source went away during the sweep");
            return;
        case TestEnd::ProfileChanged:
            setVerdict(check, false, "the source changed its profile during the sweep");
            return;
        // Every other end, a stop included, is reported as ended before the top current.
        default:
            setVerdict(check, false, "the sweep was stopped before its top current");
            return;
    }
}

void judgeStepResponse(PlannedCheck& check, const std::vector<StepRow>& rows, TestEnd end,
                       std::uint16_t finalMa) {
    check.columns = {"time_us", "voltage_V", "pass"};
    check.rows.clear();
    // Set before the NotRun test, so a skipped check still shows its step size.
    check.limit = formatText("0-%dmA step", int{finalMa});
    // NotRun leaves rows empty and does not touch check.value.
    if (end == TestEnd::NotRun) {
        check.verdict = Verdict::Skipped;
        check.reason = "the tester's firmware has no step response";
        return;
    }
    const StepRow* firstFailed = nullptr;
    float lowest = 0.0F;
    for (const StepRow& row : rows) {
        check.rows.push_back(
            {double(row.timeUs), millivoltsToVolts(row.voltage), row.pass ? 1.0 : 0.0});
        if (!row.pass && firstFailed == nullptr) {
            firstFailed = &row;
        }
        // The first row seeds the minimum, so the starting 0.0 never wins.
        if (&row == &rows.front() || row.voltage < lowest) {
            lowest = row.voltage;
        }
    }
    check.value = rows.empty() ? std::string() : formatText("%.3fV lowest", double{lowest});
    // Detached is tested first, then any other incomplete end or an empty capture, then the first
    // bad sample. A Completed end with no rows therefore fails as incomplete. Example: a first
    // failing row at 120us reading 4.41V gives "sample at 120us outside its limits (4.410V)".
    if (end == TestEnd::Detached) {
        setVerdict(check, false, "the source went away during the step response");
    } else if (end != TestEnd::Completed || rows.empty()) {
        setVerdict(check, false, "the tester did not deliver the whole capture");
    } else if (firstFailed != nullptr) {
        setVerdict(check, false,
                   formatText("sample at %dus outside its limits (%.3fV)", firstFailed->timeUs,
                              millivoltsToVolts(firstFailed->voltage)));
    } else {
        setVerdict(check, true, "every sample within its limits");
    }
}

void judgeRipple(PlannedCheck& check, const std::vector<RealReading>& readings, int limitMv,
                 std::uint16_t loadMa) {
    check.columns = {"time_ms", "voltage_V", "total_mA"};
    check.rows.clear();
    // Every reading is recorded as a row, even when there are too few to judge.
    for (const RealReading& r : readings) {
        check.rows.push_back({double{r.timeMs}, millivoltsToVolts(r.voltage), double(r.totalMa)});
    }
    check.limit = formatText("%dmV", limitMv);
    // A single reading would give a spread of 0 and pass, so fewer than two readings fail outright
    // with an empty value.
    if (readings.size() < 2) {
        check.value.clear();
        setVerdict(check, false, "too few readings to measure the ripple");
        return;
    }
    const auto [low, high] = std::minmax_element(
        readings.begin(), readings.end(),
        [](const RealReading& a, const RealReading& b) { return a.voltage < b.voltage; });
    // The spread is the difference of two millivolt conversions. For example, a highest reading of
    // 5.012V and a lowest of 4.987V give 25mV, which passes a 25mV limit because equal counts as
    // inside.
    const int ripple = toMillivolts(high->voltage) - toMillivolts(low->voltage);
    check.value = formatText("%dmV", ripple);
    setVerdict(check, ripple <= limitMv,
               formatText("%dmV peak to peak at %dmA over %zu readings%s", ripple, int{loadMa},
                          readings.size(), ripple <= limitMv ? "" : " (above the limit)"));
}

// Fail outranks Pending, and Pending outranks the rest. Pass needs at least one verdict with every
// verdict a Pass. Anything else is Skipped: an empty list, or a mix like {Pass, Skipped}.
// {Pending, Fail} gives Fail.
Verdict combinedVerdict(std::span<const Verdict> verdicts) {
    bool anyFailed = false;
    bool allPassed = !verdicts.empty();
    for (Verdict v : verdicts) {
        anyFailed = anyFailed || v == Verdict::Fail;
        allPassed = allPassed && v == Verdict::Pass;
    }
    if (anyFailed) {
        return Verdict::Fail;
    }
    if (std::find(verdicts.begin(), verdicts.end(), Verdict::Pending) != verdicts.end()) {
        return Verdict::Pending;
    }
    return allPassed ? Verdict::Pass : Verdict::Skipped;
}

namespace {

// Collects the verdicts of the checks the predicate picks, in plan order. When nothing is picked,
// the result is Skipped.
template <typename Pick>
Verdict verdictOf(const QualifyPlan& plan, Pick pick) {
    std::vector<Verdict> verdicts;
    for (const PlannedCheck& check : plan.checks) {
        if (pick(check)) {
            verdicts.push_back(check.verdict);
        }
    }
    return combinedVerdict(verdicts);
}

}  // namespace

Verdict targetVerdict(const QualifyPlan& plan, std::size_t target) {
    return verdictOf(plan, [&](const PlannedCheck& c) { return c.target == target; });
}

// c.target is used as an index into plan.targets, so every check's target must be a valid index.
Verdict profileVerdict(const QualifyPlan& plan, int position) {
    return verdictOf(
        plan, [&](const PlannedCheck& c) { return plan.targets[c.target].position == position; });
}

Verdict runVerdict(const QualifyPlan& plan) {
    return verdictOf(plan, [](const PlannedCheck&) { return true; });
}

// Only neighbouring duplicates are merged. Target positions 1,1,2,1 give [1,2,1], so each position
// appears once only when equal positions are adjacent.
std::vector<int> planPositions(const QualifyPlan& plan) {
    std::vector<int> positions;
    for (const PlanTarget& t : plan.targets) {
        if (positions.empty() || positions.back() != t.position) {
            positions.push_back(t.position);
        }
    }
    return positions;
}

}  // namespace wattline::qualify
