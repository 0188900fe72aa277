// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphs/graph_setup.h"

#include <algorithm>

#include "common/text_format.h"
#include "tester/tester_types.h"

namespace wattline {

namespace {

constexpr Rgb kBlack{0, 0, 0};

}  // namespace

GraphSetup computeGraphSetup(GraphType type, const ProfileSnapshot& profile,
                             std::uint16_t currentIntervalMa) {
    GraphSetup setup;
    // Clamped to at least 1 so that the divisions below never divide by zero when the interval is
    // 0.
    const int interval = std::max<int>(currentIntervalMa, 1);
    // Every type but the step response spans the profile's current limit in mA; the step response
    // spans its 75 sample slots.
    setup.xMax = type == GraphType::StepResponse ? kStepResponsePoints : profile.currentLimitMa;
    // PD and QC sources and the real-time graph look at the requested voltage +-2 V; the 5 V
    // families at 0..6 V.
    if (profile.family == kFamilyPd || profile.family == kFamilyQuickCharge ||
        type == GraphType::RealTimeVoltage) {
        // Integer division drops the millivolts: 9000 and 9500 mV both give 9, so the axis runs
        // from 7 to 11 V with 8 half-volt divisions.
        const int volts = profile.requestedMv / 1000;
        setup.yMin = volts - 2;
        setup.yMax = volts + 2;
        setup.yDivisions = 8;
    } else {
        // Six volts in 12 divisions also gives half-volt grid lines.
        setup.yMin = 0;
        setup.yMax = 6;
        setup.yDivisions = 12;
    }
    switch (type) {
        case GraphType::VoltageVsCurrent:
            setup.xDivisions = setup.xMax / interval;
            // Halving keeps the grid readable: a 3000 mA limit at a 20 mA interval gives 150
            // divisions, then 75, then 37.
            while (setup.xDivisions > 60) {
                setup.xDivisions /= 2;
            }
            // One point per interval plus the one at 0 mA: 3000 / 20 + 1 = 151.
            setup.points = setup.xMax / interval + 1;
            break;
        case GraphType::StepResponse:
            setup.xDivisions = 15;
            // Two empty points until the test loads its own 75.
            setup.points = kStepResponsePoints / kStepResponsePoints + 1;
            break;
        case GraphType::RealTimeVoltage:
            setup.xDivisions = 10;
            setup.points = kRealTimePoints;
            break;
    }
    return setup;
}

ProfileSnapshot snapshotOf(const PortStatus& port) {
    // Each field is read with its own atomic load into a plain snapshot that the set-up then works
    // from.
    return {port.activeFamily.load(), port.activeSubtype.load(), port.requestedMv.load(),
            port.ratedMa.load(), port.currentLimitMa.load()};
}

std::string sampleLabel(GraphType type, int i, std::uint16_t currentIntervalMa) {
    // A negative index counts as 0, and the product is taken in unsigned long long so it cannot
    // overflow int.
    const auto index = static_cast<unsigned long long>(std::max(i, 0));
    // Step response labels are microseconds: 7500 / 75 gives 100 µs per sample, so i = 3 reads
    // 300. Other types multiply by the interval: i = 4 at 50 mA reads 200.
    const unsigned long long x = type == GraphType::StepResponse
                                     ? index * kStepResponseSpanUs / kStepResponsePoints
                                     : index * currentIntervalMa;
    return formatText("%llu", x);
}

void loadSeries(LineChart& chart, GraphType type, std::span<const float> plotted, int points,
                std::uint16_t currentIntervalMa) {
    // The count is kept between 0 and the span's size so the loop never reads past the plotted
    // samples.
    points = std::clamp(points, 0, static_cast<int>(plotted.size()));
    for (int i = 0; i < points; ++i) {
        chart.SetSample(0, i, plotted[static_cast<std::size_t>(i)]);
        chart.SetSampleLabel(i, sampleLabel(type, i, currentIntervalMa));
    }
    chart.SetSampleCount(0, points);
    chart.SetSeriesMarkers(0, false);
    chart.SetSeriesLineWidth(0, 2);
}

void setUpGraph(GraphWindowState& state, const PortStatus& port, std::uint16_t currentIntervalMa) {
    const GraphType type = state.activeType.load();
    const ProfileSnapshot profile = snapshotOf(port);
    const GraphSetup setup = computeGraphSetup(type, profile, currentIntervalMa);
    // The profile is stored with the graph so that later code can compare it with the live port,
    // as the window's tick does with the requested voltage.
    state.family = profile.family;
    state.subtype = profile.subtype;
    state.requestedMv = profile.requestedMv;
    state.ratedMa = profile.ratedMa;
    state.currentLimitMa = profile.currentLimitMa;
    state.yMin = setup.yMin;
    state.yMax = setup.yMax;

    LineChart& chart = *state.chart;
    chart.SetColours(kBlack, kBlack, false);
    chart.SetBackgroundImage();
    chart.SetGrid(true, 1);
    chart.SetSeriesColour(0, kBlack);
    if (type == GraphType::VoltageVsCurrent) {
        chart.SetTitle("Voltage vs. Current");
        chart.SetXAxisTitle("Current (mA)", 0);
        // The compliance regions are drawn in mA: one sample per current interval.
        chart.SetOverlayXDivisor(std::max<int>(currentIntervalMa, 1));
    } else if (type == GraphType::RealTimeVoltage) {
        // Hidden until the real-time loop has written its own labels.
        chart.SetHideSampleLabels(true);
    }
    chart.SetYAxisTitle("Voltage");
    chart.SetXRange(0.0, setup.xMax);
    chart.SetYRange(static_cast<float>(setup.yMin), static_cast<float>(setup.yMax));
    chart.SetYDivisions(setup.yDivisions);
    chart.SetXValueLabels(false);
    chart.SetXDivisions(setup.xDivisions);
    chart.SetSeriesCount(1);

    // The arrays are emptied under samplesMutex, the same lock the test thread takes when it
    // writes them.
    std::lock_guard lock(state.samplesMutex);
    // One slot past the points is emptied as well, capped at the arrays' capacity.
    const auto emptied =
        std::min<std::size_t>(static_cast<std::size_t>(setup.points) + 1, kGraphSampleCapacity);
    std::fill_n(state.sweep.measured.begin(), emptied, kNoValue);
    std::fill_n(state.sweep.plotted.begin(), emptied, kNoValue);
    loadSeries(chart, type, state.sweep.plotted, setup.points, currentIntervalMa);
    state.statistics.refreshPending = true;
    state.contentChanged();
}

}  // namespace wattline
