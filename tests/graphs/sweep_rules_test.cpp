// SPDX-License-Identifier: GPL-3.0-or-later
// The sweep's rules that need neither a tester nor a thread: per-step limits, the one verdict
// rule, the sweep CSV, and the overlays drawn over the graphs.
#include <gtest/gtest.h>

#include <algorithm>

#include "chart/recording_canvas.h"
#include "graphs/graph_overlays.h"
#include "graphs/sweep_rules.h"
#include "port_profile.h"
#include "tester/tester_types.h"

using namespace wattline;
using wattline::testing::RecordingCanvas;

using wattline::testing::profile;
using wattline::testing::setPort;

// ---- Per-step limits, verdicts and the CSV ----

TEST(SweepRulesTest, PerStepLimitsFollowTheProfileWindow) {
    struct Case {
        const char* name;
        ProfileSnapshot profile;
        std::uint16_t internalLoadMa;
        bool estimate;
        std::uint16_t stepMa;
        std::size_t steps;
        float lowerAtLast;  // the last step's limits
        float upperAtLast;
    };
    const Case cases[] = {
        {"PD 5 V: 5.5 V on top, the cable allowance below", profile(kFamilyPd, 0, 5000, 3000, 3000),
         0, false, 500, 7, 4.0F, 5.5F},
        {"PD 9 V", profile(kFamilyPd, 0, 9000, 3000, 3000), 0, false, 500, 7, 7.8F, 9.45F},
        {"PD 20 V at 5 A: D is 5000", profile(kFamilyPd, 0, 20000, 5000, 5000), 0, false, 1000, 6,
         18.25F, 21.0F},
        {"PD with the upstream estimate: no allowance", profile(kFamilyPd, 0, 9000, 3000, 3000), 0,
         true, 500, 7, 8.55F, 9.45F},
        {"USB-C", profile(kFamilyUsbC, 1, 5000, 3000, 3000), 0, false, 1000, 4, 4.0F, 5.5F},
        {"QC 9 V: the 5 V drop allowance", profile(kFamilyQuickCharge, 2, 9000, 2000, 2000), 0,
         false, 1000, 3, 8.55F - 1.668F, 9.45F},
        {"Apple", profile(kFamilyAppleSamsung, 3, 5000, 2400, 2400), 0, false, 1200, 3,
         4.75F - 2.0016F, 5.5F},
        {"BC-SDP", profile(kFamilyBatteryCharging, 0, 5000, 500, 500), 0, false, 500, 2,
         4.75F - 0.417F, 5.5F},
        // BC-DCP at each step's own load, whatever the load when the sweep starts.
        {"BC-DCP from 500 mA: 2.0 V", profile(kFamilyBatteryCharging, 2, 5000, 1500, 1500), 0,
         false, 500, 4, 2.0F, 5.5F},
        {"BC-DCP below 500 mA: the drop allowance",
         profile(kFamilyBatteryCharging, 2, 5000, 450, 450), 600, false, 150, 4, 4.75F - 0.3753F,
         5.5F},
        {"LEGACY", profile(kFamilyLegacy, 0, 5000, 500, 500), 0, false, 100, 6, 4.75F - 0.417F,
         5.5F},
        {"a limit off the step grid ends below it", profile(kFamilyPd, 0, 5000, 3000, 3000), 0,
         false, 7, 429, 4.75F - 2996.0F / 3000.0F * 0.75F, 5.5F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortStatus port;
        setPort(port, c.profile, c.internalLoadMa);
        const StepLimits limits =
            buildStepLimits(port, c.estimate, c.stepMa, c.profile.currentLimitMa);
        ASSERT_EQ(limits.lower.size(), c.steps);
        ASSERT_EQ(limits.upper.size(), c.steps);
        EXPECT_NEAR(limits.lower.back(), c.lowerAtLast, 1e-4);
        EXPECT_NEAR(limits.upper.back(), c.upperAtLast, 1e-4);
    }

    // A family without a voltage window has no limits: every step fails.
    PortStatus port;
    setPort(port, profile(7, 0, 5000, 3000, 3000));
    EXPECT_TRUE(buildStepLimits(port, false, 500, 3000).lower.empty());
    setPort(port, profile(kFamilyBatteryCharging, 5, 5000, 1500, 1500));
    EXPECT_TRUE(buildStepLimits(port, false, 500, 1500).lower.empty());
}

// One rule for every verdict: a reading on a limit is inside, compared in whole millivolts; the
// measured total current may fall short of the load by max(50 mA, 5 %).
TEST(SweepRulesTest, StepVerdictsTakeTheLimitsAsEdgesAndCheckTheCurrent) {
    const std::optional<StepLimitPair> limits = StepLimitPair{4.0F, 5.5F};
    struct Case {
        float voltage;
        int setMa;
        int measuredMa;
        bool pass;
        const char* reason;
    };
    const Case cases[] = {
        {5.0F, 1000, 1000, true, ""},
        {4.0F, 0, 0, true, ""},     // on the lower limit
        {5.5F, 0, 0, true, ""},     // on the upper limit
        {3.9996F, 0, 0, true, ""},  // 4.000 V as shown
        {3.999F, 0, 0, false, "under voltage: 3.999 V below 4.000 V"},
        {5.501F, 0, 0, false, "over voltage: 5.501 V above 5.500 V"},
        {4.81F, 3000, 2850, true, ""},  // 150 mA short: 5 % of 3000 mA
        {4.81F, 3000, 1496, false, "current not reached: 1496 mA of 3000 mA"},
        {4.81F, 3000, 2849, false, "current not reached: 2849 mA of 3000 mA"},
        {5.0F, 500, 450, true, ""},  // 50 mA short: the least allowed
        {5.0F, 500, 449, false, "current not reached: 449 mA of 500 mA"},
        {5.0F, 3000, 3300, true, ""},  // more than set is no shortfall
        {5.0F, 3000, -1, true, ""},    // not read: the voltage alone
        {3.5F, 2000, 1000, false,
         "under voltage: 3.500 V below 4.000 V; current not reached: 1000 mA of 2000 mA"},
    };
    for (const Case& c : cases) {
        const StepVerdict verdict = judgeStep(c.voltage, limits, c.setMa, c.measuredMa);
        EXPECT_EQ(verdict.pass, c.pass) << c.voltage << " V, " << c.measuredMa << " mA";
        EXPECT_EQ(verdict.reason, c.reason);
    }
    EXPECT_EQ(judgeStep(5.0F, std::nullopt, 0, 0).reason, "no voltage limits for this profile");

    // The log line comes from the same verdict: on a limit it is the plain reading, a current
    // not reached is an error that says why.
    struct Line {
        float voltage;
        std::uint16_t setMa;
        int measuredMa;
        const char* text;
        LogType type;
    };
    const Line lines[] = {
        {3.95F, 2500, 2500, "Under Voltage, V=3.950V, I=2500mA, P=9.88W", LogType::Error},
        {5.6F, 500, 500, "Over Voltage,V=5.600V, I=500mA, P=2.80W", LogType::Error},
        {5.0F, 1000, 1000, "V=5.00V, I=1000mA, P=5.00W", LogType::Diagnostics},
        {4.0F, 0, 0, "V=4.00V, I=0mA, P=0.00W", LogType::Diagnostics},
        {5.5F, 0, 0, "V=5.50V, I=0mA, P=0.00W", LogType::Diagnostics},
        {4.81F, 3000, 1496, "V=4.81V, I=3000mA, P=14.43W, current not reached: 1496 mA of 3000 mA",
         LogType::Error},
    };
    for (const Line& c : lines) {
        const StepVerdict verdict = judgeStep(c.voltage, limits, c.setMa, c.measuredMa);
        const LoggedLine line = stepVerdictLine(verdict, true, c.voltage, c.setMa);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.type, c.type) << c.text;
    }
    const LoggedLine none =
        stepVerdictLine(judgeStep(5.0F, std::nullopt, 1000, 1000), false, 5.0F, 1000);
    EXPECT_EQ(none.text, "No voltage limits, V=5.000V, I=1000mA, P=5.00W");
    EXPECT_EQ(none.type, LogType::Error);
    EXPECT_EQ(noLimitsLine(kFamilyBatteryCharging, 5),
              "Voltage vs. Current Test: no voltage limits are defined for the UNKNOWN profile, "
              "so every step is marked FAIL");

    // The sweep's own steps: limits and measured current by position; beyond the lists fails.
    SweepSamples sweep;
    sweep.stepMa = 1000;
    sweep.lower = {4.0F, 4.0F, 4.0F};
    sweep.upper = {5.5F, 5.5F, 5.5F};
    sweep.measured[0] = 4.0F;
    sweep.measured[1] = 5.5F;
    sweep.measured[2] = 5.0F;
    sweep.measuredMa[2] = 1496;
    sweep.measured[3] = 5.0F;
    EXPECT_TRUE(stepPasses(sweep, 0));
    EXPECT_TRUE(stepPasses(sweep, 1));
    EXPECT_EQ(stepVerdict(sweep, 2).reason, "current not reached: 1496 mA of 2000 mA");
    EXPECT_FALSE(stepPasses(sweep, 3));
}

