// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "chart/chart_canvas.h"

namespace wattline {

// The drawing calls made on a canvas, kept to be compared with another drawing and replayed.
// Two equal drawings give equal pixels on the same canvas, which lets a canvas keep a layer's
// pixels for as long as the layer asks for the same drawing.
class RecordedDrawing {
public:
    void replay(ChartCanvas& canvas) const;
    bool empty() const { return calls_.empty(); }
    friend bool operator==(const RecordedDrawing&, const RecordedDrawing&) = default;

private:
    friend class DrawingRecorder;
    struct Text {
        ChartFont font;
        ChartPoint at;
        std::string text;
        Rgb colour;
        bool upwards = false;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Line {
        ChartPoint from;
        ChartPoint to;
        ChartPen pen;
        friend bool operator==(const Line&, const Line&) = default;
    };
    struct Polyline {
        std::vector<ChartPoint> points;
        ChartPen pen;
        friend bool operator==(const Polyline&, const Polyline&) = default;
    };
    struct Fill {
        ChartRect rect;
        Rgba colour;
        friend bool operator==(const Fill&, const Fill&) = default;
    };
    struct Gradient {
        ChartRect rect;
        Rgb top;
        Rgb bottom;
        friend bool operator==(const Gradient&, const Gradient&) = default;
    };
    struct Polygon {
        std::vector<ChartPoint> points;
        Rgba colour;
        friend bool operator==(const Polygon&, const Polygon&) = default;
    };
    struct Dot {
        ChartPoint centre;
        int radius = 0;
        Rgb colour;
        friend bool operator==(const Dot&, const Dot&) = default;
    };
    struct Clip {
        ChartRect rect;
        friend bool operator==(const Clip&, const Clip&) = default;
    };
    struct ClearClip {
        friend bool operator==(const ClearClip&, const ClearClip&) = default;
    };
    using Call = std::variant<Text, Line, Polyline, Fill, Gradient, Polygon, Dot, Clip, ClearClip>;
    std::vector<Call> calls_;
};

// A canvas that draws nothing and records every call. Texts are measured by `measurer`, the
// canvas the drawing is meant for, so that the layout is the one that canvas gives.
class DrawingRecorder final : public ChartCanvas {
public:
    explicit DrawingRecorder(ChartCanvas& measurer) : measurer_(measurer) {}

    RecordedDrawing take() { return std::move(drawing_); }

    std::uint64_t textMetricsKey() const override { return measurer_.textMetricsKey(); }
    TextSize measureText(ChartFont font, std::string_view text) override {
        return measurer_.measureText(font, text);
    }
    void drawText(ChartFont font, ChartPoint topLeft, std::string_view text, Rgb colour) override;
    void drawTextUpwards(ChartFont font, ChartPoint origin, std::string_view text,
                         Rgb colour) override;
    void drawLine(ChartPoint from, ChartPoint to, const ChartPen& pen) override;
    void drawPolyline(std::span<const ChartPoint> points, const ChartPen& pen) override;
    void fillRect(const ChartRect& rect, Rgba colour) override;
    void fillVerticalGradient(const ChartRect& rect, Rgb topColour, Rgb bottomColour) override;
    void fillPolygon(std::span<const ChartPoint> points, Rgba colour) override;
    void drawDot(ChartPoint centre, int radius, Rgb colour) override;
    void setClip(const ChartRect& rect) override;
    void clearClip() override;

private:
    ChartCanvas& measurer_;
    RecordedDrawing drawing_;
};

}  // namespace wattline
