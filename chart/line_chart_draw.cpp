// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing and overlays of LineChart; every function here runs with mutex_ held.
#include <algorithm>
#include <array>
#include <cmath>

#include "chart/display_scale.h"
#include "chart/line_chart.h"

namespace wattline {

namespace {

constexpr Rgb kTextColour{0, 0, 0};
constexpr Rgb kAxisColour{128, 128, 128};
// Grid lines are drawn at half opacity, so they stay lighter than the solid axes where the two
// overlap.
constexpr Rgba kGridColour{{127, 127, 127}, 127};
constexpr Rgb kBandColour{0, 255, 0};
// This alpha is shared by the series bands, their dotted edges and every overlay, so these fills
// stay translucent over the lines beneath them.
constexpr std::uint8_t kTranslucentAlpha = 64;
constexpr int kMarkerRadius = 2;
constexpr int kYAxisTitleGap = 5;

struct ChartFonts {
    ChartFont sampleLabel;
    ChartFont axis;  // Y axis title and tick labels
    ChartFont title;
    ChartFont xAxisTitle;
};

// The fonts are built anew on each call from scaledPixels of fixed sizes, and nothing here keeps
// them between draws.
ChartFonts chartFonts() {
    return {{scaledPixels(11)}, {scaledPixels(12)}, {scaledPixels(24)}, {scaledPixels(12)}};
}

}  // namespace

// Both halves run under one lock, so no setter can change the layout between them; when
// DrawBackground and DrawForeground are called separately, a setter may run in between, and the
// foreground still uses the Frame of the last background.
void LineChart::Draw(ChartCanvas& canvas, int left, int top) {
    std::lock_guard lock(mutex_);
    drawBackgroundLocked(canvas, left, top);
    drawForegroundLocked(canvas);
}

void LineChart::DrawBackground(ChartCanvas& canvas, int left, int top) {
    std::lock_guard lock(mutex_);
    drawBackgroundLocked(canvas, left, top);
}

void LineChart::DrawForeground(ChartCanvas& canvas) {
    std::lock_guard lock(mutex_);
    drawForegroundLocked(canvas);
}

void LineChart::drawBackgroundLocked(ChartCanvas& canvas, int left, int top) {
    const ChartFonts fonts = chartFonts();
    // Clearing both first means an early return leaves no stale layout: with an empty plot or a Y
    // range of zero width, lastDraw_ stays empty, so overlays return 2 and the foreground draws
    // labels but no series.
    lastDraw_.reset();
    frame_.reset();

    // Pixels taken from the top by the title and then the Y axis title, which are stacked; the
    // plot starts below them.
    int used = 0;
    if (title_) {
        canvas.drawText(fonts.title, {left, top}, *title_, kTextColour);
        used += canvas.measureText(fonts.title, *title_).height;
    }
    if (yAxisTitle_) {
        canvas.drawText(fonts.axis, {left, top + used}, *yAxisTitle_, kTextColour);
        used += canvas.measureText(fonts.axis, *yAxisTitle_).height + kYAxisTitleGap;
    }

    // The Y maximum's label decides how much room the tick labels take left of the plot.
    YScale scale = computeYScale(yMin_, yMax_, yDivisions_);
    int plotLeft = left + scaledPixels(5);
    if (yTickLabels_) {
        // Only the Y maximum's label is measured to size the margin left of the plot.
        plotLeft += canvas.measureText(fonts.axis, formatYValue(yMax_, scale.labelFormat)).width;
    }

    // Sample labels end 5 pixels below the height left for the plot; without an X axis title
    // those 5 pixels are kept inside the chart rather than drawn below its bottom edge.
    int heightLeft = height_ - used - scaledPixels(5);
    if (xAxisTitle_) {
        const TextSize size = canvas.measureText(fonts.xAxisTitle, *xAxisTitle_);
        // Centred unless the alignment is 1 (left) or 2 (right).
        int x = left + (width_ - size.width) / 2;
        if (xAxisTitleAlignment_ == 1) {
            x = left;
        } else if (xAxisTitleAlignment_ == 2) {
            x = left + width_ - size.width;
        }
        canvas.drawText(fonts.xAxisTitle, {x, top + height_ - size.height}, *xAxisTitle_,
                        kTextColour);
        // With an X axis title, its height and 8 scaled pixels come off the plot height instead of
        // the 5 above.
        heightLeft = height_ - used - size.height - scaledPixels(8);
    }

    // sampleCountShown_ never shrinks, so the x mapping keeps room for the longest series ever
    // set.
    const int count = sampleCountShown_;
    const SampleXMapping xMap =
        computeSampleXMapping(plotLeft, width_ - (plotLeft - left), sampleSpacing_, count);
    // Kept for the PixelsPerSample read-back.
    pixelsPerSample_ = xMap.pixelsPerSample;
    // Every step-th index from 0 gets a label and, with the grid on, a vertical grid line.
    const int step = labelStep(count, xDivisions_);

    // The band under the plot is reserved for the labels even while they are hidden, so the
    // plot does not jump when they appear. The labels are drawn with the series: they move
    // with the samples, and nothing else is drawn in their band.
    const int band = labelBandHeight(canvas, fonts.sampleLabel, count);
    // Labels are drawn upwards from labelBottom. When scaledPixels(n) is n, with top 0, used 30,
    // heightLeft 300 and a band of 40: labelBottom is 305, and the plot bottom is 30 + 300 - 40 -
    // 2 = 288.
    frame_ = Frame{xMap, count, step, top + used + heightLeft + scaledPixels(5)};

    plotRect_ = {plotLeft, top + used, left + width_,
                 top + used + heightLeft - band - scaledPixels(2)};
    const ChartRect plot = plotRect_;
    // An empty plot still keeps frame_, so the foreground can draw the sample labels.
    if (plot.empty()) {
        return;
    }

    if (gradient_) {
        // The gradient is filled from one pixel above and left of the plot rectangle.
        canvas.fillVerticalGradient({plot.left - 1, plot.top - 1, plot.right, plot.bottom},
                                    background_, secondBackground_);
    } else if (background_ != Rgb{}) {
        canvas.fillRect(plot, {background_, 255});
    }

    // The range is taken in double, so two far-apart float limits cannot overflow the subtraction.
    const double range = static_cast<double>(yMax_) - static_cast<double>(yMin_);
    if (range > 0.0) {
        if (scale.integerMode) {
            // The divisions chosen in integer mode are written back, so YDivisions reports them
            // and the next draw's computeYScale starts from them.
            yDivisions_ = scale.divisions;
        } else if (scale.divisions > plot.height()) {
            // More divisions than pixel rows would draw nothing useful, only cost time.
            scale.divisions = plot.height();
            // valueStep is recomputed so the fewer divisions still span the range: range 1000 on
            // 200 rows with 500 divisions becomes 200 divisions of 5.
            scale.valueStep = range / scale.divisions;
        }
        // pixelStep is an integer quotient, so leftover rows stay unused at the top: a height of
        // 250 with 12 divisions gives steps of 20, and the top tick sits 240 pixels above the
        // bottom.
        const YMapping yMap{plot.bottom, plot.height() / scale.divisions, scale, yMin_};
        drawGridAndTicks(canvas, yMap, xMap, left, count, step);
        drawAxes(canvas);
        // Overlays map their data units through this.
        lastDraw_ = LastDraw{yMap, xMap, plot};
        // The first series' band lies under every line; later bands are drawn over the lines
        // of the series before them, as each series is drawn in turn.
        if (seriesCount_ > 0) {
            drawSeriesBand(canvas, 0, yMap);
        }
    } else {
        // A Y range of zero width has no scale: only the frame is drawn.
        drawAxes(canvas);
    }
}

void LineChart::drawForegroundLocked(ChartCanvas& canvas) {
    if (!frame_) {
        return;
    }
    const Frame frame = *frame_;
    if (!hideSampleLabels_) {
        const ChartFont font = chartFonts().sampleLabel;
        // Uses the same indexes as the vertical grid lines drawn in the background.
        for (int i = 0; i < frame.count; i += frame.step) {
            const auto& label = labels_[static_cast<std::size_t>(i)];
            if (!label || label->empty()) {
                continue;
            }
            const TextSize size = canvas.measureText(font, *label);
            // Upward text runs its height along x, so shifting by half the height centres the
            // label on the sample.
            canvas.drawTextUpwards(font, {frame.x.x(i) - size.height / 2, frame.labelBottom},
                                   *label, kTextColour);
        }
    }
    if (!lastDraw_) {
        return;
    }
    // Series 0's band was drawn in the background; each later band is drawn just before its own
    // line, so it covers the lines of the series before it.
    for (int s = 0; s < seriesCount_; ++s) {
        if (s > 0) {
            drawSeriesBand(canvas, s, lastDraw_->y);
        }
        // Lines are limited to the count of the last background; samples added since then wait for
        // the next DrawBackground.
        drawSeriesLine(canvas, s, lastDraw_->y, lastDraw_->x, frame.count);
    }
}

// Returns the widest sample label, which is the band's height because labels stand upright. Every
// index below count is measured, labelled or not, and visible or hidden, and each measured width
// is cached per index. A change of the canvas' text metrics key or of the font height throws away
// all the widths. The band itself is reused while count is unchanged and labelBand_ is still set.
int LineChart::labelBandHeight(ChartCanvas& canvas, ChartFont font, int count) {
    const std::uint64_t key = canvas.textMetricsKey();
    if (key != labelMetricsKey_ || font.pixelHeight != labelFontHeight_) {
        std::fill(labelWidths_.begin(), labelWidths_.end(), -1);
        labelMetricsKey_ = key;
        labelFontHeight_ = font.pixelHeight;
        labelBand_.reset();
    }
    if (labelBand_ && labelBandCount_ == count) {
        return *labelBand_;
    }
    int longest = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        int& width = labelWidths_[i];
        if (width < 0) {
            const auto& label = labels_[i];
            // A missing or empty label is stored as width 0, so it is not looked at again until
            // the cache is cleared.
            width = label && !label->empty() ? canvas.measureText(font, *label).width : 0;
        }
        longest = std::max(longest, width);
    }
    labelBand_ = longest;
    labelBandCount_ = count;
    return longest;
}

