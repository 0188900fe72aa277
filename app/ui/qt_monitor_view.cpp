// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/qt_monitor_view.h"

#include <QMetaObject>

#include "app/ui/main_window.h"

namespace wattline::ui {

// The window pointer is stored and never owned.
QtMonitorView::QtMonitorView(MainWindow* window) : window_(window) {}

template <typename Function>
void QtMonitorView::post(Function function) {
    // Queued events to one receiver are delivered in the order they were posted.
    QMetaObject::invokeMethod(window_, std::move(function), Qt::QueuedConnection);
}

void QtMonitorView::setText(Field field, const std::string& text) {
    // Enums travel as int because the window's apply methods take int; the text is converted to
    // QString before posting.
    post([w = window_, f = static_cast<int>(field), t = QString::fromStdString(text)] {
        w->applyText(f, t);
    });
}

void QtMonitorView::clearVoltageList() {
    post([w = window_] { w->applyClearVoltageList(); });
}

void QtMonitorView::appendVoltageListItem(const std::string& text) {
    post([w = window_, t = QString::fromStdString(text)] { w->applyAppendVoltageItem(t); });
}

void QtMonitorView::selectVoltageListItem(int position) {
    post([w = window_, position] { w->applySelectVoltageItem(position); });
}

void QtMonitorView::setVoltageControlsEnabled(bool enabled) {
    post([w = window_, enabled] { w->applyVoltageControlsEnabled(enabled); });
}

void QtMonitorView::setTrackbarRange(Trackbar trackbar, int minimum, int maximum) {
    // The trackbar, minimum and maximum are captured together, so the window applies the whole
    // range in one event.
    post([w = window_, t = static_cast<int>(trackbar), minimum, maximum] {
        w->applyTrackbarRange(t, minimum, maximum);
    });
}

void QtMonitorView::setTrackbarPosition(Trackbar trackbar, int position) {
    post([w = window_, t = static_cast<int>(trackbar), position] {
        w->applyTrackbarPosition(t, position);
    });
}

void QtMonitorView::setTrackbarLineSize(Trackbar trackbar, int lineSize) {
    post([w = window_, t = static_cast<int>(trackbar), lineSize] {
        w->applyTrackbarLineSize(t, lineSize);
    });
}

void QtMonitorView::startMeasurementTimer(std::chrono::milliseconds period) {
    // The period is narrowed to int milliseconds. Stopping is sent through the same method with 0,
    // so 0 is the stop request.
    post([w = window_, ms = static_cast<int>(period.count())] { w->applyMeasurementTimer(ms); });
}

void QtMonitorView::stopMeasurementTimer() {
    post([w = window_] { w->applyMeasurementTimer(0); });
}

}  // namespace wattline::ui
