// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tester/tester_types.h"

namespace wattline::qualify {

// The checks run on each profile (and each voltage of an adjustable one), in this order.
enum class CheckKind { NoLoadVoltage, Sweep, StepResponse, Ripple };
inline constexpr std::array<CheckKind, 4> kAllChecks{CheckKind::NoLoadVoltage, CheckKind::Sweep,
                                                     CheckKind::StepResponse, CheckKind::Ripple};

// "no_load_voltage", "sweep", "step_response", "ripple": the names in the line output, the JSON
// and the options.
const char* checkKey(CheckKind kind);
std::optional<CheckKind> checkFromKey(const std::string& key);

enum class Verdict { Pending, Pass, Fail, Skipped };
// "NOT_RUN" (pending, or the run ended before it), "PASS", "FAIL", "SKIPPED".
const char* verdictWord(Verdict verdict);

// What a run is asked to do.
struct QualifyOptions {
    std::vector<int> positions;  //!< list positions as `profiles` shows them (from 0); empty: all
    std::vector<CheckKind> checks{kAllChecks.begin(), kAllChecks.end()};
    bool quick = false;                 //!< fewer sweep steps, no step response
    std::uint16_t sweepStepMa = 0;      //!< 0: chosen for the profile's current
    std::uint16_t sweepStepTimeMs = 0;  //!< 0: the shortest the step allows
    int rippleLimitMv = 150;            //!< peak to peak
    int rippleSeconds = 3;              //!< recording time at half load

    bool wants(CheckKind kind) const;
};

inline constexpr int kDefaultRippleLimitMv = 150;
inline constexpr int kQuickRippleSeconds = 1;
inline constexpr int kQuickSweepSteps = 8;
inline constexpr std::uint16_t kDefaultSweepStepMa = 100;

// How the tester limits the load for a rated current (its current limit rule with the stored
// mode), and what it can do.
struct TesterAbilities {
    std::uint8_t modelCode = kModelKT450;
    std::uint8_t firmware = 0;
    std::uint32_t currentLimitMode = 0;
    std::uint16_t forceLimitIndex = 0;
};

// One profile at one voltage: what the checks run on.
struct PlanTarget {
    int position = 0;  //!< list position, as `profiles` numbers it (from 0)
    std::string name;  //!< "PD-FIX", "PD-PPS", ...
    ProfileEntry entry;
    bool adjustable = false;      //!< PPS or AVS: the voltage is requested after the selection
    std::uint16_t voltageMv = 0;  //!< what the source is asked for
    std::uint16_t ratedMa = 0;    //!< what the profile allows at that voltage
    std::uint16_t loadMa = 0;     //!< the sweep's top: rated current or the tester's limit
    std::string skipReason;       //!< set when none of its checks can run

    // "PD-FIX 9.00V" or "PD-PPS 3.30V-11.00V @ 7.16V".
    std::string label() const;
};

// One check of one target, with its result once run.
struct PlannedCheck {
    std::size_t target = 0;  //!< into QualifyPlan::targets
    CheckKind kind = CheckKind::NoLoadVoltage;
    Verdict verdict = Verdict::Pending;
    std::string value;   //!< what was measured ("5.02V", "85mV")
    std::string limit;   //!< what it was judged against
    std::string reason;  //!< why it passed, failed or was skipped
    // The measured rows under their column names: sweep steps, step response samples, ripple
    // readings, the no-load reading. A pass column holds 1 or 0.
    std::vector<std::string> columns;
    std::vector<std::vector<double>> rows;
    std::chrono::milliseconds estimate{0};  //!< how long it is expected to take
};

struct QualifyPlan {
    std::vector<PlanTarget> targets;
    std::vector<PlannedCheck> checks;  //!< target by target, checks in kAllChecks order
};

// The sweep's current step and step time for a top current.
struct SweepParameters {
    std::uint16_t stepMa = kDefaultSweepStepMa;
    std::uint16_t stepTimeMs = 150;
};
SweepParameters sweepParameters(std::uint16_t loadMa, const QualifyOptions& options);

// A voltage of an adjustable profile on its step (PPS 20 mV, AVS 100 mV): nearest, then kept
// within the profile's range.
std::uint16_t onVoltageStep(const ProfileEntry& entry, int mv);

// The lowest, middle and highest voltage of an adjustable profile, on its step.
std::array<std::uint16_t, 3> adjustableVoltages(const ProfileEntry& entry);

// Refusals of the options against the source's list ("profile 9 is not in the list of 6").
std::optional<std::string> checkPositions(const QualifyOptions& options, int profileCount);

// The plan for a source's profile list on a tester: in list order; fixed supplies (PD fixed,
// battery and variable, QC, BC, Apple, USB-C current, legacy) once at their voltage; PPS and AVS
// at their lowest, middle and highest voltage. Checks that cannot run on the tester are SKIPPED
// with the reason already.
QualifyPlan buildPlan(const SourceProfiles& profiles, const TesterAbilities& tester,
                      const QualifyOptions& options);

}  // namespace wattline::qualify
