// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/log_view.h"

#include <QPainter>
#include <QWheelEvent>

#include "app/ui/scroll_bar_sync.h"
#include "eventlog/log_types.h"
#include "eventlog/logger.h"

namespace wattline::ui {

namespace {

constexpr int kHeaderTop = 1;
constexpr int kTextIndent = 5;

// The style hint lets font matching pick the system sans serif when Tahoma is missing. Sizes are
// set in pixels to go with the scroll model's pixel line and header heights.
QFont tahomaOrFallback(int pixelHeight, int weight, bool italic) {
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);  // where Tahoma is missing, the system's sans serif
    font.setPixelSize(pixelHeight);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setItalic(italic);
    return font;
}

}  // namespace

LogView::LogView(QWidget* parent)
    : QWidget(parent),
      headerFont_(tahomaOrFallback(16, 700, true)),
      lineFont_(tahomaOrFallback(14, 700, false)) {
    // The opaque flag is valid because paintEvent fills the whole widget white first. Qt then
    // skips erasing the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("Log Window"));
}

void LogView::attach(const Logger* logger, QScrollBar* scrollBar) {
    logger_ = logger;
    scrollBar_ = scrollBar;
    if (scrollBar_) {
        // Bar actions are turned into model scrolls. Actions raised while this view sets the bar
        // itself (syncing_) are ignored, so the model is not scrolled back by its own sync.
        connect(scrollBar_, &QScrollBar::actionTriggered, this, [this](int action) {
            if (syncing_) {
                return;
            }
            if (const auto request = scrollRequestOf(action, *scrollBar_)) {
                scroll(request->request, request->thumbPosition);
            }
        });
    }
    // Without a logger the model is laid out for zero entries.
    model_.layOut(height(), logger_ ? logger_->count() : 0);
    syncScrollBar();
}

void LogView::logged() {
    model_.logged(logger_ ? logger_->count() : 0);
    syncScrollBar();
    update();
}

void LogView::cleared() {
    model_.cleared();
    // After clearing, the bar is recomputed for the logger's current count, read from the logger
    // again.
    model_.updateScrollBar(logger_ ? logger_->count() : 0);
    syncScrollBar();
    update();
}

void LogView::scroll(LogScrollModel::Request request, int thumbPosition) {
    model_.scroll(request, thumbPosition);
    syncScrollBar();
    update();
}

void LogView::syncScrollBar() {
    QScrollBar* bar = scrollBar_;
    if (bar == nullptr) {
        return;
    }
    // syncing_ is true only across showScrollBarState. That is the span in which the bar's own
    // signals must not reach scroll().
    syncing_ = true;
    showScrollBarState(*bar, model_.scrollBar());
    syncing_ = false;
}

void LogView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    model_.layOut(height(), logger_ ? logger_->count() : 0);
    syncScrollBar();
}

void LogView::wheelEvent(QWheelEvent* event) {
    // One step per 120 units of wheel angle, the size of a common notch. A delta of 240 gives two
    // LineUp scrolls, -120 gives one LineDown, and 60 gives none.
    const int steps = event->angleDelta().y() / 120;
    for (int i = 0; i < std::abs(steps); ++i) {
        model_.scroll(steps > 0 ? LogScrollModel::Request::LineUp
                                : LogScrollModel::Request::LineDown);
    }
    syncScrollBar();
    update();
    event->accept();
}

void LogView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int width = this->width();
    // Header.
    const QRect header(0, kHeaderTop, width - 1, LogScrollModel::kHeaderHeight);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(Qt::black);
    painter.setBrush(QColor(192, 192, 192));
    painter.drawRect(header);
    painter.setFont(headerFont_);
    painter.drawText(header.adjusted(kTextIndent, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Log Window"));
    // The header is drawn even with no logger attached.
    if (!logger_) {
        return;
    }
    // Lines from the top line down; positions without an entry are skipped.
    painter.setFont(lineFont_);
    int y = kHeaderTop + LogScrollModel::kHeaderHeight;
    // linesToDraw bounds the loop to the lines that fit. An index without an entry does not
    // advance y, so the following entries close the gap.
    const int lines = model_.linesToDraw(logger_->count());
    for (int i = 0; i < lines; ++i) {
        const auto entry = logger_->get(model_.topLine() + i);
        if (!entry) {
            continue;
        }
        const RgbColour colour = logTypeStyle(entry->type).background;
        const QRect line(0, y, width - 1, LogScrollModel::kLineHeight);
        painter.setBrush(QColor(colour.red, colour.green, colour.blue));
        painter.drawRect(line);
        painter.drawText(line.adjusted(kTextIndent, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdU16String(entry->text));
        y += LogScrollModel::kLineHeight;
    }
}

}  // namespace wattline::ui