void LineChart::drawGridAndTicks(ChartCanvas& canvas, const YMapping& yMap,
                                 const SampleXMapping& xMap, int left, int count, int step) {
    const ChartRect plot = plotRect_;
    const int divisions = yMap.scale.divisions;
    if (grid_) {
        const ChartPen pen{kGridColour, gridPenWidth_, LineStyle::Dotted};
        // Starts at 1, because division 0 is the bottom axis, and goes up to the top tick.
        for (int i = 1; i <= divisions; ++i) {
            const int y = plot.bottom - i * yMap.pixelStep;
            canvas.drawLine({plot.left, y}, {plot.right - 1, y}, pen);
        }
        for (int i = 0; i < count; i += step) {
            const int x = xMap.x(i);
            canvas.drawLine({x, plot.top}, {x, plot.bottom}, pen);
        }
    }
    if (yTickLabels_) {
        const ChartFont font = chartFonts().axis;
        // Tick labels go at the chart's left edge, vertically centred on each tick, with values
        // from yMin_ upwards in steps of valueStep.
        for (int i = 0; i <= divisions; ++i) {
            const std::string text =
                formatYValue(yMin_ + i * yMap.scale.valueStep, yMap.scale.labelFormat);
            const TextSize size = canvas.measureText(font, text);
            canvas.drawText(font, {left, plot.bottom - i * yMap.pixelStep - size.height / 2}, text,
                            kTextColour);
        }
    }
}

