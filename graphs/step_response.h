// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "monitor/port_status.h"
#include "monitor/voltage_window.h"

namespace wattline {

inline constexpr int kStepSampleUs = 100;
// Until this time the source may still be settling: the limits are widened by 0.5 V.
inline constexpr int kStepSettleUs = 5000;
inline constexpr double kStepSettleAllowanceV = 0.5;
// Final currents below this get the widened limits over the whole capture.
inline constexpr std::uint16_t kStepAllowanceBelowMa = 60;

std::string stepResponseTitle(std::uint16_t initialMa, std::uint16_t finalMa);

// The longest a sent capture can keep the test thread: the request's and the three replies'
// time-outs.
std::chrono::milliseconds stepCaptureLongest();
// The steady clock in milliseconds, as GraphWindowState::captureEndsByMs holds it.
std::int64_t steadyMilliseconds();

// The lowest and highest sample of a capture (mV) and their positions. Strict comparisons: the
// first of equal extremes wins.
struct StepExtremes {
    float minMv = 30000.0F;
    int minAt = 0;
    float maxMv = -1.0F;
    int maxAt = 0;
};
StepExtremes scanStepExtremes(std::span<const std::uint16_t> samplesMv);

// "V(Min): ...V at ... microseconds   V(Max): ...".
std::string stepResponseSummary(const StepExtremes& extremes);

// The profile voltage window for the final current with the live port values; nothing for a
// profile family without one.
std::optional<VoltageWindow> stepResponseWindow(const PortStatus& port, std::uint16_t finalMa,
                                                bool estimateUpstreamVbus);

// A sample passes when it lies inside the window (a limit counts as inside), widened by 0.5 V while
// the step settles (before 5000 us) or over the whole capture for a final current below 60 mA.
// Without a window every sample fails.
bool stepSamplePasses(float volts, int timeUs, std::uint16_t finalMa,
                      const std::optional<VoltageWindow>& window);

// One captured sample with its verdict.
struct StepRow {
    float voltage = 0.0F;  //!< volts
    int timeUs = 0;
    bool pass = false;
};

// The rows of a capture from its plotted samples (volts), ending at the first empty one.
std::vector<StepRow> stepRows(std::span<const float> plotted, std::uint16_t finalMa,
                              const std::optional<VoltageWindow>& window);

// The step response as CSV: the header and one row per sample, lines ending in CR LF.
std::string stepResponseCsv(const std::vector<StepRow>& rows);

}  // namespace wattline
