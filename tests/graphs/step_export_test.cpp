// SPDX-License-Identifier: GPL-3.0-or-later
// The step response's rules and the exports that need neither a tester nor a thread: extremes
// and summary, per-sample verdicts, the bands and legend, the CSV files, the image annotations
// and the compliance report's contents.
#include <gtest/gtest.h>

#include <algorithm>

#include "chart/recording_canvas.h"
#include "graphs/compliance_report.h"
#include "graphs/graph_export.h"
#include "graphs/graph_overlays.h"
#include "graphs/graph_setup.h"
#include "graphs/step_response.h"
#include "graphs/sweep_rules.h"
#include "tester/tester_types.h"

using namespace wattline;
using wattline::testing::RecordingCanvas;

namespace {

// A 5 V PD source with a 3000 mA limit: at 1000 mA the window is 4.5 .. 5.5 V.
void pdFiveVolts(PortStatus& port) {
    // The family, subtype and requested voltage set here are what graphCsv and graphReport read as
    // the port's values now. Both limits at 3000 mA keep the windows the step tests expect: 4.0 ..
    // 6.0 V while settling and 4.5 .. 5.5 V once settled.
    port.attachedAndReady = 1;
    port.activeFamily = kFamilyPd;
    port.activeSubtype = kSubtypeFixed;
    port.requestedMv = 5000;
    port.ratedMa = 3000;
    port.currentLimitMa = 3000;
}

// A chart drawn once, so that overlays can be mapped onto it.
LineChart& drawnChart(LineChart& chart, RecordingCanvas& canvas) {
    // Seventy-five samples over an x range of 0 .. 75 match one step-response capture, so overlays
    // drawn in microseconds spread across the whole plotted width.
    chart.SetSize(760, 370);
    chart.SetXRange(0.0, 75.0);
    chart.SetYRange(3.0F, 7.0F);
    chart.SetSeriesCount(1);
    chart.SetSampleCount(0, 75);
    chart.Draw(canvas, 5, 5);
    // Draw fixes the chart's placement at 5, 5. Clearing afterwards leaves the canvas holding only
    // what the overlay under test records.
    canvas.clear();
    return chart;
}

}  // namespace

// ---- Step response ----

TEST(StepResponseTest, TitleExtremesAndSummary) {
    // A step-response sample's label is its index times 100 microseconds, so 74 gives 7400 when 25
    // is the third argument.
    EXPECT_EQ(stepResponseTitle(0, 1000), "Step Response: 0 mA to 1000 mA");
    EXPECT_EQ(sampleLabel(GraphType::StepResponse, 0, 25), "0");
    EXPECT_EQ(sampleLabel(GraphType::StepResponse, 1, 25), "100");
    EXPECT_EQ(sampleLabel(GraphType::StepResponse, 74, 25), "7400");

    // Two equal minima and two equal maxima: the earlier position of each is reported.
    std::vector<std::uint16_t> samples(75, 5000);
    samples[3] = 5100;
    samples[12] = 4480;
    samples[30] = 4480;
    samples[40] = 5100;
    const StepExtremes e = scanStepExtremes(samples);
    EXPECT_EQ(e.minMv, 4480.0F);
    EXPECT_EQ(e.minAt, 12);
    EXPECT_EQ(e.maxMv, 5100.0F);
    EXPECT_EQ(e.maxAt, 3);
    // Millivolts are shown as volts with two decimals, and positions as index times 100
    // microseconds: 4480 at 12 gives 4.48V at 1200, and 5100 at 3 gives 5.10V at 300.
    EXPECT_EQ(stepResponseSummary(e),
              "V(Min): 4.48V at 1200 microseconds   V(Max): 5.10V at 300 microseconds");

    // A capture that never came keeps its zero fill.
    const StepExtremes zeros = scanStepExtremes(std::vector<std::uint16_t>(75, 0));
    // With every sample zero, both extremes sit at position 0 with 0 mV, so the summary still has
    // a fixed shape.
    EXPECT_EQ(stepResponseSummary(zeros),
              "V(Min): 0.00V at 0 microseconds   V(Max): 0.00V at 0 microseconds");
}

