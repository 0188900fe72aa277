// SPDX-License-Identifier: GPL-3.0-or-later
#include "chart/line_chart.h"

#include <algorithm>
#include <cmath>

#include "chart/display_scale.h"

namespace wattline {

namespace {

constexpr int kMaxChartSize = 32767;
constexpr int kMaxPenWidth = 64;

bool validSeries(int series) {
    return series >= 0 && series < kMaxChartSeries;
}
bool validIndex(int index) {
    return index >= 0 && index < kMaxChartSamples;
}

// samples_ is one flat block in which each series has its own run of kMaxChartSamples floats, so
// series 1, index 5 is slot 131077. Callers check both arguments first.
std::size_t sampleSlot(int series, int index) {
    return static_cast<std::size_t>(series) * kMaxChartSamples + static_cast<std::size_t>(index);
}

}  // namespace

// Counts characters by their UTF-8 lead bytes, skipping continuation bytes 10xxxxxx, and cuts just
// before the lead byte of character maxCharacters + 1, so no sequence is split. "aé b" with a
// limit of 2 gives "aé". Text with no more characters than the limit comes back whole.
std::string cutText(std::string_view text, std::size_t maxCharacters) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool continuation = (byte & 0xC0u) == 0x80u;
        if (!continuation && characters++ == maxCharacters) {
            return std::string(text.substr(0, i));
        }
    }
    return std::string(text);
}

// Sizes are scaled by the display scale at construction only. make_unique value-initialises the
// sample block, so every sample starts at 0, not kNoValue. Labels stay null until first set, and a
// width of -1 marks one not yet measured.
LineChart::LineChart()
    : sampleSpacing_(scaledPixels(2)),
      pixelsPerSample_(static_cast<float>(scaledPixels(20))),
      samples_(std::make_unique<float[]>(kMaxChartSeries * std::size_t{kMaxChartSamples})),
      labels_(std::make_unique<std::unique_ptr<std::string>[]>(kMaxChartSamples)),
      labelWidths_(kMaxChartSamples, -1),
      gridPenWidth_(scaledPixels(1)) {
    for (Series& series : series_) {
        // scaledPixels truncates, so a scale of 0.25 would give a width of 0; the floor of 1
        // prevents that.
        series.lineWidth = std::max(1, scaledPixels(1));
    }
    series_[0].colour = {255, 0, 0};
    series_[1].colour = {0, 255, 0};
}

LineChart::~LineChart() = default;

// Called with mutex_ held. The figure only rises: it takes the largest count among the first
// seriesCount_ series but never goes lower, so shrinking a count or the series count leaves it as
// it was.
void LineChart::refreshSampleCountShown() {
    for (int s = 0; s < seriesCount_; ++s) {
        sampleCountShown_ = std::max(sampleCountShown_, series_[static_cast<std::size_t>(s)].count);
    }
}

int LineChart::SetSize(int width, int height) {
    // Checked before locking; a rejected size leaves the previous one in place.
    if (width < 1 || height < 1 || width > kMaxChartSize || height > kMaxChartSize) {
        return 1;
    }
    std::lock_guard lock(mutex_);
    width_ = width;
    height_ = height;
    return 0;
}

int LineChart::SetTitle(std::string_view text) {
    std::lock_guard lock(mutex_);
    // The cut counts characters, not bytes.
    title_ = cutText(text, kMaxChartTextLength);
    return 0;
}

int LineChart::SetYAxisTitle(std::string_view text) {
    std::lock_guard lock(mutex_);
    yAxisTitle_ = cutText(text, kMaxChartTextLength);
    return 0;
}

int LineChart::SetXAxisTitle(std::string_view text, int alignment) {
    // A bad alignment returns 1 and leaves the title unchanged as well.
    if (alignment < 0 || alignment > 2) {
        return 1;
    }
    std::lock_guard lock(mutex_);
    xAxisTitle_ = cutText(text, kMaxChartTextLength);
    xAxisTitleAlignment_ = alignment;
    return 0;
}

int LineChart::SetXRange(double minimum, double maximum) {
    // Written as a negation so that a NaN limit is refused; equal limits and infinities pass.
    if (!(minimum <= maximum)) {
        return 1;
    }
    std::lock_guard lock(mutex_);
    xMin_ = minimum;
    xMax_ = maximum;
    return 0;
}

