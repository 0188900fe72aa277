// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "chart/display_scale.h"
#include "chart/line_chart.h"
#include "recording_canvas.h"

namespace wattline {
namespace {

using testing::RecordingCanvas;

// Draw is called at this offset, so every expected coordinate includes the extra 5.
constexpr int kLeft = 5;
constexpr int kTop = 5;
// Tick labels are written in this 12-pixel font, which is how tickTexts recognises them.
constexpr ChartFont kAxisFont{12};

// A 600 x 400 chart with all three titles, 3..7 V in 8 divisions and 20 labelled samples.
// With the recording canvas' metrics: title 26 high, Y title 14 + 5, X title 14 high and 72
// wide, "7.0" 18 wide, longest label "1900" 24 long.
class DrawnChart : public ::testing::Test {
protected:
    void SetUp() override {
        chart.SetSize(600, 400);
        chart.SetTitle("Voltage vs. Current");
        chart.SetYAxisTitle("Voltage");
        chart.SetXAxisTitle("Current (mA)", 0);
        chart.SetYRange(3.0f, 7.0f);
        chart.SetYDivisions(8);
        chart.SetSeriesCount(1);
        for (int i = 0; i < 20; ++i) {
            chart.SetSample(0, i, 5.0f);
            chart.SetSampleLabel(i, std::to_string(i * 100));
        }
        chart.SetSampleCount(0, 20);
    }

    // The recording is cleared first so that each check sees only the latest draw.
    void draw() {
        canvas.clear();
        chart.Draw(canvas, kLeft, kTop);
    }

    // Samples that never stay on one pixel row, so that every sample is a point of the line
    // (a steady row is drawn as its two ends).
    void zigzag() {
        for (int i = 0; i < 20; ++i) {
            // Alternating 5 V and 5.5 V never repeats a pixel row, so every sample appears as a
            // point of the line.
            chart.SetSample(0, i, i % 2 == 0 ? 5.0f : 5.5f);
        }
    }

    // The pure mappings for the last draw, recomputed independently of the chart.
    SampleXMapping xMapping() const {
        const ChartRect plot = chart.PlotRect();
        // The spacing of 2 matches what the chart itself uses, and the sample count is the one the
        // chart last showed.
        return computeSampleXMapping(plot.left, plot.width(), 2, chart.SampleCountShown());
    }
    YMapping yMapping(float yMin, float yMax, int divisions) const {
        const ChartRect plot = chart.PlotRect();
        const YScale scale = computeYScale(yMin, yMax, divisions);
        // The mapping is built from the requested divisions. computeYScale applies any reduction
        // itself, so it matches the chart's drawing.
        return {plot.bottom, plot.height() / scale.divisions, scale, yMin};
    }

    std::vector<RecordingCanvas::Text> tickTexts() const {
        std::vector<RecordingCanvas::Text> ticks;
        for (const auto& text : canvas.texts) {
            // The Y axis title is also written at kLeft in the axis font, so it is excluded by its
            // text.
            if (!text.upwards && text.font == kAxisFont && text.origin.x == kLeft &&
                text.text != "Voltage") {
                ticks.push_back(text);
            }
        }
        return ticks;
    }

