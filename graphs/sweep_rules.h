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
// values. Both lists stay empty for a profile without a voltage window.
struct StepLimits {
    std::vector<float> lower;
    std::vector<float> upper;
};
StepLimits buildStepLimits(const PortStatus& port, bool estimateUpstreamVbus, std::uint16_t stepMa,
                           std::uint16_t currentLimitMa);

// Step k passes when it has limits and its measured voltage lies strictly between them.
bool stepPasses(const SweepSamples& sweep, std::size_t k);

// The event-log line judging one step against the window for the load setpoint: under or over
// voltage (errors), or the plain reading. Without a window the step is an error too.
struct LoggedLine {
    std::string text;
    LogType type = LogType::Diagnostics;
};
LoggedLine stepVerdictLine(const std::optional<VoltageWindow>& window, float voltage,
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
    bool pass = false;
};

// The measured steps of the sweep, ending at the first step not measured (a sweep stopped
// early exports what it measured).
std::vector<SweepRow> sweepRows(const SweepSamples& sweep);

// The sweep as CSV: a header and one row per measured step (voltage, current, power, verdict).
// Lines end in CR LF.
std::string sweepCsv(const SweepSamples& sweep);

}  // namespace wattline