void LineChart::drawAxes(ChartCanvas& canvas) {
    const ChartRect plot = plotRect_;
    const ChartPen pen{{kAxisColour, 255}, axisPenWidth_, LineStyle::Solid};
    canvas.drawLine({plot.left, plot.top}, {plot.left, plot.bottom}, pen);
    // Like the grid lines, the bottom axis stops one pixel short of plot.right.
    canvas.drawLine({plot.left, plot.bottom}, {plot.right - 1, plot.bottom}, pen);
}

void LineChart::drawSeriesBand(ChartCanvas& canvas, int seriesIndex, const YMapping& yMap) {
    const Series& series = series_[static_cast<std::size_t>(seriesIndex)];
    const ChartRect plot = plotRect_;
    // Equal bounds, such as the default 0 and 0, draw no band.
    if (series.bandHigh > series.bandLow) {
        // Higher values map to smaller y, so high gives the band's top edge.
        const int high = yMap.y(series.bandHigh);
        const int low = yMap.y(series.bandLow);
        const ChartRect band{plot.left, std::max(high, plot.top), plot.right,
                             std::min(low, plot.bottom)};
        if (!band.empty()) {
            // Every series' band is filled with kBandColour; only the dotted edges take the series
            // colour.
            canvas.fillRect(band, {kBandColour, kTranslucentAlpha});
        }
        const ChartPen edge{{series.colour, kTranslucentAlpha}, 1, LineStyle::Dotted};
        for (const int y : {high, low}) {
            // Each edge is drawn only when it falls inside the plot, so a band reaching past the
            // scale shows no edge on that side.
            if (y >= plot.top && y <= plot.bottom) {
                canvas.drawLine({plot.left, y}, {plot.right - 1, y}, edge);
            }
        }
    }
}

