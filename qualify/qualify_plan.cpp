// SPDX-License-Identifier: GPL-3.0-or-later
#include "qualify/qualify_plan.h"

#include <algorithm>
#include <cmath>

#include "common/text_format.h"
#include "graphs/graph_parameters.h"
#include "graphs/graph_test_runner.h"
#include "monitor/profiles.h"
#include "monitor/voltage_window.h"

namespace wattline::qualify {

namespace {

using std::chrono::milliseconds;

constexpr std::uint16_t kAvsHighFromMv = 15100;  // AVS: the 15-20 V current from here on
// Time a selection takes: the loop's pause after the request, the tester's notification and the
// settling of the voltage.
constexpr milliseconds kSelectEstimate{1500};
constexpr milliseconds kStepResponseEstimate{1500};
constexpr milliseconds kLoadChangeEstimate{1500};

// Voltage grid per family: 20 mV for PPS, 100 mV for AVS, 1 mV (any value) otherwise.
// onVoltageStep rounds requests onto this grid.
std::uint16_t voltageStepMv(const ProfileEntry& e) {
    if (isPps(e.family(), e.subtype())) {
        return 20;
    }
    if (isAvs(e.family(), e.subtype())) {
        return 100;
    }
    return 1;
}

bool plannedAdjustable(const ProfileEntry& e) {
    // Quick Charge is listed with the fixed entries: the tester picks its voltage.
    return isPps(e.family(), e.subtype()) || isAvs(e.family(), e.subtype());
}

// AVS targets at or above kAvsHighFromMv use the profile's separate high-range current; all others
// use entry.maxMa. AVS at 20000 mV takes avsHighMa, at 9000 mV maxMa.
std::uint16_t ratedAt(const ProfileEntry& e, std::uint16_t avsHighMa, std::uint16_t mv) {
    if (isAvs(e.family(), e.subtype()) && mv >= kAvsHighFromMv) {
        return avsHighMa;
    }
    return e.maxMa;
}

double volts(std::uint16_t mv) {
    return mv / 1000.0;
}

// A few steps that land on the top current itself where the 5 mA grid allows it (3250 mA in
// steps of 325), else as many as needed to pass it.
std::uint16_t quickStepMa(std::uint16_t loadMa) {
    // At least kQuickSweepSteps steps, and at least enough that no step exceeds
    // kMaxCurrentIntervalMa (ceiling division).
    const int fewest =
        std::max(kQuickSweepSteps, (loadMa + kMaxCurrentIntervalMa - 1) / kMaxCurrentIntervalMa);
    // Tries 13 step counts upward from fewest. It takes the first that divides loadMa exactly into
    // a multiple of 5 no smaller than kMinCurrentIntervalMa.
    for (int steps = fewest; steps <= fewest + 12; ++steps) {
        const int step = loadMa / steps;
        if (loadMa % steps == 0 && step % 5 == 0 && step >= kMinCurrentIntervalMa) {
            return static_cast<std::uint16_t>(step);
        }
    }
    // Otherwise ceil(loadMa / fewest), rounded up to a multiple of 5, then clamped. With fewest at
    // 10, loadMa 3001 (prime, so no count divides it) gives 301, then 305 before clamping.
    const int step = (loadMa + fewest - 1) / fewest;
    return static_cast<std::uint16_t>(
        std::clamp((step + 4) / 5 * 5, kMinCurrentIntervalMa, kMaxCurrentIntervalMa));
}

}  // namespace

// Key text for each check; a value outside the enum gives an empty string.
const char* checkKey(CheckKind kind) {
    switch (kind) {
        case CheckKind::NoLoadVoltage:
            return "no_load_voltage";
        case CheckKind::Sweep:
            return "sweep";
        case CheckKind::StepResponse:
            return "step_response";
        case CheckKind::Ripple:
            return "ripple";
    }
    return "";
}

// The reverse of checkKey, tried over kAllChecks; an unknown key gives nullopt.
std::optional<CheckKind> checkFromKey(const std::string& key) {
    for (CheckKind kind : kAllChecks) {
        if (key == checkKey(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

const char* verdictWord(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pending:
            return "NOT_RUN";
        case Verdict::Pass:
            return "PASS";
        case Verdict::Fail:
            return "FAIL";
        case Verdict::Skipped:
            return "SKIPPED";
    }
    return "";
}

bool QualifyOptions::wants(CheckKind kind) const {
    // Quick mode drops the step response even when checks lists it.
    if (quick && kind == CheckKind::StepResponse) {
        return false;
    }
    return std::find(checks.begin(), checks.end(), kind) != checks.end();
}

std::string PlanTarget::label() const {
    if (!adjustable) {
        // Fixed: name and voltage, so 9000 mV reads "<name> 9.00V". Adjustable: range, then the
        // planned voltage, as "<name> 3.30V-21.00V @ 12.16V".
        return formatText("%s %.2fV", name.c_str(), volts(voltageMv));
    }
    return formatText("%s %.2fV-%.2fV @ %.2fV", name.c_str(), volts(entry.minMv),
                      volts(entry.maxMv), volts(voltageMv));
}

SweepParameters sweepParameters(std::uint16_t loadMa, const QualifyOptions& options) {
    SweepParameters p;
    // An explicit step wins, and quick mode derives one from the load. Otherwise the
    // SweepParameters default stays.
    if (options.sweepStepMa != 0) {
        p.stepMa = options.sweepStepMa;
    } else if (options.quick) {
        p.stepMa = quickStepMa(loadMa);
    }
    // The step time is never below what minimumStepTimeMs allows for this step size. Without an
    // explicit time it is also at least 100 ms.
    const int shortest = minimumStepTimeMs(p.stepMa);
    p.stepTimeMs = static_cast<std::uint16_t>(options.sweepStepTimeMs != 0
                                                  ? std::max<int>(options.sweepStepTimeMs, shortest)
                                                  : std::max(shortest, 100));
    return p;
}

std::uint16_t onVoltageStep(const ProfileEntry& entry, int mv) {
    const int step = voltageStepMv(entry);
    int low = entry.minMv;
    int high = entry.maxMv;
    // The range ends themselves may lie off the step: stay inside.
    low = (low + step - 1) / step * step;
    high = high / step * step;
    // The request rounds to the nearest grid point (halves away from zero) and is clamped into the
    // range. min and max keep the clamp valid when a range narrower than one step flips: AVS
    // 15050-15080 gives low 15100 and high 15000.
    int on = static_cast<int>(std::lround(static_cast<double>(mv) / step)) * step;
    on = std::clamp(on, std::min(low, high), std::max(low, high));
    return static_cast<std::uint16_t>(on);
}

// Bottom, middle and top of the range, each put on the grid; the middle uses integer division. For
// PPS 3300-21000 the middle is 12150, 607.5 steps, rounded to 12160.
std::array<std::uint16_t, 3> adjustableVoltages(const ProfileEntry& entry) {
    return {onVoltageStep(entry, entry.minMv),
            onVoltageStep(entry, (entry.minMv + entry.maxMv) / 2),
            onVoltageStep(entry, entry.maxMv)};
}

std::optional<std::string> checkPositions(const QualifyOptions& options, int profileCount) {
    for (int position : options.positions) {
        // The first out-of-range position gives the message; with 7 profiles, position 7 reads
        // "positions 0 to 6".
        if (position < 0 || position >= profileCount) {
            return formatText("profile %d is not in the source's list (positions 0 to %d)",
                              position, profileCount - 1);
        }
    }
    return std::nullopt;
}

QualifyPlan buildPlan(const SourceProfiles& profiles, const TesterAbilities& tester,
                      const QualifyOptions& options) {
    QualifyPlan plan;
    // The count is capped at the slot count, so a larger reported count never indexes past the
    // arrays.
    const int count = std::min<int>(profiles.count, static_cast<int>(SourceProfiles::kSlots));
    const auto stepFirmware = stepResponseMinimumFirmware(tester.modelCode);
    for (int position = 0; position < count; ++position) {
        // An empty position list means every profile. A position listed twice is still planned
        // once, since the loop runs over positions, not over the list.
        if (!options.positions.empty() &&
            std::find(options.positions.begin(), options.positions.end(), position) ==
                options.positions.end()) {
            continue;
        }
        const ProfileEntry& e = profiles.entries[static_cast<std::size_t>(position)];
        const std::uint16_t avsHighMa = profiles.avsHighMa[static_cast<std::size_t>(position)];
        std::vector<std::uint16_t> voltages;
        const bool adjustable = plannedAdjustable(e);
        if (adjustable) {
            // For a range with minMv ≤ maxMv the three voltages never decrease, so std::unique
            // removes every repeat; a range narrower than one step gives a single target.
            const auto three = adjustableVoltages(e);
            voltages.assign(three.begin(), three.end());
            // A narrow range may give the same voltage twice.
            voltages.erase(std::unique(voltages.begin(), voltages.end()), voltages.end());
        } else {
            // Fixed and Quick Charge entries get one target at the voltage selectionVoltageMv
            // gives for this tester, asked as a fixed PD selection.
            voltages.push_back(selectionVoltageMv(e, tester.modelCode, kFamilyPd, kSubtypeFixed));
        }
        for (std::uint16_t mv : voltages) {
            PlanTarget target;
            target.position = position;
            target.name = profileName(e.family(), e.subtype());
            target.entry = e;
            target.adjustable = adjustable;
            target.voltageMv = mv;
            target.ratedMa = ratedAt(e, avsHighMa, mv);
            const std::uint16_t limit = currentLimitRule(target.ratedMa, tester.currentLimitMode,
                                                         tester.forceLimitIndex, target.ratedMa);
            // The load is the rated current capped by the tester's current limit rule.
            target.loadMa = std::min(target.ratedMa, limit);
            // Skipped targets stay in the plan, so their checks are still listed, marked Skipped
            // with the reason.
            if (isPps(e.family(), e.subtype()) && tester.modelCode < kModelKT450) {
                target.skipReason = "the KT410 cannot drive PPS profiles";
            } else if (target.loadMa == 0) {
                target.skipReason = "the profile offers no current";
            }
            plan.targets.push_back(target);
            // Checks refer to their target by index into plan.targets.
            const std::size_t index = plan.targets.size() - 1;
            const SweepParameters sweep = sweepParameters(target.loadMa, options);
            for (CheckKind kind : kAllChecks) {
                if (!options.wants(kind)) {
                    continue;
                }
                PlannedCheck check;
                check.target = index;
                check.kind = kind;
                switch (kind) {
                    case CheckKind::NoLoadVoltage:
                        check.estimate = kSelectEstimate;
                        break;
                    case CheckKind::Sweep:
                        // One step time for each current step from 0 to loadMa, plus a load
                        // change. loadMa 3250 in steps of 325 at 200 ms gives 200 × 11 + 1500 =
                        // 3700 ms.
                        check.estimate =
                            milliseconds(sweep.stepTimeMs) * (target.loadMa / sweep.stepMa + 1) +
                            kLoadChangeEstimate;
                        break;
                    case CheckKind::StepResponse:
                        check.estimate = kStepResponseEstimate;
                        break;
                    case CheckKind::Ripple:
                        check.estimate =
                            std::chrono::seconds(options.rippleSeconds) + kLoadChangeEstimate;
                        break;
                }
                // The skip reasons are tried in order: the target's own reason first, then the
                // step response's firmware needs. Only a target skip sets the estimate to zero;
                // firmware skips keep theirs.
                if (!target.skipReason.empty()) {
                    check.verdict = Verdict::Skipped;
                    check.reason = target.skipReason;
                    check.estimate = milliseconds(0);
                } else if (kind == CheckKind::StepResponse && !stepFirmware) {
                    check.verdict = Verdict::Skipped;
                    check.reason = "this tester has no step response";
                } else if (kind == CheckKind::StepResponse && tester.firmware < *stepFirmware) {
                    check.verdict = Verdict::Skipped;
                    // stepFirmware is divided by ten for display, so 15 prints as 1.5.
                    check.reason = formatText("the step response needs firmware %.1f or later",
                                              *stepFirmware / 10.0);
                }
                plan.checks.push_back(std::move(check));
            }
        }
    }
    return plan;
}

}  // namespace wattline::qualify
