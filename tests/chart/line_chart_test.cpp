// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "chart/line_chart.h"
#include "recording_canvas.h"

namespace wattline {
namespace {

// Each case runs one setter on a fresh default chart: call returns the setter's code, expectedCode
// is the code the test wants, and stateHolds checks what the chart holds afterwards. Cases that
// only check the code use a check that always passes.
struct SetterCase {
    const char* name;
    std::function<int(LineChart&)> call;
    int expectedCode;
    std::function<bool(const LineChart&)> stateHolds;
};

// Codes differ by setter: a third series gives 2 from SetSampleCount and SetSample but 1 from
// SetSeriesRange and SetSeriesColour. Counts are clamped into 0..131072 with code 1, so 200000
// stores 131072 and -5 stores 0. Sample indexes run 0..131071. A rejected SetSize keeps the
// default 400 by 350.
TEST(LineChartSetterTest, ErrorCodesAndWhatTheyStore) {
    // The lambdas that use this capture it by reference. That is fine because every lambda runs
    // inside the loop below, while the test body is still live.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<SetterCase> cases = {
        {"SampleCountAboveLimitIsClamped", [](LineChart& c) { return c.SetSampleCount(0, 200000); },
         1, [](const LineChart& c) { return c.SampleCount(0) == 131072; }},
        {"NegativeSampleCountIsClamped", [](LineChart& c) { return c.SetSampleCount(1, -5); }, 1,
         [](const LineChart& c) { return c.SampleCount(1) == 0; }},
        {"SampleCountAtLimit", [](LineChart& c) { return c.SetSampleCount(1, 131072); }, 0,
         [](const LineChart& c) { return c.SampleCount(1) == 131072; }},
        {"SampleCountOfThirdSeries", [](LineChart& c) { return c.SetSampleCount(2, 10); }, 2,
         [](const LineChart& c) { return c.SampleCount(0) == 0 && c.SampleCount(1) == 0; }},
        {"SampleOfThirdSeries", [](LineChart& c) { return c.SetSample(2, 0, 1.0f); }, 2,
         [](const LineChart& c) { return c.Sample(0, 0) == 0.0f; }},
        {"SampleIndexAtLimit", [](LineChart& c) { return c.SetSample(0, 131072, 1.0f); }, 1,
         [](const LineChart& c) { return c.Sample(0, 131071) == 0.0f; }},
        {"NegativeSampleIndex", [](LineChart& c) { return c.SetSample(0, -1, 1.0f); }, 1,
         [](const LineChart&) { return true; }},
        {"LastSampleIndex", [](LineChart& c) { return c.SetSample(1, 131071, 2.5f); }, 0,
         [](const LineChart& c) { return c.Sample(1, 131071) == 2.5f; }},
        {"LabelIndexAtLimit", [](LineChart& c) { return c.SetSampleLabel(131072, "x"); }, 1,
         [](const LineChart&) { return true; }},
        {"Label", [](LineChart& c) { return c.SetSampleLabel(7, "700"); }, 0,
         [](const LineChart& c) { return c.SampleLabel(7) == "700"; }},
        {"SeriesRangeOfThirdSeries", [](LineChart& c) { return c.SetSeriesRange(2, 1, 2); }, 1,
         [](const LineChart&) { return true; }},
        {"SeriesRangeReversed", [](LineChart& c) { return c.SetSeriesRange(0, 2, 1); }, 2,
         [](const LineChart&) { return true; }},
        {"SeriesRangeNotANumber", [&](LineChart& c) { return c.SetSeriesRange(0, nan, 1); }, 2,
         [](const LineChart&) { return true; }},
        {"YRangeReversed", [](LineChart& c) { return c.SetYRange(2.0f, 1.0f); }, 1,
         [](const LineChart&) { return true; }},
        {"YRangeNotANumber", [&](LineChart& c) { return c.SetYRange(0.0f, nan); }, 1,
         [](const LineChart&) { return true; }},
        {"YRangeInfinite",
         [](LineChart& c) { return c.SetYRange(0.0f, std::numeric_limits<float>::infinity()); }, 1,
         [](const LineChart&) { return true; }},
        {"XRangeReversed", [](LineChart& c) { return c.SetXRange(2.0, 1.0); }, 1,
         [](const LineChart&) { return true; }},
        {"NegativeSeriesCount", [](LineChart& c) { return c.SetSeriesCount(-1); }, 1,
         [](const LineChart&) { return true; }},
        {"ZeroSize", [](LineChart& c) { return c.SetSize(0, 100); }, 1,
         [](const LineChart& c) { return c.Width() == 400 && c.Height() == 350; }},
        {"Size", [](LineChart& c) { return c.SetSize(1400, 600); }, 0,
         [](const LineChart& c) { return c.Width() == 1400 && c.Height() == 600; }},
        {"XAxisTitleAlignmentThree", [](LineChart& c) { return c.SetXAxisTitle("mA", 3); }, 1,
         [](const LineChart&) { return true; }},
        {"LineWidthZero", [](LineChart& c) { return c.SetSeriesLineWidth(0, 0); }, 2,
         [](const LineChart&) { return true; }},
        {"ColourOfThirdSeries", [](LineChart& c) { return c.SetSeriesColour(2, {}); }, 1,
         [](const LineChart&) { return true; }},
        {"GridPenWidthZero", [](LineChart& c) { return c.SetGrid(true, 0); }, 1,
         [](const LineChart&) { return true; }},
        {"OverlayDivisorZero", [](LineChart& c) { return c.SetOverlayXDivisor(0); }, 1,
         [](const LineChart&) { return true; }},
    };
    // Each case builds its own chart. Checks such as ZeroSize's 400 by 350 rely on defaults that
    // no earlier case has touched.
    for (const SetterCase& c : cases) {
        LineChart chart;
        // Streaming the case name labels a failure with the row that produced it.
        EXPECT_EQ(c.call(chart), c.expectedCode) << c.name;
        EXPECT_TRUE(c.stateHolds(chart)) << c.name;
    }
}

// The limit counts characters rather than bytes. 200 ASCII 'a' keep 127 bytes, while 200 two-byte
// é keep 127 characters, which is 254 bytes. A two-byte sequence therefore stays whole.
TEST(LineChartSetterTest, TextsAreCutTo127CharactersWithoutSplittingOne) {
    LineChart chart;
    chart.SetTitle(std::string(200, 'a'));
    EXPECT_EQ(chart.Title(), std::string(127, 'a'));

    std::string accented;
    for (int i = 0; i < 200; ++i) {
        accented += "\xC3\xA9";  // U+00E9, two bytes
    }
    chart.SetSampleLabel(3, accented);
    EXPECT_EQ(chart.SampleLabel(3), accented.substr(0, 254));
    // cutText is the free function behind the cut. Text within the limit, including empty text,
    // comes back unchanged.
    EXPECT_EQ(cutText("ab", 127), "ab");
    EXPECT_EQ(cutText("", 127), "");
}

// A whole window set in one call holds what the same values and labels set one by one would,
// long labels cut the same way; bad arguments set nothing.
TEST(LineChartSetterTest, SamplesSetTogetherEqualSamplesSetOneByOne) {
    std::string accented;
    for (int i = 0; i < 200; ++i) {
        accented += "\xC3\xA9";
    }
    // kNoValue sits among the values, so a gap marker must come through SetSamples exactly as it
    // does through SetSample.
    const std::vector<float> values{4.5F, 5.0F, kNoValue, 5.25F};
    const std::vector<std::string> labels{"", "1", accented, "2"};
    LineChart together;
    LineChart oneByOne;
    // Both charts start with "old" at label 1. Label 1 must read "1" afterwards in both, which
    // shows that SetSamples overwrites existing labels.
    together.SetSampleLabel(1, "old");
    oneByOne.SetSampleLabel(1, "old");
    // The first argument is the series. Values are written from sample 0, matching SetSample(1, i,
    // …) for i = 0..3. Labels carry no series index because all series share them.
    ASSERT_EQ(together.SetSamples(1, values, labels), 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        oneByOne.SetSample(1, static_cast<int>(i), values[i]);
        oneByOne.SetSampleLabel(static_cast<int>(i), labels[i]);
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(together.Sample(1, i), oneByOne.Sample(1, i)) << i;
        EXPECT_EQ(together.SampleLabel(i), oneByOne.SampleLabel(i)) << i;
    }
    EXPECT_EQ(together.SampleLabel(2), accented.substr(0, 254));

    // A third series gives 2. Four values with three labels give 1. The next check shows the
    // mismatched call wrote nothing to series 0.
    EXPECT_EQ(together.SetSamples(2, values, labels), 2);
    EXPECT_EQ(together.SetSamples(0, values, std::span(labels).first(3)), 1);
    // oneByOne never touched series 0, so equality means sample 0 of series 0 kept its default.
    EXPECT_EQ(together.Sample(0, 0), oneByOne.Sample(0, 0)) << "nothing set";
}

// Traced: one series drawn with 50 samples shows 50. Shrinking to 10 keeps 50. Series 1's 80 is
// ignored until a second series is drawn, then shows 80. Dropping to no series and a count of 0
// still leaves 80.
TEST(LineChartSetterTest, SampleCountShownFollowsDrawnSeriesAndNeverShrinks) {
    LineChart chart;
    chart.SetSeriesCount(1);
    chart.SetSampleCount(0, 50);
    EXPECT_EQ(chart.SampleCountShown(), 50);
    chart.SetSampleCount(0, 10);
    EXPECT_EQ(chart.SampleCountShown(), 50);
    chart.SetSampleCount(1, 80);  // series 1 is not drawn yet
    EXPECT_EQ(chart.SampleCountShown(), 50);
    chart.SetSeriesCount(5);  // stored as 2
    EXPECT_EQ(chart.SampleCountShown(), 80);
    chart.SetSeriesCount(0);
    chart.SetSampleCount(1, 0);
    EXPECT_EQ(chart.SampleCountShown(), 80);
}

// FillBand before any Draw gives 2. After a Draw, three x values against two y values give 1, and
// FillBandScaled with 0 as its last argument gives 1. None of the three calls may paint anything.
TEST(LineChartSetterTest, OverlaysNeedADrawAndMatchingLists) {
    LineChart chart;
    testing::RecordingCanvas canvas;
    EXPECT_EQ(chart.FillBand(canvas, 0, 1.0f, 10, 2.0f, {255, 0, 0}), 2);
    chart.Draw(canvas, 0, 0);
    // Snapshot of the fills Draw made, so the later check counts only fills added by the overlay
    // calls.
    const std::size_t fillsOfDraw = canvas.fills.size();
    const int xs[] = {0, 1, 2};
    const float ys[] = {0.0f, 1.0f};
    EXPECT_EQ(chart.FillPolygon(canvas, xs, ys, {255, 0, 0}), 1);
    EXPECT_EQ(chart.FillBandScaled(canvas, 0, 0.0f, 1, 1.0f, {255, 0, 0}, 0), 1);
    EXPECT_EQ(canvas.fills.size(), fillsOfDraw);
    EXPECT_TRUE(canvas.polygons.empty());
}

}  // namespace
}  // namespace wattline
