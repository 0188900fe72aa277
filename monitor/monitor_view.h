// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <string>

namespace wattline {

// What the monitoring loop shows in the main window. The loop calls these from its own thread;
// a GUI implements them by posting to its thread in call order, so updates never reorder.
class MonitorView {
public:
    enum class Field {
        ProfileType,
        RatedCurrent,
        Vbus,
        InternalLoad,
        LoopbackCurrent,
        TotalCurrent,
        Power,
        Temperature,
        Capacity,
        VoltageEdit,
        LoadEdit,
        VoltageMinLabel,
        VoltageMaxLabel,
        LoadLimitLabel,
    };
    enum class Trackbar { Voltage, Load };

    MonitorView() = default;
    MonitorView(const MonitorView&) = delete;
    MonitorView& operator=(const MonitorView&) = delete;
    virtual ~MonitorView() = default;

    virtual void setText(Field field, const std::string& text) = 0;

    // The Voltage list: clear() empties and disables it; append() adds at the end and enables it.
    virtual void clearVoltageList() = 0;
    virtual void appendVoltageListItem(const std::string& text) = 0;
    virtual void selectVoltageListItem(int position) = 0;

    // The Set Voltage group's edit, Set button and trackbar.
    virtual void setVoltageControlsEnabled(bool enabled) = 0;

    virtual void setTrackbarRange(Trackbar trackbar, int minimum, int maximum) = 0;
    virtual void setTrackbarPosition(Trackbar trackbar, int position) = 0;
    virtual void setTrackbarLineSize(Trackbar trackbar, int lineSize) = 0;

    // The periodic measurement log timer.
    virtual void startMeasurementTimer(std::chrono::milliseconds period) = 0;
    virtual void stopMeasurementTimer() = 0;
};

}  // namespace wattline
