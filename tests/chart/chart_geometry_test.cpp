// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "chart/chart_geometry.h"

namespace wattline {
namespace {

// One table row: the range and division count given to computeYScale, and the divisions, step,
// format and tick labels it must produce; every row lists expectedDivisions + 1 labels, both ends
// included.
struct YScaleCase {
    const char* name;
    float yMin;
    float yMax;
    int divisions;
    int expectedDivisions;
    double expectedStep;
    YLabelFormat expectedFormat;
    std::vector<std::string> expectedLabels;
};

// gtest prints a parameter through PrintTo in failure messages, so a failing row is shown by its
// name rather than as raw bytes.
void PrintTo(const YScaleCase& c, std::ostream* out) {
    *out << c.name;
}

// Labels are taken at yMin + i * valueStep for i from 0 to divisions inclusive. For -5 with a step
// of 3 that gives -5, -2, 1, 4, 7, 10.
std::vector<std::string> tickLabels(const YScale& scale, double yMin) {
    std::vector<std::string> labels;
    for (int i = 0; i <= scale.divisions; ++i) {
        labels.push_back(formatYValue(yMin + i * scale.valueStep, scale.labelFormat));
    }
    return labels;
}

// A function-local static, so the table is built once on first call and the returned reference
// stays valid for ValuesIn.
const std::vector<YScaleCase>& yScaleCases() {
    // The rows pin how requested divisions become actual ones: 6 V in 12 keeps 12 steps of 0.5, 25
    // in 12 becomes 5 steps of 5, 15 (from -5 to 10) in 12 becomes 5 steps of 3, 17 becomes a
    // single step, and 12.5 becomes 2 steps of 6 over the whole part only.
    static const std::vector<YScaleCase> cases = {
        {"HalfVoltSteps",
         0.0f,
         6.0f,
         12,
         12,
         0.5,
         YLabelFormat::OneDecimal,
         {"0.0", "0.5", "1.0", "1.5", "2.0", "2.5", "3.0", "3.5", "4.0", "4.5", "5.0", "5.5",
          "6.0"}},
        {"WholeStepsOfFive",
         0.0f,
         25.0f,
         12,
         5,
         5.0,
         YLabelFormat::Whole,
         {"0", "5", "10", "15", "20", "25"}},
        {"ThreeToSevenVolts",
         3.0f,
         7.0f,
         8,
         8,
         0.5,
         YLabelFormat::OneDecimal,
         {"3.0", "3.5", "4.0", "4.5", "5.0", "5.5", "6.0", "6.5", "7.0"}},
        {"NegativeMinimumMaximumTen",
         -5.0f,
         10.0f,
         12,
         5,
         3.0,
         YLabelFormat::OneDecimal,
         {"-5.0", "-2.0", "1.0", "4.0", "7.0", "10.0"}},
        {"RangeBelowOne",
         0.0f,
         0.5f,
         5,
         5,
         0.1,
         YLabelFormat::TwoDecimals,
         {"0.00", "0.10", "0.20", "0.30", "0.40", "0.50"}},
        {"PrimeRangeOneDivision", 0.0f, 17.0f, 12, 1, 17.0, YLabelFormat::Whole, {"0", "17"}},
        // Only the whole part of the range is divided.
        {"FractionalRangeWholePart",
         0.0f,
         12.5f,
         12,
         2,
         6.0,
         YLabelFormat::Whole,
         {"0", "6", "12"}},
        {"DivisionsBelowOneCountAsOne",
         0.0f,
         0.5f,
         0,
         1,
         0.5,
         YLabelFormat::TwoDecimals,
         {"0.00", "0.50"}},
    };
    return cases;
}

// An empty fixture is needed because TEST_P and INSTANTIATE_TEST_SUITE_P work on a TestWithParam
// class.
class YScaleTest : public ::testing::TestWithParam<YScaleCase> {};

// The step is compared with a tolerance because it is a double derived from float inputs such as
// 0.1. The labels come from the case's own yMin, so formatting is tested at the exact tick values.
TEST_P(YScaleTest, DivisionsStepAndLabels) {
    const YScaleCase& c = GetParam();
    const YScale scale = computeYScale(c.yMin, c.yMax, c.divisions);
    EXPECT_EQ(scale.divisions, c.expectedDivisions);
    EXPECT_NEAR(scale.valueStep, c.expectedStep, 1e-9);
    EXPECT_EQ(scale.labelFormat, c.expectedFormat);
    EXPECT_EQ(tickLabels(scale, c.yMin), c.expectedLabels);
}

// The generator names each instance after its row, so names must stay unique and made of letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Cases, YScaleTest, ::testing::ValuesIn(yScaleCases()),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Whole truncates toward zero: 12.9 gives "12", and -3.7 gives "-3", not the "-4" that flooring
// would give.
TEST(YLabelFormatTest, WholeNumbersAreTruncatedAndHeldInRange) {
    EXPECT_EQ(formatYValue(12.9, YLabelFormat::Whole), "12");
    EXPECT_EQ(formatYValue(-3.7, YLabelFormat::Whole), "-3");
    // Far beyond any integer: no undefined conversion, a clamped figure.
    EXPECT_EQ(formatYValue(1e30, YLabelFormat::Whole), "9000000000000000000");
    // Only the first three characters are compared. A float-sized value in OneDecimal must start
    // "300", so it is written out in digits, not clamped like the Whole case above and not in
    // exponent form.
    EXPECT_EQ(formatYValue(3.0e38, YLabelFormat::OneDecimal).substr(0, 3), "300");
}

// The braces list the plot bottom, the pixels per division, the scale and yMin. Here each division
// of 5 spans 70 pixels: 5 maps to 400 - 70 = 330, and 25 maps to 400 - 5 * 70 = 50.
TEST(YMappingTest, LinesBandsAndTicksShareOneMapping) {
    const YScale scale = computeYScale(0.0, 25.0, 12);  // 5 divisions of 5
    const YMapping mapping{400, 70, scale, 0.0};
    EXPECT_EQ(mapping.y(0.0), 400);
    EXPECT_EQ(mapping.y(5.0), 330);
    EXPECT_EQ(mapping.y(25.0), 50);
    // Values between ticks map proportionally: 12.5 is 2.5 divisions, 175 pixels, so it lands at
    // 400 - 175 = 225.
    EXPECT_EQ(mapping.y(12.5), 225);
    // Values far off the scale stay representable pixels.
    EXPECT_EQ(mapping.y(1e30), 400 - 1000000);
}

TEST(SampleXMappingTest, EnoughRoomFillsThePlotWidthExactly) {
    // W = 500, g = 2, n = 10: R = 22, p = 47.8; the sample after the last lands on the right.
    const SampleXMapping mapping = computeSampleXMapping(40, 500, 2, 10);
    EXPECT_FLOAT_EQ(mapping.pixelsPerSample, 47.8f);
    // The first sample sits one gap in: left 40 + spacing 2 = 42.
    EXPECT_EQ(mapping.x(0), 42);
    // 42 + 47 + 2 is x(0), plus 47.8 rounded down, plus one more gap.
    EXPECT_EQ(mapping.x(1), 42 + 47 + 2);
    // The position after the last sample is 40 + 500 = 540, the plot's right edge.
    EXPECT_EQ(mapping.x(10), 540);
    // With room to spare every sample gets its own strictly increasing column.
    for (int i = 1; i <= 10; ++i) {
        EXPECT_GT(mapping.x(i), mapping.x(i - 1));
    }
}

TEST(SampleXMappingTest, CrowdedSamplesShrinkTheSpacingToo) {
    // W = 500, g = 2, n = 1000: R is capped at 500 * 2 / 3 + 2 = 335, p = 0.165.
    const SampleXMapping mapping = computeSampleXMapping(0, 500, 2, 1000);
    EXPECT_FLOAT_EQ(mapping.pixelsPerSample, 0.165f);
    // 2 + 16 + 33 is the first gap, plus 100 * 0.165 = 16.5 rounded down, plus 33. That 33 matches
    // 100 of the 333 spacing pixels beyond the first gap shared over 1000 samples.
    EXPECT_EQ(mapping.x(100), 2 + 16 + 33);
    // The last sample stays inside the 500-pixel plot but close to its right edge.
    EXPECT_LT(mapping.x(999), 500);
    EXPECT_GT(mapping.x(999), 490);
}

// No samples, a width of 3, and a negative width all fall back to 1.0 pixel per sample instead of
// dividing by zero or going negative.
TEST(SampleXMappingTest, NoSamplesOrNoRoomGiveOnePixelPerSample) {
    EXPECT_FLOAT_EQ(computeSampleXMapping(0, 500, 2, 0).pixelsPerSample, 1.0f);
    EXPECT_FLOAT_EQ(computeSampleXMapping(0, 3, 2, 10).pixelsPerSample, 1.0f);
    EXPECT_FLOAT_EQ(computeSampleXMapping(0, -50, 2, 10).pixelsPerSample, 1.0f);
}

// The walker must reproduce mapping.x exactly, one call per sample in order. The cases include
// crowding, zero spacing, the 1.0 fallback at width 3 and 131072 samples, where accumulated
// rounding would show.
TEST(SampleXMappingTest, WalkerYieldsTheMappingSampleBySample) {
    struct Case {
        int plotWidth;
        int spacing;
        int samples;
    };
    for (const Case c : {Case{500, 2, 1000}, Case{500, 2, 10}, Case{1377, 2, 131072},
                         Case{577, 0, 20}, Case{3, 2, 10}, Case{900, 4, 333}}) {
        // Left is 17, not 0, so the walker must carry the plot's offset as well.
        const SampleXMapping mapping = computeSampleXMapping(17, c.plotWidth, c.spacing, c.samples);
        SampleXWalker walker(mapping);
        // The loop runs to samples inclusive, so the position after the last sample must match
        // too.
        for (int i = 0; i <= c.samples; ++i) {
            ASSERT_EQ(walker.next(), mapping.x(i))
                << "sample " << i << " of " << c.samples << " on " << c.plotWidth;
        }
    }
}

// The rows fix the edges: zero or negative divisions give one step over all samples, more
// divisions than samples give a step of 1, and 16 samples in 10 divisions round down to 1.
TEST(LabelStepTest, Table) {
    struct Case {
        int samples;
        int divisions;
        int step;
    };
    for (const Case c : {Case{10, 10, 1}, Case{15, 1, 1}, Case{1000, 10, 100}, Case{16, 10, 1},
                         Case{20, 100, 1}, Case{1000, 0, 1000}, Case{1000, -4, 1000}}) {
        EXPECT_EQ(labelStep(c.samples, c.divisions), c.step)
            << c.samples << " samples, " << c.divisions << " divisions";
    }
}

// Adapts a vector to binSeries, which reads each sample through the index callback and writes the
// points into the vector passed last.
std::vector<LinePoint> bin(const std::vector<float>& samples, const SampleXMapping& mapping) {
    std::vector<LinePoint> points;
    binSeries(
        static_cast<int>(samples.size()), mapping,
        [&](int i) { return samples[static_cast<std::size_t>(i)]; }, points);
    return points;
}

// Zero spacing gives 0.5 pixels per sample, so samples 2k and 2k+1 share column k, and their
// average is 2k + 0.5. Only the first point starts a run, because no column is empty.
TEST(BinSeriesTest, WithoutSpacingThousandSamplesOnFiveHundredPixelsAveragePairs) {
    const SampleXMapping mapping = computeSampleXMapping(0, 500, 0, 1000);
    ASSERT_FLOAT_EQ(mapping.pixelsPerSample, 0.5f);
    std::vector<float> samples(1000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(i);
    }
    const std::vector<LinePoint> points = bin(samples, mapping);
    ASSERT_EQ(points.size(), 500u);
    for (std::size_t k = 0; k < points.size(); ++k) {
        EXPECT_EQ(points[k].x, static_cast<int>(k));
        EXPECT_DOUBLE_EQ(points[k].value, 2.0 * static_cast<double>(k) + 0.5);
        EXPECT_EQ(points[k].startsRun, k == 0);
    }
}

// Samples cycle 0..6 so that columns average to different values. The expected average of each
// column is rebuilt from mapping.x alone, so binning must group samples exactly as the mapping
// places them.
TEST(BinSeriesTest, WithSpacingEverySampleSharesItsColumnAndIsAveragedThere) {
    // The chart's own spacing of 2: 1000 samples on 500 pixels land 3 or 4 to a column.
    const SampleXMapping mapping = computeSampleXMapping(0, 500, 2, 1000);
    std::vector<float> samples(1000);
    std::map<int, std::vector<double>> columns;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(i % 7);
        columns[mapping.x(static_cast<int>(i))].push_back(samples[i]);
    }
    const std::vector<LinePoint> points = bin(samples, mapping);
    ASSERT_EQ(points.size(), columns.size());
    EXPECT_LE(points.size(), 500u);
    for (const LinePoint& point : points) {
        const std::vector<double>& values = columns.at(point.x);
        // With 1000 samples on 500 pixels, no column holds a single sample.
        EXPECT_GE(values.size(), 2u);
        double sum = 0.0;
        for (const double v : values) {
            sum += v;
        }
        EXPECT_NEAR(point.value, sum / static_cast<double>(values.size()), 1e-12);
    }
}

// Five samples with room get one column each. The kNoValue at index 2 yields no point, and sample
// 3 starts a new run at its own mapping.x(3); it is not pulled left into the gap.
TEST(BinSeriesTest, NoValueSampleLeavesAGapAndTheNextPointsKeepTheirColumns) {
    const SampleXMapping mapping = computeSampleXMapping(0, 500, 2, 5);
    const std::vector<LinePoint> points = bin({1.0f, 2.0f, kNoValue, 4.0f, 5.0f}, mapping);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[0], (LinePoint{mapping.x(0), 1.0, true}));
    EXPECT_EQ(points[1], (LinePoint{mapping.x(1), 2.0, false}));
    EXPECT_EQ(points[2], (LinePoint{mapping.x(3), 4.0, true}));
    EXPECT_EQ(points[3], (LinePoint{mapping.x(4), 5.0, false}));
}

// Width 3 with no spacing and 6 samples gives 0.5 pixels per sample. Column 0 averages only the
// 1.0. Column 1 holds kNoValue and NaN and gets no point. Column 2 averages 3 and 5 into 4 and
// starts a new run after the empty column.
TEST(BinSeriesTest, EmptySamplesAreLeftOutOfAveragesAndEmptyColumnsBreakTheLine) {
    const SampleXMapping pairs = computeSampleXMapping(0, 3, 0, 6);  // two samples a column
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<LinePoint> points = bin({1.0f, kNoValue, kNoValue, nan, 3.0f, 5.0f}, pairs);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], (LinePoint{0, 1.0, true}));
    EXPECT_EQ(points[1], (LinePoint{2, 4.0, true}));
}

// Both an all-kNoValue series and a zero-length one must yield nothing, rather than a point at
// column 0.
TEST(BinSeriesTest, AllEmptyOrNoSamplesGiveNoPoints) {
    const SampleXMapping mapping = computeSampleXMapping(0, 100, 2, 3);
    EXPECT_TRUE(bin({kNoValue, kNoValue, kNoValue}, mapping).empty());
    EXPECT_TRUE(bin({}, mapping).empty());
}

}  // namespace
}  // namespace wattline
