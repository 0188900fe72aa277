// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cmath>
#include <string>
#include <vector>

// The chart's scale, mapping and binning arithmetic, free of any drawing so that it can be
// checked number by number.

namespace wattline {

// A sample holding this value is empty and is not drawn.
inline constexpr float kNoValue = -99999.0f;
inline constexpr int kMaxChartSamples = 131072;
inline constexpr int kMaxChartSeries = 2;

inline bool isNoValue(float value) {
    return value == kNoValue || !std::isfinite(value);
}

enum class YLabelFormat { Whole, OneDecimal, TwoDecimals };

struct YScale {
    int divisions = 1;       // intervals drawn
    double valueStep = 0.0;  // value per interval
    bool integerMode = false;
    YLabelFormat labelFormat = YLabelFormat::OneDecimal;
};

// Integer mode (range wider than the divisions) keeps whole value steps: the divisions become
// 10, 5, 2 or 1, the first that divides the whole part of the range. Otherwise the range is cut
// into the requested divisions. Divisions below 1 count as 1.
YScale computeYScale(double yMin, double yMax, int requestedDivisions);

// "%d" (whole numbers) in integer mode with a maximum above 10, else "%0.1f" for ranges of at
// least 1, else "%0.2f".
YLabelFormat yLabelFormat(bool integerMode, double yMin, double yMax);
std::string formatYValue(double value, YLabelFormat format);

// Value to pixel row: the scale's divisions span `divisions` x `pixelStep` pixels upwards from
// the plot bottom and `divisions` x `valueStep` in value, so lines, bands, overlays and tick
// labels agree.
struct YMapping {
    int plotBottom = 0;
    int pixelStep = 0;
    YScale scale;
    double yMin = 0.0;
    int y(double value) const;
};

// Sample index to pixel column: sample i sits at plotLeft + g + trunc(i p) + trunc(i g) when
// p >= 1, and at plotLeft + g + trunc(i p) + trunc(i g p) when p < 1, so n samples fill the
// plot width (g: sample spacing, p: pixels per sample). p is kept as the exact fraction
// pixels / samples so that the sample after the last lands exactly on the plot's right edge.
struct SampleXMapping {
    int plotLeft = 0;
    int spacing = 0;
    float pixelsPerSample = 1.0f;
    long long pixels = 1;  // p = pixels / samples
    long long samples = 1;
    int x(long long index) const;
    friend bool operator==(const SampleXMapping&, const SampleXMapping&) = default;
};

// Yields x(0), x(1), x(2), ... of a mapping exactly, without a division per sample (the
// binning walks every sample of a draw).
class SampleXWalker {
public:
    explicit SampleXWalker(const SampleXMapping& mapping);
    int next();

private:
    struct Term {  // index x numerator / denominator, kept as quotient and remainder
        long long quotient = 0;
        long long remainder = 0;
        long long stepQuotient = 0;
        long long stepRemainder = 0;
    };
    void advance(Term& term) const;

    long long origin_;
    long long denominator_;
    Term samples_;
    Term spacing_;
};

SampleXMapping computeSampleXMapping(int plotLeft, int plotWidth, int spacing, int sampleCount);

// Every how many samples a label and a vertical grid line are drawn: 1 below 16 samples, else
// sampleCount / xDivisions, never below 1.
int labelStep(int sampleCount, int xDivisions);

// One point of a series' line: the average of the samples in one pixel column.
struct LinePoint {
    int x = 0;
    double value = 0.0;
    bool startsRun =
        false;  // the line does not come from the previous point (first or after a gap)
    friend bool operator==(const LinePoint&, const LinePoint&) = default;
};

// Averages the samples that fall into the same pixel column, leaving empty samples out. A column
// without any value is not drawn and the next drawn point starts a new run, so gaps stay open.
// The number of points never exceeds the number of columns the samples span.
template <typename ReadSample>
void binSeries(int count, const SampleXMapping& mapping, ReadSample&& read,
               std::vector<LinePoint>& out) {
    out.clear();
    SampleXWalker walker(mapping);
    bool gap = true;
    int column = 0;
    double sum = 0.0;
    int values = 0;
    auto flush = [&] {
        if (values > 0) {
            out.push_back({column, sum / values, gap});
            gap = false;
        } else {
            gap = true;
        }
    };
    for (int i = 0; i < count; ++i) {
        const int x = walker.next();
        if (i == 0 || x != column) {
            if (i != 0) {
                flush();
            }
            column = x;
            sum = 0.0;
            values = 0;
        }
        const float value = read(i);
        if (!isNoValue(value)) {
            sum += static_cast<double>(value);
            ++values;
        }
    }
    if (count > 0) {
        flush();
    }
}

// Pixel coordinates far outside any drawing surface are held here, clear of integer overflow.
int clampToPixel(double coordinate);

}  // namespace wattline
