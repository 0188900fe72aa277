// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace wattline {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(Rgb, Rgb) = default;
};

struct Rgba {
    Rgb rgb;
    std::uint8_t alpha = 255;
    friend bool operator==(Rgba, Rgba) = default;
};

struct ChartPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(ChartPoint, ChartPoint) = default;
};

// Pixel rectangle; right and bottom are the first pixels outside it.
struct ChartRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    friend bool operator==(ChartRect, ChartRect) = default;
};

// Every chart font is the same family ("Arial", or what the system has instead) and differs
// only by its pixel height.
struct ChartFont {
    int pixelHeight = 12;
    friend bool operator==(ChartFont, ChartFont) = default;
};

struct TextSize {
    int width = 0;   // along the baseline
    int height = 0;  // line height of the font
};

enum class LineStyle { Solid, Dotted };

struct ChartPen {
    Rgba colour;
    int width = 1;
    LineStyle style = LineStyle::Solid;
    friend bool operator==(ChartPen, ChartPen) = default;
};

// What the chart draws on. Lines and fills are aliased so that the chart's integer geometry
// is the pixel geometry; texts are UTF-8 and drawn with a transparent background.
class ChartCanvas {
public:
    virtual ~ChartCanvas() = default;

    // Equal keys promise equal measurements for equal texts and fonts (lets the chart cache
    // the widths of thousands of sample labels between draws).
    virtual std::uint64_t textMetricsKey() const = 0;
    virtual TextSize measureText(ChartFont font, std::string_view text) = 0;
    // Text with its top-left corner at `topLeft`.
    virtual void drawText(ChartFont font, ChartPoint topLeft, std::string_view text,
                          Rgb colour) = 0;
    // Text turned 90 degrees, reading upwards from `origin`: it covers x from origin.x to
    // origin.x + text height and y from origin.y - text width to origin.y.
    virtual void drawTextUpwards(ChartFont font, ChartPoint origin, std::string_view text,
                                 Rgb colour) = 0;

    virtual void drawLine(ChartPoint from, ChartPoint to, const ChartPen& pen) = 0;
    virtual void drawPolyline(std::span<const ChartPoint> points, const ChartPen& pen) = 0;
    virtual void fillRect(const ChartRect& rect, Rgba colour) = 0;
    // From `topColour` at rect.top to `bottomColour` at rect.bottom.
    virtual void fillVerticalGradient(const ChartRect& rect, Rgb topColour, Rgb bottomColour) = 0;
    // Filled with the alternate (odd-even) rule, no outline.
    virtual void fillPolygon(std::span<const ChartPoint> points, Rgba colour) = 0;
    virtual void drawDot(ChartPoint centre, int radius, Rgb colour) = 0;

    // Limits the following drawing to `rect` until clearClip().
    virtual void setClip(const ChartRect& rect) = 0;
    virtual void clearClip() = 0;

    // An opaque layer: `rect` filled with `background`, then what `draw` paints on it (inside
    // `rect`). A canvas that repaints often may keep the layer's pixels and put them back
    // without drawing them again, for as long as `draw` asks for exactly the same drawing.
    virtual void drawLayer(const ChartRect& rect, Rgb background,
                           const std::function<void(ChartCanvas&)>& draw) {
        fillRect(rect, {background, 255});
        draw(*this);
    }
};

}  // namespace wattline
