// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphs/graph_overlays.h"

#include <algorithm>

#include "chart/display_scale.h"
#include "common/text_format.h"
#include "graphs/graph_setup.h"
#include "graphs/step_response.h"
#include "tester/tester_types.h"

namespace wattline {

namespace {

// Draws the coloured compliance overlays and legends of the three graph types, and the figures a
// saved real-time image carries. complianceRegions turns a profile snapshot into rectangles and
// polygons in mA and volts that drawSweepOverlay hands to the chart; stepResponseBands does the
// same for the step response in microseconds; the real-time graph only gets a series range cut to
// the Y axis. drawGraph paints the background first, where that real-time range is set before the
// chart's background is drawn, then the foreground with the overlay of the active type.
constexpr std::uint8_t kLegendAlpha = 64;
constexpr Rgb kTextColour{0, 0, 0};
// The X coordinate where the PD, USB-C and QC regions meet the bottom of the axis.
constexpr int kFixedCornerMa = 3000;
// The step response's bands are drawn in microseconds, one sample per 100.
constexpr std::uint16_t kStepBandDivisor = 100;

// Rectangle form: xs and ys hold the corners (x1, y1) and (x2, y2), which drawSweepOverlay reads
// by index 0 and 1.
OverlayShape band(int x1, float y1, int x2, float y2, Rgb colour) {
    return {true, {x1, x2}, {y1, y2}, colour};
}

OverlayShape polygon(std::vector<int> xs, std::vector<float> ys, Rgb colour) {
    return {false, std::move(xs), std::move(ys), colour};
}

enum class RegionKind { FiveVolt, BcDcp, UsbCOrPd, QuickCharge, None };

// Battery charging subtypes below DCP get the five-volt shapes and those above it get no regions
// at all.
RegionKind regionKind(const ProfileSnapshot& p) {
    switch (p.family) {
        case kFamilyAppleSamsung:
            return RegionKind::FiveVolt;
        case kFamilyBatteryCharging:
            if (p.subtype == kSubtypeBcDcp) {
                return RegionKind::BcDcp;
            }
            return p.subtype < kSubtypeBcDcp ? RegionKind::FiveVolt : RegionKind::None;
        case kFamilyUsbC:
        case kFamilyPd:
            return RegionKind::UsbCOrPd;
        case kFamilyQuickCharge:
            return RegionKind::QuickCharge;
        default:
            return RegionKind::None;
    }
}

void legendSquare(ChartCanvas& canvas, int x, int y, Rgb colour) {
    canvas.fillRect({x, y, x + 30, y + 20}, Rgba{colour, kLegendAlpha});
}

struct LegendEntry {
    int x;  //!< where the square goes when the texts before it leave room
    Rgb colour;
    const char* text;
};

// A row of squares, each with its text 35 pixels to the right of the square's left edge. A
// font wider than the one the positions were made for pushes the next square along instead of
// writing over it.
void drawLegend(ChartCanvas& canvas, ChartFont font, int squareY, int textY,
                std::initializer_list<LegendEntry> entries) {
    constexpr int kTextOffset = 35;
    constexpr int kGap = 10;
    int nextFree = 0;
    for (const LegendEntry& entry : entries) {
        // The square moves right when the texts before it ran past its position; e.g. if "Required
        // Operating Range" ends at 190 plus the 10 pixel gap, "Out of Spec" starts at 200 instead
        // of 175.
        const int x = std::max(entry.x, nextFree);
        legendSquare(canvas, x, squareY, entry.colour);
        canvas.drawText(font, {x + kTextOffset, textY}, entry.text, kTextColour);
        nextFree = x + kTextOffset + canvas.measureText(font, entry.text).width + kGap;
    }
}

}  // namespace

std::vector<OverlayShape> complianceRegions(const ProfileSnapshot& profile,
                                            bool estimateUpstreamVbus, float yBottom, float yTop) {
    const int iMax = profile.currentLimitMa;
    const int iAdv = profile.ratedMa;
    // The red region under the required range stops at the lower of limit and rating; between
    // rating and limit the grey shut-down band takes over.
    const int ix = std::min(iMax, iAdv);
    // The requested voltage in volts, e.g. 9000 mV gives 9.0.
    const float v = static_cast<float>(profile.requestedMv) / 1000.0F;
    // The lower edge of the required range at a load is the lower limit the step verdicts use
    // (the same window, with its drop allowance for the current limit), so that a step drawn on
    // the green region's edge is judged as it looks.
    const auto lowerAt = [&](int i) {
        // The window is asked for with i as the load setpoint and no internal load; without a
        // window the edge falls to the axis bottom.
        const auto window = profileVoltageWindow(
            {profile.family, profile.subtype, profile.requestedMv, static_cast<std::uint16_t>(i), 0,
             profile.currentLimitMa, estimateUpstreamVbus});
        return window ? window->lower : yBottom;
    };

    std::vector<OverlayShape> shapes;
    switch (regionKind(profile)) {
        case RegionKind::FiveVolt:
            // Five-volt profiles: red above 5.5 V, green down to an edge that starts at 4.75 V at
            // no load and ends at the window's lower limit at iMax, red beneath that edge up to
            // ix.
            shapes.push_back(band(0, 5.5F, iMax, yTop, kOutOfSpecColour));
            shapes.push_back(
                polygon({0, iMax, iMax, 0}, {5.5F, 5.5F, lowerAt(iMax), 4.75F}, kRequiredColour));
            shapes.push_back(
                polygon({0, ix, ix, 0}, {4.75F, lowerAt(ix), 0.0F, 0.0F}, kOutOfSpecColour));
            // Grey only when the rating is below the limit, from the rating to the limit up to 5.5
            // V.
            if (iAdv < iMax) {
                shapes.push_back(band(iAdv, 0.0F, iMax, 5.5F, kShutDownColour));
            }
            break;
        case RegionKind::BcDcp: {
            // DCP's lower edge at 500 mA: 4.75 V with upstream estimation, 4.333 V without.
            const float l = estimateUpstreamVbus ? 4.75F : 4.333F;
            shapes.push_back(band(0, 5.5F, iMax, yTop, kOutOfSpecColour));
            // Beyond 500 mA the source may sag to 2.0 V, so the green region widens there; e.g.
            // with iMax 1500 the corners run (0, 5.5), (1500, 5.5), (1500, 2.0), (500, 2.0), (500,
            // l), (0, 4.75).
            shapes.push_back(polygon({0, iMax, iMax, 500, 500, 0},
                                     {5.5F, 5.5F, 2.0F, 2.0F, l, 4.75F}, kRequiredColour));
            shapes.push_back(polygon({0, 500, 500, 0}, {4.75F, l, 0.0F, 0.0F}, kOutOfSpecColour));
            // Under 2.0 V past 500 mA is grey; past the rating the whole height up to 5.5 V is
            // grey too.
            if (iAdv < iMax) {
                shapes.push_back(band(500, 0.0F, iAdv, 2.0F, kShutDownColour));
                shapes.push_back(band(iAdv, 0.0F, iMax, 5.5F, kShutDownColour));
            } else {
                shapes.push_back(band(500, 0.0F, iMax, 2.0F, kShutDownColour));
            }
            break;
        }
        case RegionKind::UsbCOrPd:
        case RegionKind::QuickCharge: {
            const bool qc = regionKind(profile) == RegionKind::QuickCharge;
            // Plus and minus 5% of the requested voltage, e.g. 9000 mV gives 8.55 V to 9.45 V.
            const float lo = v * 0.95F;
            float h = v * 1.05F;
            // USB-C profiles and PD at 5 V keep a 5.5 V ceiling instead of +5%; Quick Charge
            // always uses +5%.
            if (!qc && (profile.family == kFamilyUsbC || profile.requestedMv == 5000)) {
                h = 5.5F;
            }
            shapes.push_back(band(0, h, iMax, yTop, kOutOfSpecColour));
            const float l = lowerAt(iMax);
            // When the lower edge at the limit is at or under the axis bottom, the green region
            // runs along the bottom from iMax back to 3000 mA, giving five corners instead of
            // four.
            if (l <= yBottom) {
                shapes.push_back(polygon({0, iMax, iMax, kFixedCornerMa, 0},
                                         {h, h, yBottom, yBottom, lo}, kRequiredColour));
            } else {
                shapes.push_back(polygon({0, iMax, iMax, 0}, {h, h, l, lo}, kRequiredColour));
            }
            shapes.push_back(
                polygon({0, ix, ix, 0}, {lo, lowerAt(ix), yBottom, yBottom}, kOutOfSpecColour));
            // Grey from the rating to the limit, from the axis bottom up to the ceiling; it has no
            // width when rating and limit are equal.
            shapes.push_back(band(iAdv, yBottom, iMax, h, kShutDownColour));
            break;
        }
        case RegionKind::None:
            break;
    }
    return shapes;
}

void drawSweepOverlay(LineChart& chart, ChartCanvas& canvas, const ProfileSnapshot& profile,
                      bool estimateUpstreamVbus, float yBottom, float yTop) {
    // Shapes are filled in the order complianceRegions returns them, rectangles by their two
    // corners and polygons by their corner lists.
    for (const OverlayShape& shape :
         complianceRegions(profile, estimateUpstreamVbus, yBottom, yTop)) {
        if (shape.rectangle) {
            chart.FillBand(canvas, shape.xs[0], shape.ys[0], shape.xs[1], shape.ys[1],
                           shape.colour);
        } else {
            chart.FillPolygon(canvas, shape.xs, shape.ys, shape.colour);
        }
    }
    const int h = chart.Height();
    // The legend squares start 2 pixels under the chart's height and the texts 7 pixels under it.
    drawLegend(canvas, ChartFont{scaledPixels(12)}, h + 2, h + 7,
               {{20, kRequiredColour, "Required Operating Range"},
                {175, kOutOfSpecColour, "Out of Spec"},
                {275, kShutDownColour, "Permissible shut down region"}});
}

std::optional<VoltageWindow> liveVoltageWindow(const PortStatus& port, bool estimateUpstreamVbus) {
    return profileVoltageWindow({port.activeFamily.load(), port.activeSubtype.load(),
                                 port.requestedMv.load(), port.loadSetpointMa.load(),
                                 port.internalLoadMa.load(), port.currentLimitMa.load(),
                                 estimateUpstreamVbus});
}

std::optional<VoltageBand> acceptableRange(const std::optional<VoltageWindow>& window, float yMin,
                                           float yMax) {
    if (!window) {
        return std::nullopt;
    }
    // The window cut to the axis, e.g. a 4.75 to 5.5 V window on a 5.0 to 6.0 V axis gives 5.0 to
    // 5.5 V.
    const VoltageBand range{std::max(window->lower, yMin), std::min(window->upper, yMax)};
    // Written as a negated comparison so equal bounds, a window wholly off the axis and NaN bounds
    // all give nothing.
    if (!(range.high > range.low)) {
        return std::nullopt;
    }
    return range;
}

void drawRealTimeLegend(const LineChart& chart, ChartCanvas& canvas) {
    const int h = chart.Height();
    drawLegend(canvas, ChartFont{scaledPixels(14)}, h, h + 5,
               {{20, kRequiredColour, "Acceptable Range"}});
}

std::vector<StepBand> stepResponseBands(std::uint16_t finalMa,
                                        const std::optional<VoltageWindow>& window, float yBottom,
                                        float yTop) {
    if (!window) {
        return {};
    }
    const auto allowance = static_cast<float>(kStepSettleAllowanceV);
    const float lo = window->lower;
    const float hi = window->upper;
    // Each call adds the green band between low and high and red bands from the axis bottom to low
    // and from high to the axis top, all across x1 to x2.
    const auto three = [&](std::vector<StepBand>& bands, int x1, int x2, float low, float high) {
        bands.push_back({x1, low, x2, high, kRequiredColour});
        bands.push_back({x1, yBottom, x2, low, kOutOfSpecColour});
        bands.push_back({x1, high, x2, yTop, kOutOfSpecColour});
    };
    std::vector<StepBand> bands;
    // Below that final current the widened band covers the whole capture; otherwise only the
    // settle time is widened and the rest of the span uses the bare window.
    if (finalMa < kStepAllowanceBelowMa) {
        three(bands, 0, kStepResponseSpanUs, lo - allowance, hi + allowance);
    } else {
        three(bands, 0, kStepSettleUs, lo - allowance, hi + allowance);
        three(bands, kStepSettleUs, kStepResponseSpanUs, lo, hi);
    }
    return bands;
}

void drawStepResponseOverlay(LineChart& chart, ChartCanvas& canvas,
                             const std::vector<StepBand>& bands) {
    for (const StepBand& band : bands) {
        chart.FillBandScaled(canvas, band.x1, band.y1, band.x2, band.y2, band.colour,
                             kStepBandDivisor);
    }
    const int h = chart.Height();
    drawLegend(canvas, ChartFont{scaledPixels(12)}, h + 2, h + 7,
               {{20, kRequiredColour, "Required Operating Range"},
                {175, kOutOfSpecColour, "Out of Spec"}});
}

void drawRealTimeAnnotations(const LineChart& chart, ChartCanvas& canvas,
                             std::uint16_t loadSetpointMa, float vMax, float vMin) {
    const ChartFont font{scaledPixels(14)};
    const int w = chart.Width();
    const int h = chart.Height();
    // The ripple of the whole run, not the sliding one of the summary line.
    const std::string lines[] = {
        formatText("Set Current = %dmA", int{loadSetpointMa}),
        formatText("Max Voltage = %.2fV", double{vMax}),
        formatText("Min Voltage = %.2fV", double{vMin}),
        formatText("Ripple = %.2fV", double{vMax - vMin}),
    };
    // 120 pixels left of the chart's right edge, further left when a font wider than the one
    // that room was made for would run the lines off the chart (the chart is drawn at x = 5).
    int widest = 0;
    for (const std::string& line : lines) {
        widest = std::max(widest, canvas.measureText(font, line).width);
    }
    // E.g. a chart width of 600 and a widest line of 150 pixels give min(480, 455) = 455, so the
    // lines end at the chart's right edge.
    const int x = std::min(w - 120, w + 5 - widest);
    int y = h - 120;
    for (const std::string& line : lines) {
        canvas.drawText(font, {x, y}, line, kTextColour);
        y += 20;
    }
}

void drawGraph(GraphWindowState& state, const PortStatus& port, bool estimateUpstreamVbus,
               ChartCanvas& canvas) {
    drawGraphBackground(state, port, estimateUpstreamVbus, canvas);
    drawGraphForeground(state, port, estimateUpstreamVbus, canvas);
}

void drawGraphBackground(GraphWindowState& state, const PortStatus& port, bool estimateUpstreamVbus,
                         ChartCanvas& canvas) {
    // Without a chart nothing is drawn; drawGraphForeground has the same guard.
    LineChart* chart = state.chart.get();
    if (chart == nullptr) {
        return;
    }
    if (state.activeType.load() == GraphType::RealTimeVoltage) {
        // The acceptable range follows the present load.
        const auto range = acceptableRange(liveVoltageWindow(port, estimateUpstreamVbus),
                                           static_cast<float>(state.yMin.load()),
                                           static_cast<float>(state.yMax.load()));
        // With no range, the series range is set to 0 to 0.
        chart->SetSeriesRange(0, range ? range->low : 0.0F, range ? range->high : 0.0F);
    }
    // The chart's origin on the canvas, the same (5, 5) drawRealTimeAnnotations counts on for its
    // right edge.
    chart->DrawBackground(canvas, 5, 5);
}

void drawGraphForeground(GraphWindowState& state, const PortStatus& port, bool estimateUpstreamVbus,
                         ChartCanvas& canvas) {
    LineChart* chart = state.chart.get();
    if (chart == nullptr) {
        return;
    }
    chart->DrawForeground(canvas);
    const auto yMin = static_cast<float>(state.yMin.load());
    const auto yMax = static_cast<float>(state.yMax.load());
    switch (state.activeType.load()) {
        case GraphType::VoltageVsCurrent:
            // The sweep overlay comes from the profile snapshot held in the state, not from the
            // live port.
            drawSweepOverlay(*chart, canvas, state.snapshot(), estimateUpstreamVbus, yMin, yMax);
            break;
        case GraphType::RealTimeVoltage:
            drawRealTimeLegend(*chart, canvas);
            break;
        case GraphType::StepResponse: {
            // The step bands use the live port's window for the last final current, as graphCsv
            // and resultVerdict do.
            const std::uint16_t finalMa = state.lastStepFinalMa.load();
            drawStepResponseOverlay(
                *chart, canvas,
                stepResponseBands(finalMa, stepResponseWindow(port, finalMa, estimateUpstreamVbus),
                                  yMin, yMax));
            break;
        }
    }
}

void drawSavedGraph(GraphWindowState& state, const PortStatus& port, bool estimateUpstreamVbus,
                    ChartCanvas& canvas, const std::function<void(ChartCanvas&)>& live) {
    drawGraph(state, port, estimateUpstreamVbus, canvas);
    // What live draws comes after the graph and before the annotations, so the figures are drawn
    // last.
    if (live) {
        live(canvas);
    }
    // Annotations only on the real-time graph and only when a chart exists.
    if (state.activeType.load() == GraphType::RealTimeVoltage && state.chart) {
        drawRealTimeAnnotations(*state.chart, canvas, port.loadSetpointMa.load(),
                                state.statistics.vMax.load(), state.statistics.vMin.load());
    }
}

}  // namespace wattline
