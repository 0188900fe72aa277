// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStaticText>
#include <deque>
#include <vector>

#include "chart/chart_canvas.h"
#include "chart/recorded_drawing.h"

namespace wattline::platform {

// The pixels of a widget's chart layer, kept from one paint to the next (see drawLayer).
class ChartLayerCache {
public:
    // How often the layer was drawn anew rather than put back.
    std::uint64_t redraws() const { return redraws_; }

private:
    friend class QtChartCanvas;
    QImage image_;
    RecordedDrawing drawing_;
    ChartRect rect_;
    Rgb background_;
    bool valid_ = false;
    std::uint64_t redraws_ = 0;
};

// The chart's drawing interface on a QPainter (a widget on screen or a QImage for export).
// Fonts are "Arial" when the system has it, else its general sans-serif font.
// On raster surfaces texts are drawn from layouts kept between paints (a small cache per
// thread, keyed by text, font and direction), so a repaint lays out only texts it has not
// drawn lately; other surfaces (PDF) get plain text drawing.
class QtChartCanvas final : public ChartCanvas {
public:
    // With `layers`, drawLayer keeps the layer's pixels there between paints of a window.
    explicit QtChartCanvas(QPainter& painter, ChartLayerCache* layers = nullptr);
    ~QtChartCanvas() override;
    QtChartCanvas(const QtChartCanvas&) = delete;
    QtChartCanvas& operator=(const QtChartCanvas&) = delete;

    std::uint64_t textMetricsKey() const override;
    TextSize measureText(ChartFont font, std::string_view text) override;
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
    void drawLayer(const ChartRect& rect, Rgb background,
                   const std::function<void(ChartCanvas&)>& draw) override;

    // The family the chart fonts resolve to on this system.
    static QString fontFamily();
    // Text layouts made so far on this thread for the cache (a repaint of the same chart
    // makes none).
    static std::uint64_t textLayoutsMade();

private:
    struct CachedFont {
        int pixelHeight;
        QFont font;
        QFontMetrics metrics;
    };
    const CachedFont& font(ChartFont chartFont);
    void usePen(const ChartPen& pen);
    void fillStrips(const QRect& rect, const QBrush& brush);
    // The cached layout of a text, or nothing where plain drawing is used.
    const QStaticText* layout(const CachedFont& font, std::string_view text, bool upwards);

    QPainter& painter_;
    ChartLayerCache* layers_ = nullptr;
    std::deque<CachedFont> fonts_;  // deque: references stay valid as fonts are added
    bool clipped_ = false;
    bool raster_ = false;         // an image or a window: cached texts, drawing in pieces
    std::vector<QPoint> points_;  // scratch for polylines and polygons
};

}  // namespace wattline::platform