    LineChart chart;
    RecordingCanvas canvas;
};

TEST_F(DrawnChart, LayoutFollowsTitlesYLabelAndLabelBand) {
    draw();
    // left 5 + "7.0" 18 + 5; top 5 + 26 + 14 + 5; bottom 5 + 45 + (400 - 45 - 14 - 8) - 24 - 2.
    EXPECT_EQ(chart.PlotRect(), (ChartRect{28, 50, 605, 357}));
    ASSERT_GE(canvas.texts.size(), 3u);
    EXPECT_EQ(canvas.texts[0].text, "Voltage vs. Current");
    EXPECT_EQ(canvas.texts[0].origin, (ChartPoint{5, 5}));
    EXPECT_EQ(canvas.texts[1].text, "Voltage");
    // The Y title starts below the main title: top 5 plus the title's 26 pixels makes 31.
    EXPECT_EQ(canvas.texts[1].origin, (ChartPoint{5, 31}));
    EXPECT_EQ(canvas.texts[2].text, "Current (mA)");
    // The X title's top sits its 14-pixel height above the chart's bottom edge.
    EXPECT_EQ(canvas.texts[2].origin.y, 5 + 400 - 14);
}

TEST_F(DrawnChart, XAxisTitleAlignments) {
    struct Case {
        int alignment;
        int x;
    };
    // Alignment 0 centres the 72-wide title: 5 + 264 = 269. Alignment 1 puts it at the left edge
    // and 2 at 5 + 528. The y of 391 is 5 + 400 - 14.
    for (const Case c : {Case{0, 5 + (600 - 72) / 2}, Case{1, 5}, Case{2, 5 + 600 - 72}}) {
        chart.SetXAxisTitle("Current (mA)", c.alignment);
        draw();
        EXPECT_EQ(canvas.texts[2].origin, (ChartPoint{c.x, 391})) << "alignment " << c.alignment;
    }
}

TEST_F(DrawnChart, WithoutTitlesThePlotTakesTheirRoomAndLabelsStayInside) {
    LineChart bare;
    bare.SetSize(600, 400);
    bare.SetYRange(3.0f, 7.0f);
    bare.SetSeriesCount(1);
    bare.SetSampleLabel(0, "1234");
    bare.SetSampleCount(0, 3);
    bare.Draw(canvas, kLeft, kTop);
    // Without titles the plot starts at the chart's top, 5. Its bottom leaves the 24-wide label
    // "1234" plus 5 and 2 pixels.
    EXPECT_EQ(bare.PlotRect(), (ChartRect{28, 5, 605, 5 + 400 - 5 - 24 - 2}));
    const auto labels = canvas.upwardTexts();
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].origin.y, 5 + 400);  // the label ends on the chart's bottom edge
}

TEST_F(DrawnChart, SampleLabelsAreWrittenUpwardsAtTheLabelStep) {
    draw();
    const std::vector<RecordingCanvas::Text> labels = canvas.upwardTexts();
    // 20 samples over 10 divisions give a label step of 2, so samples 0, 2 ... 18 are labelled.
    ASSERT_EQ(labels.size(), 10u);  // 20 samples / 10 divisions: every second sample
    const SampleXMapping x = xMapping();
    for (std::size_t k = 0; k < labels.size(); ++k) {
        const int i = static_cast<int>(k) * 2;
        // Label text is set in SetUp as i * 100, so sample 4 reads "400".
        EXPECT_EQ(labels[k].text, std::to_string(i * 100));
        // Centred on the sample, starting below the band: 5 + 45 + 333 + 5.
        EXPECT_EQ(labels[k].origin, (ChartPoint{x.x(i) - 13 / 2, 388}));
    }
}

TEST_F(DrawnChart, HiddenLabelsKeepTheirBand) {
    draw();
    const ChartRect shown = chart.PlotRect();
    // Hiding labels keeps their band's room, so the plot does not move when labels are toggled.
    chart.SetHideSampleLabels(true);
    draw();
    EXPECT_TRUE(canvas.upwardTexts().empty());
    EXPECT_EQ(chart.PlotRect(), shown);
}

TEST_F(DrawnChart, LabelBandFollowsTheLongestLabelAsLabelsChange) {
    draw();
    EXPECT_EQ(chart.PlotRect().bottom, 357);
    const int firstMeasures = canvas.measureCalls;
    draw();
    // A redraw with unchanged labels must make at least 16 fewer measure calls than the first
    // draw.
    EXPECT_LT(canvas.measureCalls, firstMeasures - 15) << "unchanged labels are measured again";

    for (int i = 10; i < 20; ++i) {
        chart.SetSampleLabel(i, "9");
    }
    draw();
    // Samples 10..19 now read "9", so the longest label is "900", 18 wide instead of 24, and the
    // plot grows 6 pixels downward.
    EXPECT_EQ(chart.PlotRect().bottom, 357 + 24 - 18);  // longest now "900"
    chart.SetSampleLabel(3, "123456789");
    draw();
    // "123456789" is 54 wide at 6 pixels per character, so the band grows by 30 over the 24 pixels
    // that "1900" needed.
    EXPECT_EQ(chart.PlotRect().bottom, 357 + 24 - 54);
}

struct TickCase {
    const char* name;
    float yMin;
    float yMax;
    int divisions;
    // YDivisions() reports the reduced count after a draw, for example 5 when 12 were asked for
    // over 0..25.
    int divisionsAfterDraw;
    std::vector<std::string> labels;
};

void PrintTo(const TickCase& c, std::ostream* out) {
    *out << c.name;
}

