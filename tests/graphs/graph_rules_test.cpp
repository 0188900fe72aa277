// SPDX-License-Identifier: GPL-3.0-or-later
// The graph window's rules that need neither a tester nor a thread: graph set-up, parameter
// checks, statistics and summary lines, the real-time trace and ripple (the sweep's rules and
// the overlays are in sweep_rules_test.cpp).
#include <gtest/gtest.h>

#include <cmath>

#include "chart/recording_canvas.h"
#include "graphs/graph_overlays.h"
#include "graphs/graph_parameters.h"
#include "graphs/graph_setup.h"
#include "graphs/realtime_trace.h"
#include "graphs/sweep_rules.h"
#include "graphs/test_statistics.h"
#include "port_profile.h"
#include "tester/tester_types.h"

using namespace wattline;
using wattline::testing::RecordingCanvas;

using wattline::testing::profile;
using wattline::testing::setPort;

// ---- Graph set-up ----

TEST(GraphSetupTest, AxesDivisionsAndPointsByTypeAndProfile) {
    // expected is brace-initialised, so its values follow GraphSetup's member order; the checks
    // below compare each field by name.
    struct Case {
        const char* name;
        GraphType type;
        ProfileSnapshot profile;
        std::uint16_t intervalMa;
        GraphSetup expected;
    };
    // X follows the interval: 3000 mA in 25 mA steps is 120 steps, giving 121 points, and 120
    // halves to 60 divisions. With 7 mA there are 428 steps (429 points), halved 214, 107, then
    // 53. In the widest case, 1020 steps halve to 31. Sweeps span ±2 V around the profile voltage
    // with 8 divisions (9 V gives 7..11), while the BC and legacy cases use 0..6 V with 12.
    const Case cases[] = {
        {"PD 9 V sweep, 25 mA steps",
         GraphType::VoltageVsCurrent,
         profile(kFamilyPd, 0, 9000, 3000, 3000),
         25,
         {3000, 7, 11, 8, 60, 121}},
        {"7 mA steps halve the divisions to 60 or less",
         GraphType::VoltageVsCurrent,
         profile(kFamilyPd, 0, 9000, 3000, 3000),
         7,
         {3000, 7, 11, 8, 53, 429}},
        {"BC sweep on 0..6 V",
         GraphType::VoltageVsCurrent,
         profile(kFamilyBatteryCharging, kSubtypeBcDcp, 5000, 1500, 1500),
         500,
         {1500, 0, 6, 12, 3, 4}},
        {"QC sweep around its voltage",
         GraphType::VoltageVsCurrent,
         profile(kFamilyQuickCharge, 2, 12000, 1500, 1500),
         100,
         {1500, 10, 14, 8, 15, 16}},
        {"widest sweep: 5100 mA in 5 mA steps",
         GraphType::VoltageVsCurrent,
         profile(kFamilyPd, 0, 20000, 5000, 5100),
         5,
         {5100, 18, 22, 8, 31, 1021}},
        {"real-time always around the requested voltage",
         GraphType::RealTimeVoltage,
         profile(kFamilyBatteryCharging, 0, 5000, 500, 500),
         25,
         {500, 3, 7, 8, 10, 1000}},
        {"step response: two empty points",
         GraphType::StepResponse,
         profile(kFamilyLegacy, 0, 5000, 500, 500),
         25,
         {75, 0, 6, 12, 15, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GraphSetup s = computeGraphSetup(c.type, c.profile, c.intervalMa);
        EXPECT_EQ(s.xMax, c.expected.xMax);
        EXPECT_EQ(s.yMin, c.expected.yMin);
        EXPECT_EQ(s.yMax, c.expected.yMax);
        EXPECT_EQ(s.yDivisions, c.expected.yDivisions);
        EXPECT_EQ(s.xDivisions, c.expected.xDivisions);
        EXPECT_EQ(s.points, c.expected.points);
        // Every setup must leave at least five spare entries in the sample buffer. The largest
        // case here is 1021 points.
        EXPECT_LE(static_cast<std::size_t>(s.points) + 5, kGraphSampleCapacity);
    }
}

TEST(GraphSetupTest, SetUpBuildsTheChartAndEmptiesTheSamples) {
    PortStatus port;
    setPort(port, profile(kFamilyPd, 0, 9000, 3000, 3000));
    GraphWindowState state;
    state.chart = std::make_unique<LineChart>();
    // Filled with 1.0 so the checks below can tell emptied entries from untouched ones.
    state.sweep.measured.fill(1.0F);
    state.sweep.plotted.fill(1.0F);

    state.activeType = GraphType::VoltageVsCurrent;
    // With a 500 mA interval on a 3000 mA limit there are 6 steps, so the chart gets 7 samples
    // labelled 0 to 3000.
    setUpGraph(state, port, 500);
    LineChart& chart = *state.chart;
    EXPECT_EQ(chart.Title(), "Voltage vs. Current");
    EXPECT_EQ(chart.SampleCount(0), 7);
    EXPECT_EQ(chart.SampleLabel(0), "0");
    EXPECT_EQ(chart.SampleLabel(6), "3000");
    EXPECT_EQ(chart.Sample(0, 3), kNoValue);
    // Entries 0 to the number of points, inclusive, are emptied; the rest keep old results.
    EXPECT_EQ(state.sweep.measured[7], kNoValue);
    // The sweep has 7 points, so entries 0..7 become kNoValue while entry 8 keeps its old 1.0.
    EXPECT_EQ(state.sweep.measured[8], 1.0F);
    EXPECT_EQ(state.yMin.load(), 7);
    EXPECT_EQ(state.yMax.load(), 11);
    EXPECT_EQ(state.snapshot().currentLimitMa, 3000);
    EXPECT_TRUE(state.statistics.refreshPending.load());

    state.chart = std::make_unique<LineChart>();
    state.activeType = GraphType::StepResponse;
    setUpGraph(state, port, 500);
    // Step response always uses two samples, whatever the interval.
    EXPECT_EQ(state.chart->SampleCount(0), 2);
    EXPECT_EQ(sampleLabel(GraphType::StepResponse, 74, 500), "7400");
}

// ---- Parameters ----

TEST(GraphParametersTest, FieldsShownForEachType) {
    // Fresh settings and state hold the defaults shown: 25 mA and 500 ms for the sweep, 0 and 1000
    // mA for the step.
    TestSettings settings;
    GraphWindowState state;
    EXPECT_FALSE(parameterFields(GraphType::RealTimeVoltage, settings, state).visible);
    const ParameterFields sweep = parameterFields(GraphType::VoltageVsCurrent, settings, state);
    EXPECT_TRUE(sweep.visible);
    EXPECT_EQ(sweep.label1, "Current Intervals (mA) each step");
    EXPECT_EQ(sweep.label2, "Time Intervals (msec) each step");
    EXPECT_EQ(sweep.value1, "25");
    EXPECT_EQ(sweep.value2, "500");
    const ParameterFields step = parameterFields(GraphType::StepResponse, settings, state);
    EXPECT_EQ(step.label1, "Initial Current (mA)");
    EXPECT_EQ(step.label2, "Final Current (mA)");
    EXPECT_EQ(step.value1, "0");
    EXPECT_EQ(step.value2, "1000");
}

TEST(GraphParametersTest, ChecksCorrectTheFieldAndKeepWhatWasAccepted) {
    struct Case {
        GraphType type;
        const char* field1;
        const char* field2;
        bool accepted;
        // Each field is nullptr where the check leaves the corresponding output empty.
        const char* corrected1;  // nullptr: left as typed
        const char* corrected2;
        const char* message;  // nullptr: none
        int storedStep;       // TestSettings after the check
        int storedTime;
        int storedInitial;  // GraphWindowState after the check
        int storedFinal;
    };
    const Case cases[] = {
        // The time interval is not looked at when the current interval is refused.
        {GraphType::VoltageVsCurrent, "4", "1", false, "5", nullptr,
         "Minimum value for Current Intervals is 5mA", 25, 500, 0, 1000},
        {GraphType::VoltageVsCurrent, "501", "900", false, "500", nullptr,
         "Maximum value for Current Intervals is 500mA", 25, 500, 0, 1000},
        // Not a whole number: refused with the text named, never read as 0, and the field goes
        // back to the value in force.
        {GraphType::VoltageVsCurrent, "steps", "900", false, "25", nullptr,
         "\"steps\" is not a whole number. Enter the current interval as a whole number from 5 "
         "to 500 mA.",
         25, 500, 0, 1000},
        {GraphType::VoltageVsCurrent, "100", "1 000", false, nullptr, "500",
         "\"1 000\" is not a whole number. Enter the time interval as a whole number from 133 "
         "to 60000 ms.",
         100, 500, 0, 1000},
        {GraphType::StepResponse, "", "1000", false, "0", nullptr,
         "\"\" is not a whole number. Enter the initial current as a whole number from 0 to "
         "3000 mA.",
         25, 500, 0, 1000},
        {GraphType::StepResponse, "200", "15OO", false, nullptr, "1000",
         "\"15OO\" is not a whole number. Enter the final current as a whole number from 0 to "
         "3000 mA.",
         25, 500, 200, 1000},
        // Too many digits for any field: the maximum, named; not the first nine digits.
        {GraphType::StepResponse, "0000000001500", "1000", true, nullptr, nullptr, nullptr, 25, 500,
         1500, 1000},
        {GraphType::StepResponse, "12345678901234", "1000", false, "3000", nullptr,
         "Maximum value for Initial Current is 3000mA", 25, 500, 0, 1000},
        {GraphType::VoltageVsCurrent, " 50 ", "70", true, nullptr, nullptr, nullptr, 50, 70, 0,
         1000},
        {GraphType::VoltageVsCurrent, "100", "120", false, nullptr, "150",
         "Maximum value for Time Intervals at 100mA steps is 150 mSec", 100, 500, 0, 1000},
        {GraphType::VoltageVsCurrent, "100", "133", true, nullptr, nullptr, nullptr, 100, 133, 0,
         1000},
        {GraphType::VoltageVsCurrent, "300", "100", false, nullptr, "450",
         "Maximum value for Time Intervals at 300mA steps is 450 mSec", 300, 500, 0, 1000},
        {GraphType::VoltageVsCurrent, "25", "60001", false, nullptr, "60000",
         "Maximum value for Time Intervals is 60000 mSec", 25, 500, 0, 1000},
        {GraphType::StepResponse, "-5", "1000", false, "0", nullptr,
         "Minimum value for Initial Current is 0mA", 25, 500, 0, 1000},
        {GraphType::StepResponse, "3500", "1000", false, "3000", nullptr,
         "Maximum value for Initial Current is 3000mA", 25, 500, 0, 1000},
        {GraphType::StepResponse, "200", "-1", false, nullptr, "0",
         "Minimum value for Final Current is 0mA", 25, 500, 200, 1000},
        {GraphType::StepResponse, "200", "3001", false, nullptr, "3000",
         "Maximum value for Final Current is 3000mA", 25, 500, 200, 1000},
        {GraphType::StepResponse, "200", "2500", true, nullptr, nullptr, nullptr, 25, 500, 200,
         2500},
        {GraphType::RealTimeVoltage, "x", "y", true, nullptr, nullptr, nullptr, 25, 500, 0, 1000},
    };
    // Each case starts from fresh settings and state, so a refused field leaves its default (25,
    // 500, 0 or 1000). A field accepted before a later one is refused stays stored: "100" with "1
    // 000" stores 100 mA and keeps 500 ms.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field1) + " / " + c.field2);
        TestSettings settings;
        GraphWindowState state;
        const ParameterCheck check =
            checkParameters(c.type, c.field1, c.field2, 3000, settings, state);
        EXPECT_EQ(check.accepted, c.accepted);
        EXPECT_EQ(check.field1,
                  c.corrected1 ? std::optional<std::string>(c.corrected1) : std::nullopt);
        EXPECT_EQ(check.field2,
                  c.corrected2 ? std::optional<std::string>(c.corrected2) : std::nullopt);
        EXPECT_EQ(check.messages,
                  c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
        EXPECT_EQ(settings.currentStepMa.load(), c.storedStep);
        EXPECT_EQ(settings.timeStepMs.load(), c.storedTime);
        EXPECT_EQ(state.stepInitialMa.load(), c.storedInitial);
        EXPECT_EQ(state.stepFinalMa.load(), c.storedFinal);
        // An accepted current interval changes the X axis: the chart is rebuilt at Run Test.
        EXPECT_EQ(state.graphTypeChanged.load(),
                  c.type == GraphType::VoltageVsCurrent && c.corrected1 == nullptr);
    }
}

// ---- Statistics and summary lines ----

TEST(GraphStatisticsTest, EveryRuleThatFiresRewritesTheSummaryInItsForm) {
    // refreshPending starts true, so the first pass writes a summary even before any extreme has
    // been recorded.
    SummaryStatistics s;
    s.reset();
    s.refreshPending = true;
    struct Pass {
        float voltage;
        std::uint16_t totalMa;
        std::optional<std::string> realTime;
    };
    // A pass returns nullopt only when nothing fires: 5.05 V lies inside 5.00..5.10 V and 100 mA
    // matches the current range.
    const Pass passes[] = {
        // Everything fires; the refresh, last, writes the usual form.
        {5.0F, 100,
         "V(Min): 5.00V   V(Max): 5.00V   Ripple: 0.00V   I Total(Min): 100mA   I Total(Max): "
         "100mA"},
        // A rising maximum writes the form that starts with "Minimum".
        {5.1F, 100,
         "Minimum: 5.00V   V(Max): 5.10V   Ripple: 0.00V   I Total(Min): 100mA   I Total(Max): "
         "100mA"},
        {5.05F, 100, std::nullopt},
        {5.05F, 150,
         "Minimum: 5.00V   V(Max): 5.10V   Ripple: 0.00V   I Total(Min): 100mA   I Total(Max): "
         "150mA"},
        {4.9F, 150,
         "V(Min): 4.90V   V(Max): 5.10V   Ripple: 0.00V   I Total(Min): 100mA   I Total(Max): "
         "150mA"},
    };
    // updateStatistics returns the rewritten summary line, or nullopt when no rule fired.
    for (const Pass& p : passes) {
        EXPECT_EQ(updateStatistics(s, p.voltage, p.totalMa, GraphType::RealTimeVoltage),
                  p.realTime);
    }
    // The sweep summary has the same extremes but no Ripple field.
    EXPECT_EQ(sweepSummary(s),
              "V(Min): 4.90V   V(Max): 5.10V   I Total(Min): 100mA   I Total(Max): 150mA");
    // For a sweep, a new maximum of 5.2 V rewrites the line in the sweep form, again without
    // Ripple.
    EXPECT_EQ(updateStatistics(s, 5.2F, 150, GraphType::VoltageVsCurrent),
              "V(Min): 4.90V   V(Max): 5.20V   I Total(Min): 100mA   I Total(Max): 150mA");
}

// ---- Real-time trace and ripple ----

TEST(RealTimeTraceTest, GapsAreFilledOneEntryPerMillisecond) {
    RealTimeTrace trace;
    trace.add(0.0F, 5.0F);
    // From 0 ms at 5.0 V to 5 ms at 5.5 V, entries at 1, 2, 3 and 4 ms rise linearly by 0.1 V per
    // millisecond.
    trace.add(5.0F, 5.5F);  // a reading every 5 ms: four entries in between
    ASSERT_EQ(trace.size(), 6U);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(trace.time(i), static_cast<float>(i));
        EXPECT_NEAR(trace.voltage(i), 5.0F + 0.1F * static_cast<float>(i), 1e-5);
    }
    // A gap shorter than a millisecond adds only the reading itself.
    trace.add(5.4F, 6.0F);  // 0.4 ms later: nothing to fill
    ASSERT_EQ(trace.size(), 7U);
    EXPECT_FLOAT_EQ(trace.time(6), 5.4F);

    // At most 1000 entries, the oldest go.
    trace.clear();
    // 1500 one-per-millisecond readings keep only the last 1000, so the oldest left is at 500 ms.
    for (int ms = 0; ms < 1500; ++ms) {
        trace.add(static_cast<float>(ms), 5.0F);
    }
    EXPECT_EQ(trace.size(), 1000U);
    EXPECT_FLOAT_EQ(trace.time(0), 500.0F);

    // A long gap leaves the newest second, evenly filled.
    trace.clear();
    trace.add(0.0F, 5.0F);
    // A 100000 ms gap is filled only over its last 1000 ms, from 99001 to 100000 ms. Voltages are
    // interpolated along the whole gap, so the entry at 99001 ms is 5.0 + 99001/100000 V.
    trace.add(100000.0F, 6.0F);
    ASSERT_EQ(trace.size(), 1000U);
    EXPECT_FLOAT_EQ(trace.time(999), 100000.0F);
    EXPECT_FLOAT_EQ(trace.voltage(999), 6.0F);
    EXPECT_FLOAT_EQ(trace.time(0), 99001.0F);
    EXPECT_NEAR(trace.voltage(0), 5.0F + 99001.0F / 100000.0F, 1e-4);
}

TEST(RippleWindowTest, ConstantVoltageHasNoRippleAndASpikeStaysForAThousandPasses) {
    // Ripple is the spread of the last 1000 values. A constant 5.0 V gives 0, and a 5.5 V spike
    // gives 5.5 - 5.0 = 0.5.
    RippleWindow ripple;
    for (int i = 0; i < 1500; ++i) {
        EXPECT_EQ(ripple.add(5.0F), 0.0F);
    }
    EXPECT_FLOAT_EQ(ripple.add(5.5F), 0.5F);
    // The spike plus 999 more values fill the 1000-value window, so the ripple stays 0.5
    // throughout.
    for (int pass = 1; pass < 1000; ++pass) {
        ASSERT_FLOAT_EQ(ripple.add(5.0F), 0.5F) << pass;
    }
    // The next value pushes the spike out and the ripple returns to 0, while the window stays at
    // 1000 values.
    EXPECT_EQ(ripple.add(5.0F), 0.0F);
    EXPECT_EQ(ripple.size(), 1000U);
}