// The 0.5 V allowance covers the whole capture below 60 mA, and only the first 5000 us from
// 60 mA on; a sample on a limit is inside.
TEST(StepResponseTest, SampleVerdictsByFinalCurrentAndTime) {
    // VoltageWindow takes the upper limit first, then the lower. The settling limits lie 0.5 V
    // outside each of them.
    const VoltageWindow window{5.5F, 4.5F};
    struct Case {
        float volts;
        int timeUs;
        std::uint16_t finalMa;
        bool pass;
    };
    // The boundaries are exact: 5000 us already counts as settled, 60 mA already brings the time
    // split, and a thousandth of a volt past either limit fails.
    const Case cases[] = {
        {4.2F, 4900, 60, true},   // settling: 4.0 .. 6.0
        {4.2F, 5000, 60, false},  // settled: 4.5 .. 5.5
        {4.2F, 7400, 50, true},   // below 60 mA: widened all the way
        {5.8F, 7400, 59, true},    {5.8F, 5000, 1000, false},
        {4.0F, 0, 1000, true},                                // on the widened limit
        {6.0F, 0, 50, true},       {4.5F, 5000, 1000, true},  // on the limit
        {3.999F, 0, 1000, false},  {4.499F, 5000, 1000, false},
        {4.51F, 5000, 1000, true}, {5.49F, 7400, 3000, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stepSamplePasses(c.volts, c.timeUs, c.finalMa, window), c.pass)
            << c.volts << " V at " << c.timeUs << " us, " << c.finalMa << " mA";
    }
    // Without a voltage window a sample fails, even one in the middle of the usual range.
    EXPECT_FALSE(stepSamplePasses(5.0F, 6000, 1000, std::nullopt));
}

TEST(StepResponseTest, RowsAndCsvEndAtTheFirstEmptySample) {
    // kNoValue marks an empty slot. Rows run until the first one, and never past the 75-sample
    // capture.
    std::array<float, kGraphSampleCapacity> plotted{};
    plotted.fill(kNoValue);
    for (std::size_t i = 0; i < 75; ++i) {
        plotted[i] = 5.0F;
    }
    plotted[75] = 4.9F;  // beyond the capture: never a row
    plotted[60] = 4.2F;
    const VoltageWindow window{5.5F, 4.5F};
    // With 1000 mA final current, index 60 lies at 6000 us, past 5000. It is judged against 4.5 ..
    // 5.5 V, so 4.2 V fails there.
    const auto rows = stepRows(plotted, 1000, window);
    // The row count stays 75 even though index 75 holds a value, so the capture length caps the
    // rows.
    ASSERT_EQ(rows.size(), 75U);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(rows[k].timeUs, static_cast<int>(k) * 100);
        EXPECT_EQ(rows[k].pass, k != 60) << k;
    }
    // Voltages are written with two decimals and lines end in CRLF. The 76 newlines are the header
    // plus 75 rows.
    const std::string csv = stepResponseCsv(rows);
    EXPECT_TRUE(
        csv.starts_with("Voltage (V), Time (microseconds), Compliance (PASS/FAIL)\r\n"
                        "5.00,0,PASS\r\n5.00,100,PASS\r\n"));
    EXPECT_NE(csv.find("\r\n4.20,6000,FAIL\r\n"), std::string::npos);
    EXPECT_TRUE(csv.ends_with("5.00,7400,PASS\r\n"));
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 76);

    // Emptying index 3 leaves just the three rows before it, although later samples still hold
    // values.
    plotted[3] = kNoValue;
    EXPECT_EQ(stepRows(plotted, 1000, window).size(), 3U);
    EXPECT_EQ(stepResponseCsv({}), "Voltage (V), Time (microseconds), Compliance (PASS/FAIL)\r\n");
}