int LineChart::SetYRange(float minimum, float maximum) {
    // Infinite or NaN limits would poison every pixel computed from the range.
    if (!std::isfinite(minimum) || !std::isfinite(maximum) || minimum > maximum) {
        return 1;
    }
    std::lock_guard lock(mutex_);
    yMin_ = minimum;
    yMax_ = maximum;
    yRangeSet_ = true;
    return 0;
}

int LineChart::SetYDivisions(int count) {
    std::lock_guard lock(mutex_);
    yDivisions_ = count;
    refreshSampleCountShown();
    return 0;
}

int LineChart::SetXDivisions(int count) {
    std::lock_guard lock(mutex_);
    xDivisions_ = count;
    refreshSampleCountShown();
    return 0;
}

int LineChart::SetSeriesCount(int count) {
    if (count < 0) {
        return 1;
    }
    std::lock_guard lock(mutex_);
    // Counts above kMaxChartSeries are held at it and still return 0; a count of 0 is allowed.
    seriesCount_ = std::min(count, kMaxChartSeries);
    refreshSampleCountShown();
    return 0;
}

int LineChart::SetSample(int series, int index, float value) {
    // The index is checked before the series, so a call with both wrong returns 1. The write
    // leaves the series' count alone, so a sample past that count is stored but not counted.
    if (!validIndex(index)) {
        return 1;
    }
    if (!validSeries(series)) {
        return 2;
    }
    std::lock_guard lock(mutex_);
    samples_[sampleSlot(series, index)] = value;
    // The version rises on every write, even when the value written is unchanged.
    ++series_[static_cast<std::size_t>(series)].version;
    refreshSampleCountShown();
    return 0;
}

int LineChart::SetSampleCount(int series, int count) {
    if (!validSeries(series)) {
        return 2;
    }
    // Out-of-range counts are clamped and stored anyway, then reported with 1: 200000 stores
    // 131072, and -3 stores 0.
    const int stored = std::clamp(count, 0, kMaxChartSamples);
    std::lock_guard lock(mutex_);
    series_[static_cast<std::size_t>(series)].count = stored;
    ++series_[static_cast<std::size_t>(series)].version;
    refreshSampleCountShown();
    return stored == count ? 0 : 1;
}

int LineChart::SetSampleLabel(int index, std::string_view text) {
    if (!validIndex(index)) {
        return 1;
    }
    // Cut before locking, so the lock covers only the store.
    const std::string cut = cutText(text, kMaxChartTextLength);
    std::lock_guard lock(mutex_);
    setLabelLocked(static_cast<std::size_t>(index), cut);
    return 0;
}

// The caller holds mutex_. A label string is made on first use. An equal text returns early,
// keeping the measured width and labelBand_. Any change marks the width unmeasured (-1) and drops
// labelBand_.
void LineChart::setLabelLocked(std::size_t index, std::string_view text) {
    auto& label = labels_[index];
    if (!label) {
        label = std::make_unique<std::string>();
        label->reserve(kMaxChartTextLength);
    } else if (*label == text) {
        return;
    }
    label->assign(text);
    labelWidths_[index] = -1;
    labelBand_.reset();
}

int LineChart::SetSamples(int series, std::span<const float> values,
                          std::span<const std::string> labels) {
    // More values than slots, or fewer labels than values, returns 1 before the series is checked;
    // extra labels are ignored.
    if (values.size() > static_cast<std::size_t>(kMaxChartSamples) ||
        labels.size() < values.size()) {
        return 1;
    }
    if (!validSeries(series)) {
        return 2;
    }
    std::lock_guard lock(mutex_);
    // Values and labels go to indices 0 upwards. The labels are shared by all series, and the
    // series' count is not changed here.
    for (std::size_t i = 0; i < values.size(); ++i) {
        samples_[sampleSlot(series, static_cast<int>(i))] = values[i];
        // Only a label of more bytes than the limit can have more characters.
        const std::string& text = labels[i];
        if (text.size() > kMaxChartTextLength) {
            setLabelLocked(i, cutText(text, kMaxChartTextLength));
        } else {
            setLabelLocked(i, text);
        }
    }
    ++series_[static_cast<std::size_t>(series)].version;
    refreshSampleCountShown();
    return 0;
}

int LineChart::SetSeriesRange(int series, float low, float high) {
    if (!validSeries(series)) {
        return 1;
    }
    // The band's limits must be finite and in order, else the call returns 2.
    if (!std::isfinite(low) || !std::isfinite(high) || low > high) {
        return 2;
    }
    std::lock_guard lock(mutex_);
    series_[static_cast<std::size_t>(series)].bandLow = low;
    series_[static_cast<std::size_t>(series)].bandHigh = high;
    return 0;
}

