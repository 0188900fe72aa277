// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/event_log.h"
#include "graphs/graph_window_state.h"
#include "monitor/voltage_window.h"

namespace wattline {

// The per-step limits of a sweep: one lower and one upper limit (volts) for each current step
// 0, s, 2s, ... up to the current limit, from the profile voltage window with the live port
// values at each step's load. Both lists stay empty for a profile without a voltage window.
struct StepLimits {
    std::vector<float> lower;
    std::vector<float> upper;
};
StepLimits buildStepLimits(const PortStatus& port, bool estimateUpstreamVbus, std::uint16_t stepMa,
                           std::uint16_t currentLimitMa);

// The one rule of every verdict (log line, CSV, report, command line, step response): a reading
// on a limit is inside, the limits being the edges of the acceptable range. Readings and limits
// are compared in whole millivolts, the tester's resolution and what the report prints, so that
// a reading shown equal to a limit is never judged below it.
bool withinLimits(float volts, float lower, float upper);
int toMillivolts(float volts);

// A step's measured total current may fall short of the load set by this much: the larger of
// 50 mA and 5 % of the load.
int currentShortfallToleranceMa(int setMa);

// The limits a step is judged against; nothing for a profile without a voltage window.
struct StepLimitPair {
    float lower = 0.0F;
    float upper = 0.0F;
};

// One step judged: its voltage against its limits and its measured total current against the
// load set. `reason` says why a failing step fails ("current not reached: 1496 mA of
// 3000 mA"), the reasons joined by "; ".
struct StepVerdict {
    bool pass = false;
    bool underVoltage = false;
    bool overVoltage = false;
    std::string reason;
};
// measuredMa < 0: the current was not read (only the voltage is judged).
StepVerdict judgeStep(float voltage, const std::optional<StepLimitPair>& limits, int setMa,
                      int measuredMa);

// Step k judged by judgeStep with its own limits and measured current.
StepVerdict stepVerdict(const SweepSamples& sweep, std::size_t k);
bool stepPasses(const SweepSamples& sweep, std::size_t k);

// The event-log line of one step, from its verdict: under or over voltage and a current not
// reached are errors and say so; a passing step logs the plain reading.
struct LoggedLine {
    std::string text;
    LogType type = LogType::Diagnostics;
};
LoggedLine stepVerdictLine(const StepVerdict& verdict, bool hasLimits, float voltage,
                           std::uint16_t currentMa);

// The log line that says why a sweep of a profile without a voltage window fails every step.
std::string noLimitsLine(std::uint32_t family, std::uint32_t subtype);

// One measured step of a sweep with its power and verdict.
struct SweepRow {
    float voltage = 0.0F;
    int currentMa = 0;
    float watts = 0.0F;
    bool hasLimits = false;
    float lower = 0.0F;
    float upper = 0.0F;
    int measuredMa = -1;  //!< total current read at the step; -1 when not read
    bool pass = false;
    std::string reason;  //!< why it fails
};

// The measured steps of the sweep, ending at the first step not measured (a sweep stopped
// early exports what it measured).
std::vector<SweepRow> sweepRows(const SweepSamples& sweep);

// The sweep as CSV: a header and one row per measured step (voltage, current, power, verdict).
// Lines end in CR LF.
std::string sweepCsv(const SweepSamples& sweep);

}  // namespace wattline