TEST(StepResponseTest, BandsSplitAtFiveMillisecondsFromSixtyMilliamps) {
    const VoltageWindow window{5.5F, 4.5F};
    const auto green = kRequiredColour;
    const auto red = kOutOfSpecColour;
    EXPECT_EQ(
        stepResponseBands(50, window, 3.0F, 7.0F),
        (std::vector<StepBand>{
            {0, 4.0F, 7500, 6.0F, green}, {0, 3.0F, 7500, 4.0F, red}, {0, 6.0F, 7500, 7.0F, red}}));
    EXPECT_EQ(stepResponseBands(60, window, 3.0F, 7.0F),
              (std::vector<StepBand>{{0, 4.0F, 5000, 6.0F, green},
                                     {0, 3.0F, 5000, 4.0F, red},
                                     {0, 6.0F, 5000, 7.0F, red},
                                     {5000, 4.5F, 7500, 5.5F, green},
                                     {5000, 3.0F, 7500, 4.5F, red},
                                     {5000, 5.5F, 7500, 7.0F, red}}));
    // Without a window no bands are drawn, whatever the final current.
    EXPECT_TRUE(stepResponseBands(1000, std::nullopt, 3.0F, 7.0F).empty());

    // Drawn in microseconds over the 75 samples, then the legend under the chart.
    LineChart chart;
    RecordingCanvas canvas;
    drawnChart(chart, canvas);
    drawStepResponseOverlay(chart, canvas, stepResponseBands(60, window, 3.0F, 7.0F));
    // Six band fills come first, then one legend square for each of the two legend entries.
    ASSERT_EQ(canvas.fills.size(), 6U + 2U);
    // The settled bands start where the settling ones end, two thirds along the capture.
    EXPECT_EQ(canvas.fills[3].rect.left, canvas.fills[0].rect.right);
    // A band mapped onto the chart keeps a positive width.
    EXPECT_LT(canvas.fills[0].rect.left, canvas.fills[0].rect.right);
    ASSERT_EQ(canvas.texts.size(), 2U);
    EXPECT_EQ(canvas.texts[0].text, "Required Operating Range");
    // The legend text starts 35 pixels right of its square's left edge and 5 below its top.
    EXPECT_EQ(canvas.texts[0].origin, (ChartPoint{55, 377}));
    EXPECT_EQ(canvas.fills[6].rect, (ChartRect{20, 372, 50, 392}));
    EXPECT_EQ(canvas.texts[1].text, "Out of Spec");
    // Legend squares are drawn with alpha 64 over the band colour.
    EXPECT_EQ(canvas.fills[7].colour, (Rgba{kOutOfSpecColour, 64}));
}

// ---- Export ----

