// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "chart/chart_canvas.h"

namespace wattline::testing {

// A canvas that keeps every call, with fixed text metrics: 6 pixels per character (bytes, the
// tests use ASCII) and the font's pixel height plus 2 as the line height.
class RecordingCanvas final : public ChartCanvas {
public:
    // upwards separates drawTextUpwards calls from drawText calls. origin holds the top-left point
    // for the latter.
    struct Text {
        ChartFont font;
        ChartPoint origin;
        std::string text;
        bool upwards = false;
    };
    struct Line {
        ChartPoint from;
        ChartPoint to;
        ChartPen pen;
    };
    struct Polyline {
        std::vector<ChartPoint> points;
        ChartPen pen;
    };
    // The clip in force at the time of the call is stored with each fill, so tests can check which
    // area a fill was limited to.
    struct Fill {
        ChartRect rect;
        Rgba colour;
        std::optional<ChartRect> clip;
    };
    struct Gradient {
        ChartRect rect;
        Rgb top;
        Rgb bottom;
    };
    // Like Fill, each polygon keeps the clip that was set when it was drawn.
    struct Polygon {
        std::vector<ChartPoint> points;
        Rgba colour;
        std::optional<ChartRect> clip;
    };
    struct Dot {
        ChartPoint centre;
        int radius = 0;
        Rgb colour;
    };

    // Tests can compute expected layout with the same numbers measureText reports. "mA" measures
    // 12 pixels, and a 12-pixel font gives a 14-pixel line.
    static constexpr int kCharWidth = 6;
    static int lineHeight(ChartFont font) { return font.pixelHeight + 2; }
    static int textWidth(std::string_view text) {
        return kCharWidth * static_cast<int>(text.size());
    }

    std::uint64_t textMetricsKey() const override { return 7; }
    TextSize measureText(ChartFont font, std::string_view text) override {
        // Counting measurements lets tests see how often the chart asks for text sizes.
        ++measureCalls;
        return {textWidth(text), lineHeight(font)};
    }
    void drawText(ChartFont font, ChartPoint topLeft, std::string_view text, Rgb) override {
        texts.push_back({font, topLeft, std::string(text), false});
    }
    void drawTextUpwards(ChartFont font, ChartPoint origin, std::string_view text, Rgb) override {
        texts.push_back({font, origin, std::string(text), true});
    }
    void drawLine(ChartPoint from, ChartPoint to, const ChartPen& pen) override {
        lines.push_back({from, to, pen});
    }
    void drawPolyline(std::span<const ChartPoint> points, const ChartPen& pen) override {
        // The span only lives for this call, so the points are copied into the record.
        polylines.push_back({{points.begin(), points.end()}, pen});
    }
    void fillRect(const ChartRect& rect, Rgba colour) override {
        fills.push_back({rect, colour, clip});
    }
    void fillVerticalGradient(const ChartRect& rect, Rgb top, Rgb bottom) override {
        gradients.push_back({rect, top, bottom});
    }
    void fillPolygon(std::span<const ChartPoint> points, Rgba colour) override {
        polygons.push_back({{points.begin(), points.end()}, colour, clip});
    }
    void drawDot(ChartPoint centre, int radius, Rgb colour) override {
        dots.push_back({centre, radius, colour});
    }
    // The clip calls only change clip, which later fills and polygons copy.
    void setClip(const ChartRect& rect) override { clip = rect; }
    void clearClip() override { clip.reset(); }

    // Filters the texts and keeps them in the order they were drawn.
    std::vector<Text> upwardTexts() const {
        std::vector<Text> result;
        for (const Text& text : texts) {
            if (text.upwards) {
                result.push_back(text);
            }
        }
        return result;
    }

    // Assigning a default object resets every list, the clip and measureCalls in one step.
    void clear() { *this = RecordingCanvas(); }

    std::vector<Text> texts;
    std::vector<Line> lines;
    std::vector<Polyline> polylines;
    std::vector<Fill> fills;
    std::vector<Gradient> gradients;
    std::vector<Polygon> polygons;
    std::vector<Dot> dots;
    std::optional<ChartRect> clip;
    int measureCalls = 0;
};

}  // namespace wattline::testing
