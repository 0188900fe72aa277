// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/monitor_view.h"

namespace wattline::ui {

class MainWindow;

// The monitoring loop's view of the main window. Each call is posted to the GUI thread as one
// queued event, so the window sees the updates in the loop's order and never from another thread.
class QtMonitorView final : public MonitorView {
public:
    explicit QtMonitorView(MainWindow* window);

    void setText(Field field, const std::string& text) override;
    void clearVoltageList() override;
    void appendVoltageListItem(const std::string& text) override;
    void selectVoltageListItem(int position) override;
    void setVoltageControlsEnabled(bool enabled) override;
    void setTrackbarRange(Trackbar trackbar, int minimum, int maximum) override;
    void setTrackbarPosition(Trackbar trackbar, int position) override;
    void setTrackbarLineSize(Trackbar trackbar, int lineSize) override;
    void startMeasurementTimer(std::chrono::milliseconds period) override;
    void stopMeasurementTimer() override;

private:
    template <typename Function>
    void post(Function function);

    MainWindow* window_;  //!< outlives the loop, which stops in the window's destructor
};

}  // namespace wattline::ui