TEST(SweepRulesTest, CsvStopsAtTheFirstStepNotMeasured) {
    SweepSamples sweep;
    sweep.stepMa = 1000;
    sweep.currentLimitMa = 3000;
    sweep.lower = {4.75F, 4.5F, 4.25F, 4.0F};
    sweep.upper = {5.5F, 5.5F, 5.5F, 5.5F};
    sweep.measured[0] = 5.1F;
    sweep.measured[1] = 5.0F;
    sweep.measured[2] = 4.25F;  // on the limit: inside
    sweep.measuredMa[1] = 400;  // far short of its 1000 mA
    EXPECT_EQ(sweepCsv(sweep),
              "Voltage (V), Current (mA), Power (W), Compliance (PASS/FAIL) \r\n"
              "5.10,0,0.00,PASS\r\n"
              "5.00,1000,5.00,FAIL\r\n"
              "4.25,2000,8.50,PASS\r\n");
    // A stale entry beyond the sweep's own steps is never exported.
    sweep.measured[3] = 3.0F;
    sweep.measured[4] = 4.9F;
    const std::string csv = sweepCsv(sweep);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5);
}

// ---- Overlays ----

TEST(GraphOverlaysTest, ComplianceRegionsByProfileFamily) {
    const Rgb red = kOutOfSpecColour;
    const Rgb green = kRequiredColour;
    const Rgb grey = kShutDownColour;
    using Shapes = std::vector<OverlayShape>;
    struct Case {
        const char* name;
        ProfileSnapshot profile;
        bool estimate;
        float yBottom;
        float yTop;
        Shapes expected;
    };
    const Case cases[] = {
        {"PD 9 V, 3 A",
         profile(kFamilyPd, 0, 9000, 3000, 3000),
         false,
         7.0F,
         11.0F,
         {{true, {0, 3000}, {9.45F, 11.0F}, red},
          {false, {0, 3000, 3000, 0}, {9.45F, 9.45F, 7.8F, 8.55F}, green},
          {false, {0, 3000, 3000, 0}, {8.55F, 7.8F, 7.0F, 7.0F}, red},
          {true, {3000, 3000}, {7.0F, 9.45F}, grey}}},
        // A limit above 3 A takes the 5000 mA cable allowance, as the step limits do.
        {"PD 5 V allowed 20 % over: 5.5 V on top, a shut-down region past the rating",
         profile(kFamilyPd, 0, 5000, 3000, 3600),
         false,
         3.0F,
         7.0F,
         {{true, {0, 3600}, {5.5F, 7.0F}, red},
          {false, {0, 3600, 3600, 0}, {5.5F, 5.5F, 4.75F - 0.54F, 4.75F}, green},
          {false, {0, 3000, 3000, 0}, {4.75F, 4.75F - 0.45F, 3.0F, 3.0F}, red},
          {true, {3000, 3600}, {3.0F, 5.5F}, grey}}},
        {"the required range meets the axis bottom at 3000 mA",
         profile(kFamilyPd, 0, 5000, 3000, 3000),
         false,
         4.5F,
         7.0F,
         {{true, {0, 3000}, {5.5F, 7.0F}, red},
          {false, {0, 3000, 3000, 3000, 0}, {5.5F, 5.5F, 4.5F, 4.5F, 4.75F}, green},
          {false, {0, 3000, 3000, 0}, {4.75F, 4.0F, 4.5F, 4.5F}, red},
          {true, {3000, 3000}, {4.5F, 5.5F}, grey}}},
        {"QC 12 V with the 5 V allowance",
         profile(kFamilyQuickCharge, 2, 12000, 1500, 1500),
         false,
         10.0F,
         14.0F,
         {{true, {0, 1500}, {12.6F, 14.0F}, red},
          {false, {0, 1500, 1500, 0}, {12.6F, 12.6F, 11.4F - 1.251F, 11.4F}, green},
          {false, {0, 1500, 1500, 0}, {11.4F, 11.4F - 1.251F, 10.0F, 10.0F}, red},
          {true, {1500, 1500}, {10.0F, 12.6F}, grey}}},
        {"BC-SDP with the upstream estimate: a plain 4.75..5.5 V band",
         profile(kFamilyBatteryCharging, 0, 5000, 500, 500),
         true,
         0.0F,
         6.0F,
         {{true, {0, 500}, {5.5F, 6.0F}, red},
          {false, {0, 500, 500, 0}, {5.5F, 5.5F, 4.75F, 4.75F}, green},
          {false, {0, 500, 500, 0}, {4.75F, 4.75F, 0.0F, 0.0F}, red}}},
        {"BC-DCP",
         profile(kFamilyBatteryCharging, 2, 5000, 1500, 1500),
         false,
         0.0F,
         6.0F,
         {{true, {0, 1500}, {5.5F, 6.0F}, red},
          {false, {0, 1500, 1500, 500, 500, 0}, {5.5F, 5.5F, 2.0F, 2.0F, 4.333F, 4.75F}, green},
          {false, {0, 500, 500, 0}, {4.75F, 4.333F, 0.0F, 0.0F}, red},
          {true, {500, 1500}, {0.0F, 2.0F}, grey}}},
        {"LEGACY: no regions", profile(kFamilyLegacy, 0, 5000, 500, 500), false, 0.0F, 6.0F, {}},
        {"no voltage window: no regions", profile(9, 0, 5000, 500, 500), false, 0.0F, 6.0F, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Shapes shapes = complianceRegions(c.profile, c.estimate, c.yBottom, c.yTop);
        ASSERT_EQ(shapes.size(), c.expected.size());
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            EXPECT_EQ(shapes[i].rectangle, c.expected[i].rectangle) << i;
            EXPECT_EQ(shapes[i].xs, c.expected[i].xs) << i;
            EXPECT_EQ(shapes[i].colour, c.expected[i].colour) << i;
            ASSERT_EQ(shapes[i].ys.size(), c.expected[i].ys.size()) << i;
            for (std::size_t j = 0; j < shapes[i].ys.size(); ++j) {
                EXPECT_NEAR(shapes[i].ys[j], c.expected[i].ys[j], 1e-4) << i << "," << j;
            }
        }
    }
}

