// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/graph_area.h"

#include <QPainter>
#include <QResizeEvent>

#include "platform/qt/qt_chart_canvas.h"

namespace wattline::ui {

GraphArea::GraphArea(QWidget* parent) : QWidget(parent) {
    // Every pixel is painted: nothing to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void GraphArea::paintEvent(QPaintEvent*) {
    // Straight onto the window's back buffer, which reaches the screen in one piece: the kept
    // background is copied in, and what moves is drawn over it.
    QPainter painter(this);
    platform::QtChartCanvas canvas(painter, &layer_);
    canvas.drawLayer({0, 0, width(), height()}, {255, 255, 255}, [this](ChartCanvas& layer) {
        if (background_) {
            background_(layer);
        }
    });
    if (foreground_) {
        foreground_(canvas);
    }
}

void GraphArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (resized_) {
        resized_(event->size().width(), event->size().height());
    }
}

}  // namespace wattline::ui
