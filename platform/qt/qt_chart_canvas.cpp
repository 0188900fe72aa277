// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/qt_chart_canvas.h"

#include <QBrush>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPaintEngine>
#include <QPen>
#include <QThread>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>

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

// Layouts and widths of the texts drawn lately. Charts repaint the same titles and tick labels
// many times a second; only the sample labels move on, so a small bound is enough.
struct TextCache {
    // Widths are asked for far more texts (every sample label) than are drawn: kept apart, so
    // that measuring thousands of labels does not push the drawn layouts out.
    static constexpr std::size_t kMaxLayouts = 1024;
    static constexpr std::size_t kMaxSizes = 8192;
    std::unordered_map<std::string, QStaticText> layouts;
    std::unordered_map<std::string, TextSize> sizes;
    std::uint64_t layoutsMade = 0;

    static std::string key(int pixelHeight, bool upwards, std::string_view text) {
        std::string key(text.size() + 1 + sizeof(pixelHeight), '\0');
        key[0] = upwards ? 'u' : 'r';
        std::memcpy(key.data() + 1, &pixelHeight, sizeof(pixelHeight));
        std::memcpy(key.data() + 1 + sizeof(pixelHeight), text.data(), text.size());
        return key;
    }

    void clear() {
        layouts.clear();
        sizes.clear();
    }
};

void clearMainThreadTextCache();

TextCache& textCache() {
    thread_local TextCache cache = [] {
        // Layouts hold fonts, which must go before the application does: the GUI thread's
        // cache is emptied as the application ends, other threads' as they end.
        if (QCoreApplication* app = QCoreApplication::instance();
            app != nullptr && QThread::currentThread() == app->thread()) {
            qAddPostRoutine(clearMainThreadTextCache);
        }
        return TextCache{};
    }();
    return cache;
}

void clearMainThreadTextCache() {
    textCache().clear();
}

}  // namespace