// The green region's lower edge at the current limit is the last step's lower limit, whatever
// the rating and the limit (a limit above 3 A once drew the region with the rating's allowance
// and judged the steps with the limit's).
TEST(GraphOverlaysTest, RequiredRangeEndsOnTheLastStepsLowerLimit) {
    const ProfileSnapshot profiles[] = {profile(kFamilyPd, 0, 5000, 3000, 3600),
                                        profile(kFamilyPd, 0, 20000, 5000, 5000),
                                        profile(kFamilyPd, 0, 9000, 3000, 3000),
                                        profile(kFamilyUsbC, 1, 5000, 3000, 3600),
                                        profile(kFamilyQuickCharge, 2, 9000, 2000, 2400),
                                        profile(kFamilyAppleSamsung, 3, 5000, 2400, 2880)};
    for (const ProfileSnapshot& p : profiles) {
        for (const bool estimate : {false, true}) {
            SCOPED_TRACE(::testing::Message() << p.family << " " << p.requestedMv << " mV, limit "
                                              << p.currentLimitMa << " mA, estimate " << estimate);
            PortStatus port;
            setPort(port, p);
            const StepLimits limits = buildStepLimits(port, estimate, 10, p.currentLimitMa);
            ASSERT_FALSE(limits.lower.empty());
            const auto shapes = complianceRegions(p, estimate, 0.0F, 25.0F);
            ASSERT_GE(shapes.size(), 2U);
            const OverlayShape& green = shapes[1];
            ASSERT_EQ(green.colour, kRequiredColour);
            ASSERT_EQ(green.xs[2], p.currentLimitMa);
            EXPECT_EQ(green.ys[2], limits.lower.back());
        }
    }
}

