// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>
#include <functional>

#include "chart/chart_canvas.h"
#include "platform/qt/qt_chart_canvas.h"

namespace wattline::ui {

// The graph window's drawing area. It paints on white into the window's back buffer, which goes
// to the screen in one piece, so the graph never flickers while a test rewrites it. What
// changes seldom (the background painter's drawing) is kept as pixels between paints, and
// drawn again only when that drawing changes.
class GraphArea final : public QWidget {
    Q_OBJECT

public:
    explicit GraphArea(QWidget* parent = nullptr);

    void setPainters(std::function<void(ChartCanvas&)> background,
                     std::function<void(ChartCanvas&)> foreground) {
        background_ = std::move(background);
        foreground_ = std::move(foreground);
    }
    // How often the kept background was drawn anew.
    std::uint64_t backgroundRedraws() const { return layer_.redraws(); }
    void setResized(std::function<void(int, int)> resized) { resized_ = std::move(resized); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::function<void(ChartCanvas&)> background_;
    std::function<void(ChartCanvas&)> foreground_;
    platform::ChartLayerCache layer_;
    std::function<void(int, int)> resized_;
};

}  // namespace wattline::ui