QtChartCanvas::QtChartCanvas(QPainter& painter, ChartLayerCache* layers)
    : painter_(painter), layers_(layers) {
    const QPaintEngine* engine = painter_.paintEngine();
    raster_ = engine != nullptr && engine->type() == QPaintEngine::Raster;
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

std::uint64_t QtChartCanvas::textLayoutsMade() {
    return textCache().layoutsMade;
}

const QStaticText* QtChartCanvas::layout(const CachedFont& cached, std::string_view text,
                                         bool upwards) {
    if (!raster_) {
        return nullptr;
    }
    TextCache& cache = textCache();
    std::string key = TextCache::key(cached.pixelHeight, upwards, text);
    if (const auto found = cache.layouts.find(key); found != cache.layouts.end()) {
        return &found->second;
    }
    if (cache.layouts.size() >= TextCache::kMaxLayouts) {
        cache.layouts.clear();
    }
    QStaticText layout(toQString(text));
    layout.setTextFormat(Qt::PlainText);
    layout.setPerformanceHint(QStaticText::AggressiveCaching);
    layout.prepare(painter_.transform(), cached.font);
    ++cache.layoutsMade;
    return &cache.layouts.emplace(std::move(key), std::move(layout)).first->second;
}

TextSize QtChartCanvas::measureText(ChartFont chartFont, std::string_view text) {
    const CachedFont& cached = font(chartFont);
    TextCache& cache = textCache();
    std::string key = TextCache::key(cached.pixelHeight, false, text);
    if (const auto found = cache.sizes.find(key); found != cache.sizes.end()) {
        return found->second;
    }
    if (cache.sizes.size() >= TextCache::kMaxSizes) {
        cache.sizes.clear();
    }
    const TextSize size{cached.metrics.horizontalAdvance(toQString(text)), cached.metrics.height()};
    cache.sizes.emplace(std::move(key), size);
    return size;
}

void QtChartCanvas::drawText(ChartFont chartFont, ChartPoint topLeft, std::string_view text,
                             Rgb colour) {
    const CachedFont& cached = font(chartFont);
    painter_.setFont(cached.font);
    painter_.setPen(toQColor(colour));
    if (const QStaticText* laidOut = layout(cached, text, false)) {
        painter_.drawStaticText(QPoint(topLeft.x, topLeft.y), *laidOut);
    } else {
        painter_.drawText(QPoint(topLeft.x, topLeft.y + cached.metrics.ascent()), toQString(text));
    }
}

void QtChartCanvas::drawTextUpwards(ChartFont chartFont, ChartPoint origin, std::string_view text,
                                    Rgb colour) {
    const CachedFont& cached = font(chartFont);
    painter_.save();
    painter_.setFont(cached.font);
    painter_.setPen(toQColor(colour));
    painter_.translate(origin.x, origin.y);
    painter_.rotate(-90.0);
    if (const QStaticText* laidOut = layout(cached, text, true)) {
        painter_.drawStaticText(QPoint(0, 0), *laidOut);
    } else {
        painter_.drawText(QPoint(0, cached.metrics.ascent()), toQString(text));
    }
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

// Qt's raster engine hands a drawing of more than about 96 pixel runs to its pool of threads
// and waits for them: for the thin lines and bands of a chart that costs more in wake-ups than
// it saves. Drawn in pieces of fewer runs, everything stays on the painting thread. Pieces
// are multiples of the dotted pattern (one pixel on, two off), so dots fall where they did.
constexpr int kPieceRuns = 63;

void QtChartCanvas::drawLine(ChartPoint from, ChartPoint to, const ChartPen& pen) {
    usePen(pen);
    // A vertical line is a run per row; a dotted horizontal one a run per dot.
    const bool vertical = from.x == to.x;
    const bool dottedRow = from.y == to.y && pen.style == LineStyle::Dotted;
    const int piece = vertical ? kPieceRuns : 3 * kPieceRuns;
    const int length = vertical ? to.y - from.y : to.x - from.x;
    if (!raster_ || pen.width > 1 || !(vertical || dottedRow) || std::abs(length) <= piece) {
        painter_.drawLine(QPoint(from.x, from.y), QPoint(to.x, to.y));
        return;
    }
    const int direction = length > 0 ? 1 : -1;
    const QPoint end(to.x, to.y);
    const QPoint step = vertical ? QPoint(0, direction * piece) : QPoint(direction * piece, 0);
    QPoint at(from.x, from.y);
    for (int left = std::abs(length); left > piece; left -= piece) {
        painter_.drawLine(at, at + step);
        at += step;
    }
    painter_.drawLine(at, end);
}

void QtChartCanvas::drawPolyline(std::span<const ChartPoint> points, const ChartPen& pen) {
    usePen(pen);
    points_.clear();
    for (const ChartPoint& point : points) {
        points_.emplace_back(point.x, point.y);
    }
    if (!raster_ || pen.width > 1 || pen.style != LineStyle::Solid || points_.size() < 3) {
        painter_.drawPolyline(points_.data(), static_cast<int>(points_.size()));
        return;
    }
    // Pieces that share their end points, each of about kPieceRuns pixels.
    std::size_t start = 0;
    int pixels = 0;
    for (std::size_t i = 1; i < points_.size(); ++i) {
        const QPoint step = points_[i] - points_[i - 1];
        pixels += std::max(std::abs(step.x()), std::abs(step.y()));
        if (pixels >= kPieceRuns || i + 1 == points_.size()) {
            painter_.drawPolyline(points_.data() + start, static_cast<int>(i - start + 1));
            start = i;
            pixels = 0;
        }
    }
}

void QtChartCanvas::fillStrips(const QRect& rect, const QBrush& brush) {
    if (!raster_) {
        painter_.fillRect(rect, brush);
        return;
    }
    for (int top = rect.top(); top <= rect.bottom(); top += kPieceRuns) {
        painter_.fillRect(
            QRect(rect.left(), top, rect.width(), std::min(kPieceRuns, rect.bottom() - top + 1)),
            brush);
    }
}

void QtChartCanvas::fillRect(const ChartRect& rect, Rgba colour) {
    if (!rect.empty()) {
        fillStrips(toQRect(rect), toQColor(colour));
    }
}

void QtChartCanvas::fillVerticalGradient(const ChartRect& rect, Rgb topColour, Rgb bottomColour) {
    if (rect.empty()) {
        return;
    }
    QLinearGradient gradient(0, rect.top, 0, rect.bottom);
    gradient.setColorAt(0.0, toQColor(topColour));
    gradient.setColorAt(1.0, toQColor(bottomColour));
    fillStrips(toQRect(rect), gradient);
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

void QtChartCanvas::drawLayer(const ChartRect& rect, Rgb background,
                              const std::function<void(ChartCanvas&)>& draw) {
    // Kept pixels go back one for one only where a layer pixel is a device pixel: with a
    // scale factor the layer is drawn each time.
    const QTransform device = painter_.deviceTransform();
    const bool wholePixels = device.type() <= QTransform::TxTranslate &&
                             device.dx() == std::round(device.dx()) &&
                             device.dy() == std::round(device.dy());
    if (layers_ == nullptr || !raster_ || !wholePixels || clipped_ || rect.empty()) {
        ChartCanvas::drawLayer(rect, background, draw);
        return;
    }
    // Recording the drawing costs far less than rasterising it; the pixels are only drawn
    // again when the drawing differs from the kept one.
    DrawingRecorder recorder(*this);
    draw(recorder);
    RecordedDrawing drawing = recorder.take();
    ChartLayerCache& cache = *layers_;
    if (!cache.valid_ || cache.rect_ != rect || cache.background_ != background ||
        !(cache.drawing_ == drawing)) {
        if (cache.image_.width() != rect.width() || cache.image_.height() != rect.height()) {
            cache.image_ = QImage(rect.width(), rect.height(), QImage::Format_RGB32);
        }
        cache.image_.fill(toQColor(background));
        {
            QPainter layerPainter(&cache.image_);
            layerPainter.translate(-rect.left, -rect.top);
            QtChartCanvas layerCanvas(layerPainter);
            drawing.replay(layerCanvas);
        }
        cache.drawing_ = std::move(drawing);
        cache.rect_ = rect;
        cache.background_ = background;
        cache.valid_ = true;
        ++cache.redraws_;
    }
    painter_.save();
    painter_.setCompositionMode(QPainter::CompositionMode_Source);
    painter_.drawImage(QPoint(rect.left, rect.top), cache.image_);
    painter_.restore();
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