TEST(GraphOverlaysTest, SweepLegendIsDrawnWhateverTheFamily) {
    LineChart chart;
    chart.SetSize(800, 400);
    chart.SetYRange(0.0F, 6.0F);
    chart.SetSeriesCount(1);
    chart.SetSampleCount(0, 11);
    chart.SetOverlayXDivisor(50);
    RecordingCanvas canvas;
    chart.Draw(canvas, 5, 5);
    canvas.clear();
    drawSweepOverlay(chart, canvas, profile(kFamilyLegacy, 0, 5000, 500, 500), false, 0.0F, 6.0F);
    EXPECT_TRUE(canvas.polygons.empty());
    ASSERT_EQ(canvas.texts.size(), 3U);
    ASSERT_EQ(canvas.fills.size(), 3U);
    EXPECT_EQ(canvas.texts[0].text, "Required Operating Range");
    EXPECT_EQ(canvas.texts[1].text, "Out of Spec");
    EXPECT_EQ(canvas.texts[2].text, "Permissible shut down region");
    EXPECT_EQ(canvas.fills[0].rect, (ChartRect{20, 402, 50, 422}));
    EXPECT_EQ(canvas.texts[0].origin, (ChartPoint{55, 407}));
    EXPECT_EQ(canvas.fills[2].colour, (Rgba{kShutDownColour, 64}));
    // Each text sits 35 pixels right of its square, and a square never covers the text before
    // it: with this canvas's wide letters the squares move right of 175 and 275.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(canvas.texts[i].origin.x, canvas.fills[i].rect.left + 35) << i;
        if (i > 0) {
            const int previousEnd =
                canvas.texts[i - 1].origin.x + RecordingCanvas::textWidth(canvas.texts[i - 1].text);
            EXPECT_GT(canvas.fills[i].rect.left, previousEnd) << i;
        }
    }
    EXPECT_GE(canvas.fills[1].rect.left, 175);
    EXPECT_GE(canvas.fills[2].rect.left, 275);

    canvas.clear();
    drawSweepOverlay(chart, canvas, profile(kFamilyPd, 0, 5000, 500, 500), false, 0.0F, 6.0F);
    EXPECT_EQ(canvas.polygons.size(), 2U);  // required range, out of spec below
    // Out of spec above and the legend; the shut-down region is empty at the rated current.
    EXPECT_EQ(canvas.fills.size(), 1U + 3U);
}

TEST(GraphOverlaysTest, AcceptableRangeIsTheWindowCutToTheAxis) {
    struct Case {
        std::optional<VoltageWindow> window;
        std::optional<std::pair<float, float>> expected;
    };
    const Case cases[] = {
        {VoltageWindow{5.5F, 4.0F}, std::pair{4.0F, 5.5F}},
        {VoltageWindow{9.45F, 8.0F}, std::pair{8.0F, 9.0F}},
        {VoltageWindow{5.5F, 2.0F}, std::pair{3.0F, 5.5F}},
        {VoltageWindow{15.75F, 13.5F}, std::nullopt},  // above the whole axis
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto range = acceptableRange(c.window, 3.0F, 9.0F);
        ASSERT_EQ(range.has_value(), c.expected.has_value());
        if (range) {
            EXPECT_FLOAT_EQ(range->low, c.expected->first);
            EXPECT_FLOAT_EQ(range->high, c.expected->second);
        }
    }
}