class TickLabelTest : public DrawnChart, public ::testing::WithParamInterface<TickCase> {};

TEST_P(TickLabelTest, WrittenAtTheGridRows) {
    const TickCase& c = GetParam();
    chart.SetYRange(c.yMin, c.yMax);
    chart.SetYDivisions(c.divisions);
    draw();
    EXPECT_EQ(chart.YDivisions(), c.divisionsAfterDraw);
    const YMapping y = yMapping(c.yMin, c.yMax, c.divisions);
    const std::vector<RecordingCanvas::Text> ticks = tickTexts();
    ASSERT_EQ(ticks.size(), c.labels.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i].text, c.labels[i]);
        // Each tick label sits 7 pixels above the grid row for its value, counted up from the
        // plot's bottom in pixelStep units.
        EXPECT_EQ(ticks[i].origin.y, y.plotBottom - static_cast<int>(i) * y.pixelStep - 7);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TickLabelTest,
    ::testing::Values(
        TickCase{"HalfVolts",
                 0.0f,
                 6.0f,
                 12,
                 12,
                 {"0.0", "0.5", "1.0", "1.5", "2.0", "2.5", "3.0", "3.5", "4.0", "4.5", "5.0",
                  "5.5", "6.0"}},
        TickCase{"FivesAsWholeNumbers", 0.0f, 25.0f, 12, 5, {"0", "5", "10", "15", "20", "25"}},
        TickCase{"ThreeToSeven",
                 3.0f,
                 7.0f,
                 8,
                 8,
                 {"3.0", "3.5", "4.0", "4.5", "5.0", "5.5", "6.0", "6.5", "7.0"}},
        TickCase{
            "MinusFiveToTen", -5.0f, 10.0f, 12, 5, {"-5.0", "-2.0", "1.0", "4.0", "7.0", "10.0"}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(DrawnChart, GridIsDottedTranslucentGreyAtRowsAndLabelledSamples) {
    chart.SetGrid(true, 1);
    draw();
    const ChartRect plot = chart.PlotRect();
    const YMapping y = yMapping(3.0f, 7.0f, 8);
    const SampleXMapping x = xMapping();
    std::vector<RecordingCanvas::Line> grid;
    for (const auto& line : canvas.lines) {
        // Grid lines are recognised by their pen: dotted, grey 127, alpha 127.
        if (line.pen.style == LineStyle::Dotted && line.pen.colour == Rgba{{127, 127, 127}, 127}) {
            grid.push_back(line);
        }
    }
    // There are 8 rows, one per division above the bottom axis, then 10 columns at the labelled
    // samples, with rows drawn first.
    ASSERT_EQ(grid.size(), 8u + 10u);
    for (int i = 1; i <= 8; ++i) {
        const auto& line = grid[static_cast<std::size_t>(i - 1)];
        EXPECT_EQ(line.from, (ChartPoint{plot.left, plot.bottom - i * y.pixelStep}));
        EXPECT_EQ(line.to.y, line.from.y);
    }
    // Column lines run the plot's full height at samples 0, 2 ... 18, the same step as the labels.
    for (int k = 0; k < 10; ++k) {
        const auto& line = grid[8u + static_cast<std::size_t>(k)];
        EXPECT_EQ(line.from, (ChartPoint{x.x(2 * k), plot.top}));
        EXPECT_EQ(line.to, (ChartPoint{x.x(2 * k), plot.bottom}));
    }
}

TEST_F(DrawnChart, AxesAreSolidGreyAlongTheLeftAndBottom) {
    draw();
    const ChartRect plot = chart.PlotRect();
    // Axes are solid grey 128, 2 wide and opaque; exactly two lines carry this pen.
    const ChartPen axis{{{128, 128, 128}, 255}, 2, LineStyle::Solid};
    int found = 0;
    for (const auto& line : canvas.lines) {
        if (line.pen == axis) {
            ++found;
            EXPECT_TRUE(line.from == (ChartPoint{plot.left, plot.top}) ||
                        line.from == (ChartPoint{plot.left, plot.bottom}));
        }
    }
    EXPECT_EQ(found, 2);
}

TEST_F(DrawnChart, SeriesBandIsTranslucentGreenWithDottedEdgesCutToThePlot) {
    chart.SetSeriesColour(0, {0, 0, 255});
    chart.SetSeriesRange(0, 4.75f, 5.25f);
    draw();
    const ChartRect plot = chart.PlotRect();
    const YMapping y = yMapping(3.0f, 7.0f, 8);
    ASSERT_FALSE(canvas.fills.empty());
    const auto& band = canvas.fills.back();
    // The band fill is green at alpha 64 even though the series is blue, while its dotted edges
    // use the series colour at alpha 64.
    EXPECT_EQ(band.colour, (Rgba{{0, 255, 0}, 64}));
    EXPECT_EQ(band.rect, (ChartRect{plot.left, y.y(5.25), plot.right, y.y(4.75)}));
    int edges = 0;
    for (const auto& line : canvas.lines) {
        if (line.pen == ChartPen{{{0, 0, 255}, 64}, 1, LineStyle::Dotted}) {
            EXPECT_TRUE(line.from.y == y.y(5.25) || line.from.y == y.y(4.75));
            ++edges;
        }
    }
    EXPECT_EQ(edges, 2);

    chart.SetSeriesRange(0, 1.0f, 5.0f);  // reaches below the Y minimum
    draw();
    // A range reaching below the Y minimum is cut at the plot's bottom, not mapped below it.
    EXPECT_EQ(canvas.fills.back().rect, (ChartRect{plot.left, y.y(5.0), plot.right, plot.bottom}));
}

TEST_F(DrawnChart, LineAveragesSamplesSharingAColumnOnAFiveHundredPixelPlot) {
    LineChart wide;
    wide.SetYTickLabels(false);
    // With tick labels off, the plot's left is only 5 in from the chart's, so a width of 505
    // leaves exactly 500.
    wide.SetSize(505, 400);  // plot left = left + 5: the plot is 500 wide
    wide.SetYRange(0.0f, 10.0f);
    wide.SetSeriesCount(1);
    std::vector<float> samples(1000);
    for (int i = 0; i < 1000; ++i) {
        samples[static_cast<std::size_t>(i)] = static_cast<float>(i % 10);
        wide.SetSample(0, i, samples[static_cast<std::size_t>(i)]);
    }
    wide.SetSampleCount(0, 1000);
    wide.Draw(canvas, 0, 0);

    const ChartRect plot = wide.PlotRect();
    ASSERT_EQ(plot.width(), 500);
    const SampleXMapping x = computeSampleXMapping(plot.left, 500, 2, 1000);
    std::vector<LinePoint> expected;
    binSeries(
        1000, x, [&](int i) { return samples[static_cast<std::size_t>(i)]; }, expected);
    // A chart whose Y divisions are left unset is expected to use 12.
    const YScale scale = computeYScale(0.0, 10.0, 12);
    const YMapping y{plot.bottom, plot.height() / scale.divisions, scale, 0.0};

    ASSERT_EQ(canvas.polylines.size(), 1u);
    const auto& drawn = canvas.polylines[0].points;
    ASSERT_EQ(drawn.size(), expected.size());
    EXPECT_LE(drawn.size(), 500u);
    // Fewer than 500 points, so binning, not one point per sample, produced the line.
    EXPECT_LT(drawn.size(), 1000u / 2);  // never one point per sample
    for (std::size_t k = 0; k < drawn.size(); ++k) {
        EXPECT_EQ(drawn[k], (ChartPoint{expected[k].x, y.y(expected[k].value)}));
    }
    // The clip set for the plot is cleared once drawing ends.
    EXPECT_EQ(canvas.clip, std::nullopt);
}

TEST_F(DrawnChart, NoValueSampleLeavesAGapWithoutShiftingTheRest) {
    zigzag();
    chart.SetSample(0, 7, kNoValue);
    chart.SetSeriesMarkers(0, true);
    draw();
    const SampleXMapping x = xMapping();
    ASSERT_EQ(canvas.polylines.size(), 2u);
    // The run is split at sample 7, giving samples 0..6 (7 points) and 8..19 (12 points). The
    // second run starts at sample 8's own column.
    EXPECT_EQ(canvas.polylines[0].points.size(), 7u);
    EXPECT_EQ(canvas.polylines[1].points.size(), 12u);
    EXPECT_EQ(canvas.polylines[1].points.front().x, x.x(8));
    EXPECT_EQ(canvas.polylines[1].points.back().x, x.x(19));
    // One marker dot for each of the 19 valued samples, each with radius 2.
    EXPECT_EQ(canvas.dots.size(), 19u);
    EXPECT_EQ(canvas.dots.front().radius, 2);
}

TEST_F(DrawnChart, RedrawFollowsChangedSamplesAndSize) {
    zigzag();
    draw();
    const std::vector<ChartPoint> before = canvas.polylines.at(0).points;
    chart.SetSample(0, 5, 6.0f);
    draw();
    const YMapping y = yMapping(3.0f, 7.0f, 8);
    ASSERT_EQ(canvas.polylines.at(0).points.size(), before.size());
    // Only point 5 moves to 6 V; point 4 is drawn where it was.
    EXPECT_EQ(canvas.polylines[0].points[5].y, y.y(6.0));
    EXPECT_EQ(canvas.polylines[0].points[4], before[4]);

    chart.SetSize(300, 400);
    draw();
    // After a resize the last point follows the new plot width's mapping.
    EXPECT_EQ(canvas.polylines.at(0).points.back().x, xMapping().x(19));
    chart.SetSampleCount(0, 10);
    draw();
    // With zigzag samples every sample is a point, so showing 10 samples gives 10 points.
    EXPECT_EQ(canvas.polylines.at(0).points.size(), 10u);
}

TEST_F(DrawnChart, ZeroWidthYRangeDrawsNoScaleNoSeriesAndNoOverlays) {
    chart.SetYRange(5.0f, 5.0f);
    draw();
    EXPECT_TRUE(canvas.polylines.empty());
    EXPECT_TRUE(tickTexts().empty());
    // With no usable scale, FillBand draws nothing and returns a non-zero result, 2 here, rather
    // than the 0 of a drawn band.
    EXPECT_EQ(chart.FillBand(canvas, 0, 4.0f, 5, 6.0f, {255, 0, 0}), 2);
}

TEST_F(DrawnChart, OverlaysMapDataUnitsAgainstTheLastDraw) {
    chart.SetOverlayXDivisor(100);
    draw();
    const ChartRect plot = chart.PlotRect();
    const SampleXMapping x = xMapping();
    const YMapping y = yMapping(3.0f, 7.0f, 8);

    ASSERT_EQ(chart.FillBand(canvas, 250, 5.5f, 1000, 4.5f, {255, 0, 0}), 0);
    // With a divisor of 100, x values 250 and 1000 become samples 2 and 10; 2.5 is rounded down.
    EXPECT_EQ(canvas.fills.back().rect, (ChartRect{x.x(2), y.y(5.5), x.x(10), y.y(4.5)}));
    EXPECT_EQ(canvas.fills.back().colour, (Rgba{{255, 0, 0}, 64}));
    // Overlay fills are clipped to the last draw's plot rect.
    EXPECT_EQ(canvas.fills.back().clip, plot);

    ASSERT_EQ(chart.FillBandScaled(canvas, 0, 3.0f, 30, 7.0f, {0, 255, 0}, 10), 0);
    // This call divides x by its own 10, not by the overlay divisor of 100, so 30 becomes sample
    // 3.
    EXPECT_EQ(canvas.fills.back().rect, (ChartRect{x.x(0), y.y(7.0), x.x(3), y.y(3.0)}));

    const int xs[] = {0, 500, 500, 1900};
    const float ys[] = {3.0f, 4.0f, 6.0f, 6.5f};
    ASSERT_EQ(chart.FillPolygon(canvas, xs, ys, {100, 100, 100}), 0);
    ASSERT_EQ(canvas.polygons.size(), 1u);
    EXPECT_EQ(
        canvas.polygons[0].points,
        (std::vector<ChartPoint>{
            {x.x(0), y.y(3.0)}, {x.x(5), y.y(4.0)}, {x.x(5), y.y(6.0)}, {x.x(19), y.y(6.5)}}));
    EXPECT_EQ(canvas.polygons[0].colour, (Rgba{{100, 100, 100}, 64}));
    EXPECT_EQ(canvas.clip, std::nullopt);
}

TEST_F(DrawnChart, PlotFillGradientOrNone) {
    draw();
    ASSERT_FALSE(canvas.fills.empty());
    EXPECT_EQ(canvas.fills[0].rect, chart.PlotRect());
    // By default the plot is filled with opaque grey 200 over exactly the plot rect.
    EXPECT_EQ(canvas.fills[0].colour, (Rgba{{200, 200, 200}, 255}));

    chart.SetColours({10, 20, 30}, {255, 255, 255}, true);
    draw();
    ASSERT_EQ(canvas.gradients.size(), 1u);
    const ChartRect plot = chart.PlotRect();
    // The gradient starts one pixel above and left of the plot, so it also covers the axis line.
    EXPECT_EQ(canvas.gradients[0].rect,
              (ChartRect{plot.left - 1, plot.top - 1, plot.right, plot.bottom}));

    chart.SetColours({0, 0, 0}, {0, 0, 0}, false);  // as the graph window does: no fill
    draw();
    EXPECT_TRUE(canvas.gradients.empty());
    EXPECT_TRUE(canvas.fills.empty());
}

TEST_F(DrawnChart, ExtremeDivisionsFinish) {
    chart.SetGrid(true, 1);
    chart.SetXDivisions(INT_MAX);
    chart.SetYDivisions(INT_MAX);
    draw();
    // INT_MAX divisions cannot label more than the 20 samples. Tick labels are bounded by the
    // plot's pixel rows plus one.
    EXPECT_EQ(canvas.upwardTexts().size(), 20u);  // one label per sample at most
    EXPECT_LE(tickTexts().size(), static_cast<std::size_t>(chart.PlotRect().height() + 1));

    chart.SetXDivisions(0);
    chart.SetYDivisions(-3);
    draw();
    // Zero X divisions give a single label.
    EXPECT_EQ(canvas.upwardTexts().size(), 1u);
    // One division asked for, but the 4 V range is wider: integer mode picks 2 divisions.
    EXPECT_EQ(tickTexts().size(), 3u);
}

TEST_F(DrawnChart, SamplesAndLabelsMayBeWrittenWhileDrawing) {
    std::atomic<bool> done{false};
    // The writer grows the series to 2000 samples while the main thread keeps drawing the same
    // chart.
    std::thread writer([&] {
        for (int round = 0; round < 20; ++round) {
            for (int i = 0; i < 2000; ++i) {
                chart.SetSample(0, i, static_cast<float>((i + round) % 5));
                chart.SetSampleLabel(i, std::to_string(round));
            }
            chart.SetSampleCount(0, 2000);
        }
        done = true;
    });
    int draws = 0;
    // At least one draw, however soon the writer is done.
    do {
        // Each draw clears the recording, so only the final draw's output is checked below.
        draw();
        ++draws;
    } while (!done.load());
    writer.join();
    draw();
    EXPECT_GT(draws, 0);
    EXPECT_EQ(chart.SampleCountShown(), 2000);
    // After join, the last round wrote "19" into every label, so the first label drawn must read
    // "19".
    EXPECT_EQ(canvas.upwardTexts().front().text, "19");
}

}  // namespace
}  // namespace wattline