TEST(GraphExportTest, ImageFormatFollowsTheFilterAndAnnotationsOnlyTheRealTimeGraph) {
    // The filter order fixes the format index: 0 is PNG, 1 is JPG, and anything else has no
    // format.
    const SaveFileRequest request = saveGraphRequest();
    EXPECT_EQ(request.filters, (std::vector<std::string>{"PNG file (*.PNG)", "JPG file (*.JPG)"}));
    EXPECT_EQ(request.defaultSuffix, "");  // the filter's extension is added afterwards
    // An extension in lower case is added only when the last path component has none. A dot in a
    // directory does not count, and an existing .png is kept even for JPEG.
    EXPECT_EQ(imagePath("/tmp/g2", ImageFormat::Jpeg), "/tmp/g2.jpg");
    EXPECT_EQ(imagePath("/tmp/g2", ImageFormat::Png), "/tmp/g2.png");
    EXPECT_EQ(imagePath("/tmp/g2.png", ImageFormat::Jpeg), "/tmp/g2.png");
    EXPECT_EQ(imagePath("/tmp/v1.5/g2", ImageFormat::Jpeg), "/tmp/v1.5/g2.jpg");
    EXPECT_EQ(imageFormatForFilter(0), ImageFormat::Png);
    EXPECT_EQ(imageFormatForFilter(1), ImageFormat::Jpeg);
    EXPECT_FALSE(imageFormatForFilter(2).has_value());
    // Five pixels are added to each dimension, matching the offset the chart is drawn at.
    EXPECT_EQ(graphImageSize(1000, 500).width, 1005);
    EXPECT_EQ(graphImageSize(1000, 500).height, 505);
    EXPECT_EQ(graphSavedMessage("/tmp/a.png"),
              "Graph was successfully saved to image file: /tmp/a.png");

    PortStatus port;
    pdFiveVolts(port);
    // The load setpoint is what the real-time annotations show as Set Current.
    port.loadSetpointMa = 1500;
    GraphWindowState state;
    state.statistics.vMax = 5.06F;
    state.statistics.vMin = 4.71F;
    for (GraphType type :
         {GraphType::RealTimeVoltage, GraphType::VoltageVsCurrent, GraphType::StepResponse}) {
        state.activeType = type;
        // Each type gets a fresh chart, so nothing drawn for one graph carries into the next.
        state.chart = std::make_unique<LineChart>();
        state.chart->SetSize(800, 400);
        setUpGraph(state, port, 25);
        RecordingCanvas canvas;
        drawSavedGraph(state, port, false, canvas);
        std::vector<std::string> annotations;
        for (const auto& text : canvas.texts) {
            // The annotations are picked out by their x of 680. Each of them uses a 14-pixel font.
            if (text.origin.x == 680) {
                annotations.push_back(text.text);
                EXPECT_EQ(text.font.pixelHeight, 14);
            }
        }
        if (type == GraphType::RealTimeVoltage) {
            // Ripple is the run's V(Max) - V(Min).
            EXPECT_EQ(annotations,
                      (std::vector<std::string>{"Set Current = 1500mA", "Max Voltage = 5.06V",
                                                "Min Voltage = 4.71V", "Ripple = 0.35V"}));
            // Four lines end with the last one at y 340.
            EXPECT_EQ(canvas.texts.back().origin, (ChartPoint{680, 340}));
        } else {
            EXPECT_TRUE(annotations.empty()) << static_cast<int>(type);
        }
    }
    // Lines wider than the room left of the chart's right edge move left instead of running off.
    RecordingCanvas canvas;
    drawRealTimeAnnotations(*state.chart, canvas, 1500, 12345.67F, 0.0F);
    ASSERT_EQ(canvas.texts.size(), 4U);
    EXPECT_EQ(canvas.texts[1].text, "Max Voltage = 12345.67V");
    // A line too wide for its room ends at x 805, the chart's right edge: 800 wide, drawn at 5.
    EXPECT_EQ(canvas.texts[1].origin.x,
              805 - RecordingCanvas::textWidth("Max Voltage = 12345.67V"));
}

