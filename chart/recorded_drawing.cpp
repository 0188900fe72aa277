// SPDX-License-Identifier: GPL-3.0-or-later
#include "chart/recorded_drawing.h"

#include <type_traits>

namespace wattline {

// Replays the recorded calls on the canvas in the order they were recorded, choosing the canvas
// call by the variant's type; the last else branch takes every type not tested above, which among
// the records made here is ClearClip.
void RecordedDrawing::replay(ChartCanvas& canvas) const {
    for (const Call& call : calls_) {
        std::visit(
            [&canvas](const auto& c) {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, Text>) {
                    // One Text record serves both text calls, with upwards choosing the rotated
                    // form.
                    if (c.upwards) {
                        canvas.drawTextUpwards(c.font, c.at, c.text, c.colour);
                    } else {
                        canvas.drawText(c.font, c.at, c.text, c.colour);
                    }
                } else if constexpr (std::is_same_v<T, Line>) {
                    canvas.drawLine(c.from, c.to, c.pen);
                } else if constexpr (std::is_same_v<T, Polyline>) {
                    canvas.drawPolyline(c.points, c.pen);
                } else if constexpr (std::is_same_v<T, Fill>) {
                    canvas.fillRect(c.rect, c.colour);
                } else if constexpr (std::is_same_v<T, Gradient>) {
                    canvas.fillVerticalGradient(c.rect, c.top, c.bottom);
                } else if constexpr (std::is_same_v<T, Polygon>) {
                    canvas.fillPolygon(c.points, c.colour);
                } else if constexpr (std::is_same_v<T, Dot>) {
                    canvas.drawDot(c.centre, c.radius, c.colour);
                } else if constexpr (std::is_same_v<T, Clip>) {
                    canvas.setClip(c.rect);
                } else {
                    canvas.clearClip();
                }
            },
            call);
    }
}

void DrawingRecorder::drawText(ChartFont font, ChartPoint topLeft, std::string_view text,
                               Rgb colour) {
    // The text is copied into a std::string because the view may not outlive the call.
    drawing_.calls_.emplace_back(RecordedDrawing::Text{font, topLeft, std::string(text), colour});
}

void DrawingRecorder::drawTextUpwards(ChartFont font, ChartPoint origin, std::string_view text,
                                      Rgb colour) {
    // Same record as drawText, with upwards set to true.
    drawing_.calls_.emplace_back(
        RecordedDrawing::Text{font, origin, std::string(text), colour, true});
}

void DrawingRecorder::drawLine(ChartPoint from, ChartPoint to, const ChartPen& pen) {
    drawing_.calls_.emplace_back(RecordedDrawing::Line{from, to, pen});
}

void DrawingRecorder::drawPolyline(std::span<const ChartPoint> points, const ChartPen& pen) {
    // The points are copied, because the span refers to the caller's buffer; drawSeriesLine, for
    // example, clears its pixels_ right after each polyline.
    drawing_.calls_.emplace_back(RecordedDrawing::Polyline{{points.begin(), points.end()}, pen});
}

void DrawingRecorder::fillRect(const ChartRect& rect, Rgba colour) {
    drawing_.calls_.emplace_back(RecordedDrawing::Fill{rect, colour});
}

void DrawingRecorder::fillVerticalGradient(const ChartRect& rect, Rgb topColour, Rgb bottomColour) {
    drawing_.calls_.emplace_back(RecordedDrawing::Gradient{rect, topColour, bottomColour});
}

void DrawingRecorder::fillPolygon(std::span<const ChartPoint> points, Rgba colour) {
    drawing_.calls_.emplace_back(RecordedDrawing::Polygon{{points.begin(), points.end()}, colour});
}

void DrawingRecorder::drawDot(ChartPoint centre, int radius, Rgb colour) {
    drawing_.calls_.emplace_back(RecordedDrawing::Dot{centre, radius, colour});
}

void DrawingRecorder::setClip(const ChartRect& rect) {
    // Clip changes are recorded in sequence with the drawing, so replay clips exactly the calls
    // that were clipped when recorded.
    drawing_.calls_.emplace_back(RecordedDrawing::Clip{rect});
}

void DrawingRecorder::clearClip() {
    drawing_.calls_.emplace_back(RecordedDrawing::ClearClip{});
}

}  // namespace wattline
