// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/qt_graph_test_view.h"

#include <QMetaObject>

#include "app/ui/graph_window_dialog.h"

namespace wattline::ui {

template <typename Function>
void QtGraphTestView::post(Function function) {
    // Queued events to one receiver are delivered in the order they were posted.
    QMetaObject::invokeMethod(dialog_, std::move(function), Qt::QueuedConnection);
}

// The text becomes a QString on the calling thread, and the event owns that copy.
void QtGraphTestView::setSummary(const std::string& text) {
    post([d = dialog_, t = QString::fromStdString(text)] { d->applySummary(t); });
}

void QtGraphTestView::setReadingRate(double perSecond) {
    post([d = dialog_, perSecond] { d->applyReadingRate(perSecond); });
}

void QtGraphTestView::redraw() {
    post([d = dialog_] { d->repaintGraph(); });
}

void QtGraphTestView::showMessage(const std::string& text, const std::string& title) {
    post([d = dialog_, text, title] { d->applyMessage(text, title); });
}

void QtGraphTestView::testEnded(const TestOutcome& outcome) {
    // The outcome is copied into the event, so the caller's object may go as soon as this returns.
    post([d = dialog_, outcome] { d->applyTestEnded(outcome); });
}

void QtGraphTestView::sweepProgress(const SweepProgress& progress) {
    post([d = dialog_, progress] { d->applySweepProgress(progress); });
}

void QtGraphTestView::realReading(const RealReading& reading) {
    // Relaxed ordering is enough: the flag guards no other data and only decides whether a reading
    // is posted at all.
    if (!forwardReadings_.load(std::memory_order_relaxed)) {
        return;
    }
    post([d = dialog_, reading] { d->applyRealReading(reading); });
}

}  // namespace wattline::ui
