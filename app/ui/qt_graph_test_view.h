// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>

#include "graphs/graph_test_view.h"

namespace wattline::ui {

class GraphWindowDialog;

// The graph test thread's view of the graph window. Each call is posted to the GUI thread as one
// queued event, so the window sees them in the thread's order; calls still queued when the
// window goes are dropped with it.
class QtGraphTestView final : public GraphTestView {
public:
    explicit QtGraphTestView(GraphWindowDialog* dialog) : dialog_(dialog) {}

    void setSummary(const std::string& text) override;
    void setReadingRate(double perSecond) override;
    void redraw() override;
    void showMessage(const std::string& text, const std::string& title) override;
    void testEnded(const TestOutcome& outcome) override;
    void sweepProgress(const SweepProgress& progress) override;
    // Readings are posted only while someone takes them (a recording): a few hundred events a
    // second for nobody would cost the window's thread for nothing.
    void realReading(const RealReading& reading) override;
    void forwardReadings(bool on) { forwardReadings_ = on; }

private:
    template <typename Function>
    void post(Function function);

    GraphWindowDialog* dialog_;
    std::atomic<bool> forwardReadings_{false};
};

}  // namespace wattline::ui
