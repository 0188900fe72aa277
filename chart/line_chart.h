// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chart/chart_canvas.h"
#include "chart/chart_geometry.h"

namespace wattline {

// Longest title or sample label kept, in characters; longer texts are cut.
inline constexpr std::size_t kMaxChartTextLength = 127;

// Cuts UTF-8 `text` to at most `maxCharacters` characters without splitting one.
std::string cutText(std::string_view text, std::size_t maxCharacters);

// A line chart of up to two series of float samples plotted against their sample index, with
// title, axis titles, a Y scale, optional grid, rotated per-sample labels, a value band per
// series, and translucent overlays drawn in data units afterwards.
//
// Setters return 0 on success and a small error code otherwise; a failed call changes nothing
// unless documented. Every member is guarded by one mutex, so a test thread may write samples
// and labels while the window thread draws (a draw may then show a series half updated).
class LineChart {
public:
    LineChart();
    ~LineChart();
    LineChart(const LineChart&) = delete;
    LineChart& operator=(const LineChart&) = delete;

    // Paints the whole chart with its top-left corner at (left, top).
    void Draw(ChartCanvas& canvas, int left, int top);
    // Draw in two parts, for a window that keeps the pixels of what changes seldom: the
    // background (titles, scale, grid, axes and the first series' band) and then, over it, what
    // moves with the samples (their labels and the series). DrawForeground draws on the layout
    // of the last DrawBackground, and nothing before the first.
    void DrawBackground(ChartCanvas& canvas, int left, int top);
    void DrawForeground(ChartCanvas& canvas);

    // 1 when a size is outside 1..32767 pixels.
    int SetSize(int width, int height);
    int SetTitle(std::string_view text);
    int SetYAxisTitle(std::string_view text);
    // Alignment 0 centred, 1 left, 2 right; 1 for any other alignment.
    int SetXAxisTitle(std::string_view text, int alignment);
    // 1 when minimum > maximum or either is not a number.
    int SetXRange(double minimum, double maximum);
    int SetYRange(float minimum, float maximum);
    int SetYDivisions(int count);
    int SetXDivisions(int count);
    // A count above 2 is stored as 2; a negative count returns 1.
    int SetSeriesCount(int count);
    // 1 when index is outside 0..131071, 2 when series is outside 0..1.
    int SetSample(int series, int index, float value);
    // 2 when series is outside 0..1; a count outside 0..131072 is stored clamped and returns 1.
    int SetSampleCount(int series, int count);
    // 1 when index is outside 0..131071.
    int SetSampleLabel(int index, std::string_view text);
    // Samples 0.. of a series and the labels of the same indexes in one locked pass, as
    // SetSample and SetSampleLabel would set them one by one: a live graph rewrites its whole
    // window many times a second. 1 when there are more values than indexes or fewer labels
    // than values, 2 when series is outside 0..1; nothing is set then.
    int SetSamples(int series, std::span<const float> values, std::span<const std::string> labels);
    // 1 when series is outside 0..1, 2 when low > high (or not numbers).
    int SetSeriesRange(int series, float low, float high);
    int SetSeriesColour(int series, Rgb colour);
    // 2 when width is outside 1..64.
    int SetSeriesLineWidth(int series, int width);
    int SetSeriesMarkers(int series, bool on);
    // 1 when the pen width is outside 1..64.
    int SetGrid(bool on, int penWidth);
    int SetXValueLabels(bool on);
    int SetYTickLabels(bool on);
    int SetHideSampleLabels(bool on);
    // Black as the first colour means no plot fill (unless the gradient is on).
    int SetColours(Rgb background, Rgb secondColour, bool gradient);
    // The chart draws no background picture; clearing one is always done.
    int SetBackgroundImage();

    // The divisor that turns the x values of FillBand and FillPolygon into sample indexes (the
    // graph window's units per sample); 1 when divisor < 1.
    int SetOverlayXDivisor(int divisor);

    // Overlays in data units against the last draw, filled with the colour at alpha 64 and cut
    // to the plot rectangle: 1 for a bad argument (divisor 0, x and y lists of different
    // lengths), 2 when there is no draw with a Y range to map them to.
    int FillBand(ChartCanvas& canvas, int x1, float y1, int x2, float y2, Rgb colour);
    int FillBandScaled(ChartCanvas& canvas, int x1, float y1, int x2, float y2, Rgb colour,
                       std::uint16_t divisor);
    int FillPolygon(ChartCanvas& canvas, std::span<const int> xs, std::span<const float> ys,
                    Rgb colour);

