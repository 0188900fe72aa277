// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/graph_area.h"

#include <QImage>
#include <QPainter>
#include <QResizeEvent>

#include "platform/qt/qt_chart_canvas.h"

namespace wattline::ui {

GraphArea::GraphArea(QWidget* parent) : QWidget(parent) {
    // Every pixel is painted: nothing to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void GraphArea::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    QImage buffer(size() * ratio, QImage::Format_RGB32);
    buffer.setDevicePixelRatio(ratio);
    buffer.fill(Qt::white);
    {
        QPainter painter(&buffer);
        platform::QtChartCanvas canvas(painter);
        if (paint_) {
            paint_(canvas);
        }
    }
    QPainter screen(this);
    screen.drawImage(0, 0, buffer);
}

void GraphArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (resized_) {
        resized_(event->size().width(), event->size().height());
    }
}

}  // namespace wattline::ui
