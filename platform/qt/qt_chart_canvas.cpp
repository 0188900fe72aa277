// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/qt_chart_canvas.h"

#include <QFontDatabase>
#include <QLinearGradient>
#include <QPen>
#include <functional>

namespace wattline::platform {

namespace {

QColor toQColor(Rgb colour, std::uint8_t alpha = 255) {
    return QColor(colour.red, colour.green, colour.blue, alpha);
}

QColor toQColor(Rgba colour) {
    return toQColor(colour.rgb, colour.alpha);
}

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Right and bottom of a ChartRect are exclusive, QRect's are inclusive.
QRect toQRect(const ChartRect& rect) {
    return QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1));
}

}  // namespace

QtChartCanvas::QtChartCanvas(QPainter& painter) : painter_(painter) {
    painter_.save();
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setRenderHint(QPainter::TextAntialiasing, true);
    painter_.setBackgroundMode(Qt::TransparentMode);
}

QtChartCanvas::~QtChartCanvas() {
    clearClip();
    painter_.restore();
}

QString QtChartCanvas::fontFamily() {
    static const QString family = [] {
        const QString wanted = QStringLiteral("Arial");
        if (QFontDatabase::families().contains(wanted, Qt::CaseInsensitive)) {
            return wanted;
        }
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

std::uint64_t QtChartCanvas::textMetricsKey() const {
    return std::hash<QString>{}(fontFamily()) ^ 0x5154u;
}

const QtChartCanvas::CachedFont& QtChartCanvas::font(ChartFont chartFont) {
    for (const CachedFont& cached : fonts_) {
        if (cached.pixelHeight == chartFont.pixelHeight) {
            return cached;
        }
    }
    QFont qfont(fontFamily());
    qfont.setStyleHint(QFont::SansSerif);
    qfont.setPixelSize(std::max(1, chartFont.pixelHeight));
    fonts_.push_back({chartFont.pixelHeight, qfont, QFontMetrics(qfont)});
    return fonts_.back();
}

TextSize QtChartCanvas::measureText(ChartFont chartFont, std::string_view text) {
    const CachedFont& cached = font(chartFont);
    return {cached.metrics.horizontalAdvance(toQString(text)), cached.metrics.height()};
}

void QtChartCanvas::drawText(ChartFont chartFont, ChartPoint topLeft, std::string_view text,
                             Rgb colour) {
    const CachedFont& cached = font(chartFont);
    painter_.setFont(cached.font);
    painter_.setPen(toQColor(colour));
    painter_.drawText(QPoint(topLeft.x, topLeft.y + cached.metrics.ascent()), toQString(text));
}

void QtChartCanvas::drawTextUpwards(ChartFont chartFont, ChartPoint origin, std::string_view text,
                                    Rgb colour) {
    const CachedFont& cached = font(chartFont);
    painter_.save();
    painter_.setFont(cached.font);
    painter_.setPen(toQColor(colour));
    painter_.translate(origin.x, origin.y);
    painter_.rotate(-90.0);
    painter_.drawText(QPoint(0, cached.metrics.ascent()), toQString(text));
    painter_.restore();
}

void QtChartCanvas::usePen(const ChartPen& pen) {
    QPen qpen(toQColor(pen.colour));
    qpen.setWidth(std::max(1, pen.width));
    qpen.setStyle(pen.style == LineStyle::Dotted ? Qt::DotLine : Qt::SolidLine);
    qpen.setCapStyle(Qt::FlatCap);
    painter_.setPen(qpen);
    painter_.setBrush(Qt::NoBrush);
}

void QtChartCanvas::drawLine(ChartPoint from, ChartPoint to, const ChartPen& pen) {
    usePen(pen);
    painter_.drawLine(QPoint(from.x, from.y), QPoint(to.x, to.y));
}

void QtChartCanvas::drawPolyline(std::span<const ChartPoint> points, const ChartPen& pen) {
    usePen(pen);
    points_.clear();
    for (const ChartPoint& point : points) {
        points_.emplace_back(point.x, point.y);
    }
    painter_.drawPolyline(points_.data(), static_cast<int>(points_.size()));
}

void QtChartCanvas::fillRect(const ChartRect& rect, Rgba colour) {
    if (!rect.empty()) {
        painter_.fillRect(toQRect(rect), toQColor(colour));
    }
}

void QtChartCanvas::fillVerticalGradient(const ChartRect& rect, Rgb topColour, Rgb bottomColour) {
    if (rect.empty()) {
        return;
    }
    QLinearGradient gradient(0, rect.top, 0, rect.bottom);
    gradient.setColorAt(0.0, toQColor(topColour));
    gradient.setColorAt(1.0, toQColor(bottomColour));
    painter_.fillRect(toQRect(rect), gradient);
}

void QtChartCanvas::fillPolygon(std::span<const ChartPoint> points, Rgba colour) {
    points_.clear();
    for (const ChartPoint& point : points) {
        points_.emplace_back(point.x, point.y);
    }
    painter_.setPen(Qt::NoPen);
    painter_.setBrush(toQColor(colour));
    painter_.drawPolygon(points_.data(), static_cast<int>(points_.size()), Qt::OddEvenFill);
}

void QtChartCanvas::drawDot(ChartPoint centre, int radius, Rgb colour) {
    painter_.setPen(Qt::NoPen);
    painter_.setBrush(toQColor(colour));
    painter_.drawEllipse(QPoint(centre.x, centre.y), radius, radius);
}

// Within any clip the caller's painter already has, restored by clearClip().
void QtChartCanvas::setClip(const ChartRect& rect) {
    clearClip();
    painter_.save();
    clipped_ = true;
    painter_.setClipRect(toQRect(rect),
                         painter_.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

void QtChartCanvas::clearClip() {
    if (clipped_) {
        painter_.restore();
        clipped_ = false;
    }
}

}  // namespace wattline::platform