namespace wattline {
namespace {

// The display scale factor is process-wide; restore it whatever the outcome.
class ScaledChart : public ::testing::Test {
protected:
    // The scale is reset to 1 after each test, so one test's factor cannot leak into the rest of
    // the binary.
    void TearDown() override { SetDisplayScale(1.0f); }
};

TEST_F(ScaledChart, DisplayScaleMultipliesFontsGapsAndSpacing) {
    SetDisplayScale(2.0f);
    SetDisplayScale(0.0f);  // ignored, as is any value that is not a sensible scale
    ASSERT_FLOAT_EQ(DisplayScale(), 2.0f);
    LineChart chart;
    chart.SetSize(600, 400);
    chart.SetTitle("T");
    chart.SetYRange(3.0f, 7.0f);
    chart.SetSeriesCount(1);
    chart.SetSampleCount(0, 4);
    testing::RecordingCanvas canvas;
    chart.Draw(canvas, 0, 0);
    EXPECT_EQ(canvas.texts.at(0).font.pixelHeight, 48);
    // "7.0" 18 wide plus 2 x 5; title 50 high; bottom 400 - 2 x 5 - 2 x 2 below the top.
    EXPECT_EQ(chart.PlotRect(), (ChartRect{28, 50, 600, 386}));
    ASSERT_EQ(canvas.polylines.size(), 1u);
    // The first sample sits one gap in, and the gap of 2 doubles to 4 at a scale of 2.
    EXPECT_EQ(canvas.polylines[0].points.front().x, 28 + 4);
    EXPECT_EQ(canvas.polylines[0].pen.width, 2);
}

}  // namespace
}  // namespace wattline
