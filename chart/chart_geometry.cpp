// SPDX-License-Identifier: GPL-3.0-or-later
#include "chart/chart_geometry.h"

#include "common/text_format.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

namespace wattline {

YScale computeYScale(double yMin, double yMax, int requestedDivisions) {
    YScale scale;
    const double range = yMax - yMin;
    const int divisions = std::max(1, requestedDivisions);
    scale.integerMode = range > divisions;
    scale.labelFormat = yLabelFormat(scale.integerMode, yMin, yMax);
    if (!scale.integerMode) {
        scale.divisions = divisions;
        scale.valueStep = range / divisions;
        return scale;
    }
    // Integer mode ignores the requested count: starting at 10, the count halves by integer
    // division to 5, 2 and 1 until it divides the whole part. A range of 24 gives 24 mod 10 = 4,
    // 24 mod 5 = 4, 24 mod 2 = 0, so 2 steps of 12. A range of 37.5 falls to 1 step of 37, so the
    // divisions span the floor of the range.
    const double whole = std::floor(range);
    int count = 10;
    while (count > 1 && std::fmod(whole, count) != 0.0) {
        count /= 2;
    }
    scale.divisions = count;
    scale.valueStep = whole / count;
    return scale;
}

// Integer mode implies a range above 1, so with a maximum of 10 or less it always gets one
// decimal.
YLabelFormat yLabelFormat(bool integerMode, double yMin, double yMax) {
    if (integerMode && yMax > 10.0) {
        return YLabelFormat::Whole;
    }
    return yMax - yMin >= 1.0 ? YLabelFormat::OneDecimal : YLabelFormat::TwoDecimals;
}

std::string formatYValue(double value, YLabelFormat format) {
    switch (format) {
        case YLabelFormat::Whole: {
            // Truncated like the integer conversion of "%d", held inside the integer range.
            constexpr double kLimit = 9.0e18;
            const auto whole =
                static_cast<long long>(std::clamp(std::trunc(value), -kLimit, kLimit));
            return formatText("%lld", whole);
        }
        case YLabelFormat::OneDecimal:
            return formatText("%0.1f", value);
        case YLabelFormat::TwoDecimals:
            return formatText("%0.2f", value);
    }
    return {};
}

int clampToPixel(double coordinate) {
    constexpr double kLimit = 1.0e6;
    // Checked first because std::clamp passes NaN through and converting NaN to int is undefined;
    // infinities are held at plus or minus a million.
    if (std::isnan(coordinate)) {
        return 0;
    }
    return static_cast<int>(std::clamp(coordinate, -kLimit, kLimit));
}

int YMapping::y(double value) const {
    const double valueSpan = scale.divisions * scale.valueStep;
    // Written as a negation so that a zero, negative or NaN span maps every value to the bottom
    // row rather than dividing by it.
    if (!(valueSpan > 0.0)) {
        return plotBottom;
    }
    // E.g. 5 divisions of 40 pixels with value step 2 from yMin 0: value 3 gives trunc(200 x 3 /
    // 10) = 60 rows above plotBottom.
    const double pixels = static_cast<double>(scale.divisions) * pixelStep;
    return plotBottom - clampToPixel(std::trunc(pixels * (value - yMin) / valueSpan));
}

int SampleXMapping::x(long long index) const {
    // Whole-number arithmetic gives trunc(i p) exactly; the products stay far below 2^63 for
    // any int index, pixel width and spacing.
    const long long g = spacing;
    // E.g. pixels 300, samples 100, spacing 2: index 5 gives 1500 / 100 + 10 = 25, so x = plotLeft
    // + 27.
    const long long offset = pixels >= samples
                                 ? index * pixels / samples + index * g
                                 : index * pixels / samples + index * g * pixels / samples;
    return plotLeft + spacing + clampToPixel(static_cast<double>(offset));
}

SampleXWalker::SampleXWalker(const SampleXMapping& mapping)
    : origin_(mapping.plotLeft + mapping.spacing), denominator_(mapping.samples) {
    const long long g = mapping.spacing;
    // Divided by samples, this is the spacing term per index: exactly g when p >= 1, and g p as a
    // fraction when p < 1. The denominator is the mapping's samples, which computeSampleXMapping
    // leaves at 1 or more.
    const long long spacingPerSample =
        mapping.pixels >= mapping.samples ? g * mapping.samples : g * mapping.pixels;
    samples_.stepQuotient = mapping.pixels / denominator_;
    samples_.stepRemainder = mapping.pixels % denominator_;
    spacing_.stepQuotient = spacingPerSample / denominator_;
    spacing_.stepRemainder = spacingPerSample % denominator_;
}

void SampleXWalker::advance(Term& term) const {
    term.quotient += term.stepQuotient;
    term.remainder += term.stepRemainder;
    // Each step remainder is below the denominator, so one carry keeps the remainder in range.
    // Pixels 7 over 3 samples steps by 2 r 1, giving 0, 2 r 1, 4 r 2, then 7 r 0 = 3 x 7 / 3.
    if (term.remainder >= denominator_) {
        term.remainder -= denominator_;
        ++term.quotient;
    }
}

int SampleXWalker::next() {
    constexpr long long kLimit = 1000000;  // as clampToPixel
    // The position is read before advancing, so the first call yields x(0).
    const int x = static_cast<int>(
        std::clamp(origin_ + samples_.quotient + spacing_.quotient, -kLimit, kLimit));
    advance(samples_);
    advance(spacing_);
    return x;
}

SampleXMapping computeSampleXMapping(int plotLeft, int plotWidth, int spacing, int sampleCount) {
    SampleXMapping mapping{plotLeft, spacing, 1.0f, 1, 1};
    if (sampleCount <= 0) {
        return mapping;
    }
    const long long n = sampleCount;
    const long long g = spacing;
    const long long w = plotWidth;
    // Leaves room for a spacing before each sample and after the last, so x(n) lands on plotLeft +
    // plotWidth. Width 600, spacing 2 and 99 samples reserve 200 and leave 400 pixels. Many
    // samples are capped at w g / (g + 1) + g, e.g. 68 of 100 pixels for g = 2.
    long long reserved = (n + 1) * g;
    reserved = std::min(reserved, w * g / (g + 1) + g);
    // With no positive room left, the mapping keeps the default p = 1 / 1.
    if (w - reserved > 0) {
        mapping.pixels = w - reserved;
        mapping.samples = n;
        mapping.pixelsPerSample = static_cast<float>(mapping.pixels) / static_cast<float>(n);
    }
    return mapping;
}

int labelStep(int sampleCount, int xDivisions) {
    if (sampleCount < 16) {
        return 1;
    }
    return std::max(1, sampleCount / std::max(1, xDivisions));
}

}  // namespace wattline
