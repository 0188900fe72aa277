// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "chart/chart_geometry.h"
#include "chart/line_chart.h"
#include "common/event.h"
#include "graphs/realtime_trace.h"
#include "monitor/port_status.h"

namespace wattline {

// Room in the sample arrays: a sweep of 5100 mA in 5 mA steps has 1021 steps, and a detach
// drops the curve over four more entries after the last one measured.
inline constexpr std::size_t kGraphSampleCapacity = 1030;

// What the graph was set up for, copied from PortStatus. The test thread refreshes family and
// subtype when a test starts.
struct ProfileSnapshot {
    std::uint32_t family = 0;
    std::uint8_t subtype = 0;
    std::uint16_t requestedMv = 0;
    std::uint16_t ratedMa = 0;
    std::uint16_t currentLimitMa = 0;
};

// The running figures of a test: written by the test thread, read by the window afterwards.
struct SummaryStatistics {
    std::atomic<float> vMin{100.0F};  //!< volts (the step response keeps millivolts here)
    std::atomic<float> vMax{0.0F};
    std::atomic<std::uint16_t> iTotalMinMa{5000};
    std::atomic<std::uint16_t> iTotalMaxMa{0};
    std::atomic<float> lastRipple{0.0F};
    std::atomic<bool> refreshPending{false};  //!< set by the graph set-up, served by the test

    void reset() {
        vMax = 0.0F;
        vMin = 100.0F;
        iTotalMaxMa = 0;
        iTotalMinMa = 5000;
    }
};

// The result of the last voltage versus current sweep, with what it was measured against.
struct SweepSamples {
    std::array<float, kGraphSampleCapacity> measured{};  //!< volts per step; kNoValue when empty
    std::array<float, kGraphSampleCapacity> plotted{};   //!< what series 0 of the chart shows
    // Total current read with each step's voltage (mA); -1 when not read.
    std::array<int, kGraphSampleCapacity> measuredMa{};
    std::vector<float> lower;  //!< per-step limits, volts
    std::vector<float> upper;
    std::uint16_t stepMa = 25;         //!< the current interval of the sweep
    std::uint16_t currentLimitMa = 0;  //!< the limit it swept to
    std::uint32_t family = 0;          //!< the profile it was judged against
    std::uint8_t subtype = 0;

    SweepSamples() {
        measured.fill(kNoValue);
        plotted.fill(kNoValue);
        measuredMa.fill(-1);
    }
};

// The graph window's process-wide record: it outlives the window, so a reopened window shows the
// type last run with its parameters, and the results stay for export.
//
// Threads: the window (user interface thread) and at most one test thread. Scalars are atomic.
// The chart has its own lock; the window replaces or destroys it only while no test thread runs.
// The sample arrays and limit lists sit behind samplesMutex. The real-time trace and the ripple
// window belong to the test thread while one runs.
struct GraphWindowState {
    std::atomic<GraphType> activeType{GraphType::RealTimeVoltage};
    std::atomic<GraphType> selectedType{GraphType::RealTimeVoltage};
    std::atomic<bool> graphTypeChanged{false};  //!< the chart is rebuilt at the next Run Test
    std::atomic<bool> idle{true};               //!< no test runs (the Run Test / Stop meaning)

    std::unique_ptr<LineChart> chart;

    // The set-up snapshot and the Y axis in whole volts.
    std::atomic<std::uint32_t> family{0};
    std::atomic<std::uint8_t> subtype{0};
    std::atomic<std::uint16_t> requestedMv{0};
    std::atomic<std::uint16_t> ratedMa{0};
    std::atomic<std::uint16_t> currentLimitMa{0};
    std::atomic<int> yMin{0};
    std::atomic<int> yMax{6};

    SummaryStatistics statistics;

    std::mutex samplesMutex;  //!< Guards sweep.
    SweepSamples sweep;

    RealTimeTrace trace;
    RippleWindow ripple;  //!< continues from one run to the next

    // The real-time window as last handed to the chart, so that the window can put PD messages
    // and the current on the same time axis: the session-clock time and the total current (A)
    // of each entry.
    std::atomic<int> windowEntries{0};
    std::mutex liveMutex;  //!< guards the two below
    std::vector<std::int64_t> windowTimesUs;
    std::vector<float> windowCurrents;

    // Step response parameters, and the currents of the last capture (its bands and verdicts
    // are worked out for its final current).
    std::atomic<std::uint16_t> stepInitialMa{0};
    std::atomic<std::uint16_t> stepFinalMa{1000};
    std::atomic<std::uint16_t> lastStepInitialMa{0};
    std::atomic<std::uint16_t> lastStepFinalMa{1000};

    // While the tester captures a step response (which nothing can interrupt): when it will
    // have answered at the latest, in steady-clock milliseconds; 0 otherwise.
    std::atomic<std::int64_t> captureEndsByMs{0};

    // The Stop button's signal to the test thread (auto reset).
    Event stopSignal{Event::Mode::AutoReset};

    // Bumped whenever what the graph area shows changes, so the window repaints only then.
    std::atomic<std::uint64_t> contentVersion{0};
    void contentChanged() { contentVersion.fetch_add(1, std::memory_order_relaxed); }

    ProfileSnapshot snapshot() const {
        return {family.load(), subtype.load(), requestedMv.load(), ratedMa.load(),
                currentLimitMa.load()};
    }
};

}  // namespace wattline