// Four steps of a stopped sweep give four rows; 5.000 V at 1000 mA is "5.00,1000,5.00,PASS".
TEST(GraphExportTest, CsvOfTheActiveGraphType) {
    // A step of 500 mA up to 3000 mA gives seven steps, hence seven limits. Only four are
    // measured, so the CSV stops after four.
    PortStatus port;
    pdFiveVolts(port);
    GraphWindowState state;
    state.sweep.stepMa = 500;
    state.sweep.currentLimitMa = 3000;
    state.sweep.lower.assign(7, 4.0F);
    state.sweep.upper.assign(7, 5.5F);
    const float volts[] = {5.05F, 5.02F, 5.0F, 3.99F};
    std::copy(std::begin(volts), std::end(volts), state.sweep.measured.begin());

    state.activeType = GraphType::VoltageVsCurrent;
    // Power is volts times milliamps over 1000: 5.02 V at 500 mA gives 2.51 W. This header ends
    // with a space before CRLF, unlike the step CSV.
    EXPECT_EQ(graphCsv(state, port, false),
              "Voltage (V), Current (mA), Power (W), Compliance (PASS/FAIL) \r\n"
              "5.05,0,0.00,PASS\r\n"
              "5.02,500,2.51,PASS\r\n"
              "5.00,1000,5.00,PASS\r\n"
              "3.99,1500,5.99,FAIL\r\n");

    // The step response is judged for its own final current with the port's values now.
    state.activeType = GraphType::StepResponse;
    // 4.4 V at 100 us passes because the settling window is still 4.0 .. 6.0 V there.
    state.lastStepFinalMa = 1000;
    state.sweep.plotted.fill(kNoValue);
    state.sweep.plotted[0] = 4.6F;
    state.sweep.plotted[1] = 4.4F;
    EXPECT_EQ(graphCsv(state, port, false),
              "Voltage (V), Time (microseconds), Compliance (PASS/FAIL)\r\n"
              "4.60,0,PASS\r\n4.40,100,PASS\r\n");
    port.activeFamily = 9;  // no voltage window: every sample fails
    EXPECT_EQ(graphCsv(state, port, false),
              "Voltage (V), Time (microseconds), Compliance (PASS/FAIL)\r\n"
              "4.60,0,FAIL\r\n4.40,100,FAIL\r\n");

    state.activeType = GraphType::RealTimeVoltage;
    // The real-time graph has no CSV and yields an empty string.
    EXPECT_EQ(graphCsv(state, port, false), "");

    const SaveFileRequest request = exportCsvRequest("/home/u/Documents/Brindell/Voltaris");
    EXPECT_EQ(request.title, "Select a csv file name");
    EXPECT_EQ(request.filters, (std::vector<std::string>{"CSV Files (*.CSV)"}));
    EXPECT_EQ(request.defaultSuffix, "csv");
    // The proposed path is the given folder with a trailing slash.
    EXPECT_EQ(request.proposedPath, "/home/u/Documents/Brindell/Voltaris/");
}

// ---- Compliance report ----

