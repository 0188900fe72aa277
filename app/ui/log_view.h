// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QScrollBar>
#include <QWidget>

#include "eventlog/log_scroll.h"

namespace wattline {
class Logger;
}

namespace wattline::ui {

// The event log's view: a "Log Window" header and one line per entry in its type's colour,
// starting at the scroll model's top line. Only visible lines are drawn; repaints are coalesced
// by Qt's update mechanism however fast entries arrive.
class LogView final : public QWidget {
    Q_OBJECT

public:
    explicit LogView(QWidget* parent = nullptr);

    // Must be called once before the view is shown.
    void attach(const Logger* logger, QScrollBar* scrollBar);

    // An entry was added (jump to the newest) / the log was cleared.
    void logged();
    void cleared();

    const LogScrollModel& scrollModel() const { return model_; }
    void scroll(LogScrollModel::Request request, int thumbPosition = 0);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void syncScrollBar();

    const Logger* logger_ = nullptr;
    QScrollBar* scrollBar_ = nullptr;  //!< a sibling in the same window; outlives the view
    LogScrollModel model_;
    QFont headerFont_;
    QFont lineFont_;
    bool syncing_ = false;
};

}  // namespace wattline::ui
