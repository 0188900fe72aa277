// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>
#include <functional>

#include "chart/chart_canvas.h"

namespace wattline::ui {

// The graph window's drawing area. It paints on white into the window's back buffer, which goes
// to the screen in one piece, so the graph never flickers while a test rewrites it.
class GraphArea final : public QWidget {
    Q_OBJECT

public:
    explicit GraphArea(QWidget* parent = nullptr);

    void setPainter(std::function<void(ChartCanvas&)> paint) { paint_ = std::move(paint); }
    void setResized(std::function<void(int, int)> resized) { resized_ = std::move(resized); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::function<void(ChartCanvas&)> paint_;
    std::function<void(int, int)> resized_;
};

}  // namespace wattline::ui
