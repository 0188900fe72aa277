// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/chart_image.h"

#include <QPainter>

#include "platform/qt/qt_chart_canvas.h"

namespace wattline::platform {

QImage renderLineChart(LineChart& chart, int margin) {
    // Negative margins are clamped to zero, so the image is never smaller than the chart.
    margin = std::max(0, margin);
    // The margins take part in the white fill; for example, a 400 by 300 chart with margin 10
    // gives a 420 by 320 image.
    QImage image(chart.Width() + 2 * margin, chart.Height() + 2 * margin, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QtChartCanvas canvas(painter);
    chart.Draw(canvas, margin, margin);
    return image;
}

}  // namespace wattline::platform