int LineChart::SetSeriesColour(int series, Rgb colour) {
    if (!validSeries(series)) {
        return 1;
    }
    std::lock_guard lock(mutex_);
    series_[static_cast<std::size_t>(series)].colour = colour;
    return 0;
}

int LineChart::SetSeriesLineWidth(int series, int width) {
    if (!validSeries(series)) {
        return 1;
    }
    if (width < 1 || width > kMaxPenWidth) {
        return 2;
    }
    std::lock_guard lock(mutex_);
    series_[static_cast<std::size_t>(series)].lineWidth = width;
    return 0;
}

int LineChart::SetSeriesMarkers(int series, bool on) {
    if (!validSeries(series)) {
        return 1;
    }
    std::lock_guard lock(mutex_);
    series_[static_cast<std::size_t>(series)].markers = on;
    return 0;
}

int LineChart::SetGrid(bool on, int penWidth) {
    // The pen width is checked even when the grid is being turned off.
    if (penWidth < 1 || penWidth > kMaxPenWidth) {
        return 1;
    }
    std::lock_guard lock(mutex_);
    grid_ = on;
    gridPenWidth_ = penWidth;
    return 0;
}

int LineChart::SetXValueLabels(bool on) {
    std::lock_guard lock(mutex_);
    xValueLabels_ = on;
    return 0;
}

int LineChart::SetYTickLabels(bool on) {
    std::lock_guard lock(mutex_);
    yTickLabels_ = on;
    return 0;
}

int LineChart::SetHideSampleLabels(bool on) {
    std::lock_guard lock(mutex_);
    hideSampleLabels_ = on;
    return 0;
}

int LineChart::SetColours(Rgb background, Rgb secondColour, bool gradient) {
    std::lock_guard lock(mutex_);
    background_ = background;
    secondBackground_ = secondColour;
    gradient_ = gradient;
    return 0;
}

int LineChart::SetBackgroundImage() {
    return 0;
}

int LineChart::SetOverlayXDivisor(int divisor) {
    if (divisor < 1) {
        return 1;
    }
    std::lock_guard lock(mutex_);
    overlayXDivisor_ = divisor;
    return 0;
}

int LineChart::Width() const {
    std::lock_guard lock(mutex_);
    return width_;
}

int LineChart::Height() const {
    std::lock_guard lock(mutex_);
    return height_;
}

ChartRect LineChart::PlotRect() const {
    std::lock_guard lock(mutex_);
    return plotRect_;
}

std::optional<int> LineChart::SampleX(int index) const {
    std::lock_guard lock(mutex_);
    // There is no mapping until lastDraw_ holds a draw. After that, x follows the mapping kept in
    // lastDraw_, not the current settings, and any index is accepted.
    if (!lastDraw_) {
        return std::nullopt;
    }
    return lastDraw_->x.x(index);
}

std::optional<ChartRect> LineChart::DrawnPlotRect() const {
    std::lock_guard lock(mutex_);
    if (!lastDraw_) {
        return std::nullopt;
    }
    // Unlike PlotRect, which returns plotRect_, this is the plot rectangle kept with lastDraw_.
    return lastDraw_->plot;
}

int LineChart::YDivisions() const {
    std::lock_guard lock(mutex_);
    return yDivisions_;
}

float LineChart::PixelsPerSample() const {
    std::lock_guard lock(mutex_);
    return pixelsPerSample_;
}

int LineChart::SampleCountShown() const {
    std::lock_guard lock(mutex_);
    return sampleCountShown_;
}

int LineChart::SampleCount(int series) const {
    if (!validSeries(series)) {
        return 0;
    }
    std::lock_guard lock(mutex_);
    return series_[static_cast<std::size_t>(series)].count;
}

float LineChart::Sample(int series, int index) const {
    // An invalid series or index returns kNoValue, the same value as a sample marked empty.
    if (!validSeries(series) || !validIndex(index)) {
        return kNoValue;
    }
    std::lock_guard lock(mutex_);
    return samples_[sampleSlot(series, index)];
}

std::string LineChart::SampleLabel(int index) const {
    if (!validIndex(index)) {
        return {};
    }
    std::lock_guard lock(mutex_);
    const auto& label = labels_[static_cast<std::size_t>(index)];
    // A label that was never set reads as an empty string, the same as one set to empty.
    return label ? *label : std::string();
}

std::string LineChart::Title() const {
    std::lock_guard lock(mutex_);
    // An unset title reads as empty.
    return title_.value_or(std::string());
}

}  // namespace wattline