void LineChart::drawSeriesLine(ChartCanvas& canvas, int seriesIndex, const YMapping& yMap,
                               const SampleXMapping& xMap, int count) {
    Series& series = series_[static_cast<std::size_t>(seriesIndex)];
    const ChartRect plot = plotRect_;

    const int drawnCount = std::min(series.count, count);
    // Samples are rebinned only when they changed (the version), when the drawn count changed, or
    // when the x mapping moved, for example after a resize; otherwise the cached points are
    // reused.
    if (series.binnedVersion != series.version || series.binnedCount != drawnCount ||
        !(series.binnedMapping == xMap)) {
        const float* samples =
            samples_.get() + static_cast<std::size_t>(seriesIndex) * kMaxChartSamples;
        binSeries(
            drawnCount, xMap, [samples](int i) { return samples[static_cast<std::size_t>(i)]; },
            series.binned);
        series.binnedVersion = series.version;
        series.binnedCount = drawnCount;
        series.binnedMapping = xMap;
    }
    const std::vector<LinePoint>& points = series.binned;
    if (points.empty()) {
        return;
    }

    // Out-of-range values stay inside the plot instead of writing over titles and labels.
    canvas.setClip(plot);
    const ChartPen pen{{series.colour, 255}, series.lineWidth, LineStyle::Solid};
    pixels_.clear();
    auto flushRun = [&] {
        // A run with a single point draws no line, though markers still show it.
        if (pixels_.size() > 1) {
            canvas.drawPolyline(pixels_, pen);
        }
        pixels_.clear();
    };
    for (const LinePoint& point : points) {
        if (point.startsRun) {
            flushRun();
        }
        const ChartPoint pixel{point.x, yMap.y(point.value)};
        // A steady value is a row of points: the row's two ends draw the same pixels, and a
        // thick line's outline costs the painter per point.
        const std::size_t n = pixels_.size();
        // A run of three points at the same row merges into the last one: points (10,50) and
        // (11,50) followed by (12,50) become (10,50) and (12,50).
        if (n >= 2 && pixels_[n - 1].y == pixel.y && pixels_[n - 2].y == pixel.y &&
            pixels_[n - 2].x < pixels_[n - 1].x && pixels_[n - 1].x < pixel.x) {
            pixels_[n - 1].x = pixel.x;
            continue;
        }
        pixels_.push_back(pixel);
    }
    flushRun();
    if (series.markers) {
        // Markers go on the binned points, not on each sample.
        for (const LinePoint& point : points) {
            canvas.drawDot({point.x, yMap.y(point.value)}, kMarkerRadius, series.colour);
        }
    }
    canvas.clearClip();
}

// The two corners are copied before locking, and the stored divisor is used.
int LineChart::FillBand(ChartCanvas& canvas, int x1, float y1, int x2, float y2, Rgb colour) {
    const std::array xs{x1, x2};
    const std::array ys{y1, y2};
    std::lock_guard lock(mutex_);
    return fillOverlay(canvas, xs, ys, colour, overlayXDivisor_, true);
}

int LineChart::FillBandScaled(ChartCanvas& canvas, int x1, float y1, int x2, float y2, Rgb colour,
                              std::uint16_t divisor) {
    const std::array xs{x1, x2};
    const std::array ys{y1, y2};
    std::lock_guard lock(mutex_);
    // A divisor of 0 makes fillOverlay return 1.
    return fillOverlay(canvas, xs, ys, colour, divisor, true);
}

int LineChart::FillPolygon(ChartCanvas& canvas, std::span<const int> xs, std::span<const float> ys,
                           Rgb colour) {
    std::lock_guard lock(mutex_);
    return fillOverlay(canvas, xs, ys, colour, overlayXDivisor_, false);
}

int LineChart::fillOverlay(ChartCanvas& canvas, std::span<const int> xs, std::span<const float> ys,
                           Rgb colour, int divisor, bool rectangle) {
    // A bad argument is reported before a missing draw, so it returns 1 even before any draw.
    if (divisor < 1 || xs.size() != ys.size()) {
        return 1;
    }
    if (!lastDraw_) {
        return 2;
    }
    std::vector<ChartPoint> points;
    points.reserve(xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const float y = ys[i];
        // Integer division turns the x value into a sample index: divisor 10 and x 125 give index
        // 12. A y that is not finite is placed on the plot's bottom edge.
        points.push_back({lastDraw_->x.x(xs[i] / divisor),
                          std::isfinite(y) ? lastDraw_->y.y(y) : lastDraw_->plot.bottom});
    }
    const Rgba fill{colour, kTranslucentAlpha};
    canvas.setClip(lastDraw_->plot);
    if (rectangle) {
        // The rectangle is normalised from the two corners, so the corners may be given in either
        // order.
        const ChartRect rect{std::min(points[0].x, points[1].x), std::min(points[0].y, points[1].y),
                             std::max(points[0].x, points[1].x),
                             std::max(points[0].y, points[1].y)};
        if (!rect.empty()) {
            canvas.fillRect(rect, fill);
        }
    } else if (points.size() >= 3) {
        canvas.fillPolygon(points, fill);
    }
    canvas.clearClip();
    return 0;
}

}  // namespace wattline