    int Width() const;
    int Height() const;
    ChartRect PlotRect() const;
    // Where the last draw put the sample of that index (relative to the canvas); none before a
    // draw. Lets overlays share the samples' time axis.
    std::optional<int> SampleX(int index) const;
    // The plot rectangle of the last draw, on the canvas.
    std::optional<ChartRect> DrawnPlotRect() const;

    // Read-back for callers and checks.
    int YDivisions() const;
    float PixelsPerSample() const;
    int SampleCountShown() const;
    int SampleCount(int series) const;
    float Sample(int series, int index) const;
    std::string SampleLabel(int index) const;
    std::string Title() const;

private:
    struct Series {
        int count = 0;
        float bandLow = 0.0f;
        float bandHigh = 0.0f;
        bool markers = false;
        int lineWidth = 1;
        Rgb colour;
        // The binned line of the last draw, reused while samples and mapping stay the same
        // (the graph window repaints far more often than samples change).
        std::uint64_t version = 0;  // bumped by every sample or count change
        std::uint64_t binnedVersion = ~std::uint64_t{0};
        int binnedCount = -1;
        SampleXMapping binnedMapping;
        std::vector<LinePoint> binned;
    };

    // The scale and mappings of the last draw, read by the overlays.
    struct LastDraw {
        YMapping y;
        SampleXMapping x;
        ChartRect plot;
    };
    // Where the last background put the samples and their labels.
    struct Frame {
        SampleXMapping x;
        int count = 0;
        int step = 1;
        int labelBottom = 0;
    };

    void refreshSampleCountShown();
    void setLabelLocked(std::size_t index, std::string_view text);
    int labelBandHeight(ChartCanvas& canvas, ChartFont font, int count);
    void drawGridAndTicks(ChartCanvas& canvas, const YMapping& yMap, const SampleXMapping& xMap,
                          int left, int count, int step);
    void drawAxes(ChartCanvas& canvas);
    void drawBackgroundLocked(ChartCanvas& canvas, int left, int top);
    void drawForegroundLocked(ChartCanvas& canvas);
    void drawSeriesBand(ChartCanvas& canvas, int seriesIndex, const YMapping& yMap);
    void drawSeriesLine(ChartCanvas& canvas, int seriesIndex, const YMapping& yMap,
                        const SampleXMapping& xMap, int count);
    int fillOverlay(ChartCanvas& canvas, std::span<const int> xs, std::span<const float> ys,
                    Rgb colour, int divisor, bool rectangle);

    mutable std::mutex mutex_;  // guards every member below

    bool hideSampleLabels_ = false;
    int yDivisions_ = 12;
    int xDivisions_ = 10;
    int sampleSpacing_;
    float pixelsPerSample_;
    float yMax_ = 1.0f;
    float yMin_ = 0.0f;
    bool yRangeSet_ = false;
    double xMax_ = 1.0;
    double xMin_ = 0.0;
    int sampleCountShown_ = 0;  // never shrinks
    int seriesCount_ = 0;
    std::array<Series, kMaxChartSeries> series_;
    std::unique_ptr<float[]> samples_;  // kMaxChartSeries x kMaxChartSamples, allocated once
    // Sample labels are created on first use; their measured widths are kept until the text or
    // the canvas' text metrics change (-1: not measured).
    std::unique_ptr<std::unique_ptr<std::string>[]> labels_;
    std::vector<int> labelWidths_;
    std::uint64_t labelMetricsKey_ = 0;
    int labelFontHeight_ = -1;
    std::optional<int> labelBand_;
    int labelBandCount_ = -1;
    std::optional<std::string> title_;
    std::optional<std::string> yAxisTitle_;
    std::optional<std::string> xAxisTitle_;
    int xAxisTitleAlignment_ = 0;
    int width_ = 400;
    int height_ = 350;
    ChartRect plotRect_;
    Rgb background_{200, 200, 200};
    Rgb secondBackground_{255, 255, 255};
    bool gradient_ = false;
    int axisPenWidth_ = 2;
    bool grid_ = false;
    int gridPenWidth_;
    bool xValueLabels_ = true;
    bool yTickLabels_ = true;
    int overlayXDivisor_ = 1;
    std::optional<LastDraw> lastDraw_;
    std::optional<Frame> frame_;
    std::vector<ChartPoint> pixels_;  // scratch of drawSeriesLine, kept to avoid reallocation
};

}  // namespace wattline