TEST(ComplianceReportTest, IdentitySourceParametersRowsAndVerdict) {
    PortStatus port;
    pdFiveVolts(port);
    SourceProfiles profiles;
    profiles.count = 2;
    profiles.entries[0] = {ProfileEntry::makeWord(1, kFamilyPd, kSubtypeFixed), 5000, 5000, 3000};
    profiles.entries[1] = {ProfileEntry::makeWord(2, kFamilyPd, kSubtypeFixed), 9000, 9000, 2000};
    port.setProfiles(profiles);
    // The entry at activeIndex is the one marked "(active)" in the report's profile list.
    port.activeIndex = 0;

    GraphWindowState state;
    state.activeType = GraphType::StepResponse;
    state.lastStepInitialMa = 0;
    state.lastStepFinalMa = 1000;
    state.sweep.plotted.fill(kNoValue);
    std::fill_n(state.sweep.plotted.begin(), 75, 4.9F);
    const ReportIdentity identity{kModelKT450, 21, 46, "KTPD1301"};
    auto report =
        graphReport(identity, port, state, {500, false}, "V(Min): 4.90V", "2024-05-01 14:03:59");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->testName, "Step Response");
    EXPECT_EQ(report->dateTime, "2024-05-01 14:03:59");
    // Hardware 21 and firmware 46 are shown as 2.1 and 4.6.
    EXPECT_EQ(report->tester,
              (std::vector<std::pair<std::string, std::string>>{{"Model", "KT450"},
                                                                {"Hardware revision", "2.1"},
                                                                {"Firmware version", "4.6"},
                                                                {"Serial number", "KTPD1301"}}));
    ASSERT_EQ(report->profiles.size(), 2U);
    // Profiles are numbered from 1, and voltages are shown in volts with two decimals.
    EXPECT_EQ(report->profiles[0], "1. PD-FIX Voltage:5.00V Max Current:3000mA  (active)");
    EXPECT_EQ(report->profiles[1], "2. PD-FIX Voltage:9.00V Max Current:2000mA");
    EXPECT_EQ(report->activeProfile,
              "PD-FIX, 5.00 V requested, rated 3000 mA, current limit 3000 mA");
    // The lambda reads whichever report the variable holds at the time of the call.
    const auto has = [&](const std::string& key, const std::string& value) {
        return std::find(report->parameters.begin(), report->parameters.end(),
                         std::pair{key, value}) != report->parameters.end();
    };
    EXPECT_TRUE(has("Final Current (mA)", "1000"));
    EXPECT_TRUE(has("Limits before 5000 us", "4.000 V <= V <= 6.000 V"));
    EXPECT_TRUE(has("Limits from 5000 us", "4.500 V <= V <= 5.500 V"));
    ASSERT_EQ(report->rows.size(), 75U);
    // Report rows give voltage with three decimals, unlike the two in the CSV.
    EXPECT_EQ(report->rows[74].cells, (std::vector<std::string>{"4.900", "7400", "PASS"}));
    EXPECT_EQ(report->verdictLine(), "Overall verdict: PASS (75 of 75 rows pass)");

    // One failing row fails the whole report.
    state.sweep.plotted[70] = 4.4F;
    report = graphReport(identity, port, state, {500, false}, "", "");
    EXPECT_FALSE(report->passed());
    EXPECT_EQ(report->rows[70].cells.back(), "FAIL");
    EXPECT_EQ(report->verdictLine(), "Overall verdict: FAIL (74 of 75 rows pass)");

    // A sweep's rows carry their limits and measured current, readings and limits with the
    // same decimals; a reading on its limit passes, a current not reached fails and says why.
    state.activeType = GraphType::VoltageVsCurrent;
    // A step of 1000 mA up to 3000 mA gives four steps. Only the first two are measured, so there
    // are two rows.
    state.sweep.stepMa = 1000;
    state.sweep.currentLimitMa = 3000;
    state.sweep.lower = {4.75F, 4.5F, 4.25F, 4.0F};
    state.sweep.upper = {5.5F, 5.5F, 5.5F, 5.5F};
    state.sweep.measured[0] = 5.1F;
    state.sweep.measured[1] = 4.5F;
    state.sweep.measuredMa[1] = 1000;
    report = graphReport(identity, port, state, {500, true}, "", "");
    ASSERT_EQ(report->rows.size(), 2U);
    // The cells are voltage, set current, measured current, power, lower limit, upper limit and
    // verdict. Power is 4.5 V × 1000 mA / 1000 = 4.50.
    EXPECT_EQ(report->rows[1].cells, (std::vector<std::string>{"4.500", "1000", "1000", "4.50",
                                                               "4.500", "5.500", "PASS"}));
    EXPECT_EQ(report->rows[0].cells[2], "-");  // not read
    EXPECT_TRUE(report->passed());
    state.sweep.measured[2] = 4.4F;
    state.sweep.measuredMa[2] = 1496;
    // At 2000 mA the allowed shortfall is max(50, 100) = 100 mA, so 1496 mA fails even with 4.4 V
    // above its 4.25 limit.
    report = graphReport(identity, port, state, {500, true}, "", "");
    ASSERT_EQ(report->rows.size(), 3U);
    EXPECT_EQ(report->rows[2].cells.back(), "FAIL");
    EXPECT_EQ(report->rows[2].note, "current not reached: 1496 mA of 2000 mA");
    EXPECT_EQ(report->rows[1].note, "");
    state.sweep.measured[2] = kNoValue;
    // The report built with true as the second option lists the upstream estimate as on.
    EXPECT_TRUE(has("Estimate Upstream VBUS", "on"));
    state.sweep.measured[0] = kNoValue;
    report = graphReport(identity, port, state, {500, true}, "", "");
    // With step 0 unmeasured there are no rows, and zero rows give a FAIL verdict.
    EXPECT_EQ(report->verdictLine(), "Overall verdict: FAIL (0 of 0 rows pass)");

    state.activeType = GraphType::RealTimeVoltage;
    // The real-time graph yields no report.
    EXPECT_FALSE(graphReport(identity, port, state, {}, "", "").has_value());
}
