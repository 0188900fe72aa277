// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QBasicTimer>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/main_controls.h"
#include "app/ui/app_services.h"
#include "common/file_chooser.h"
#include "common/message_sink.h"

namespace Ui {
class MainWindow;
}

namespace wattline {
class MonitoringLoop;
class TesterSelection;
class DeviceList;
}  // namespace wattline

namespace wattline::platform {
class SleepInhibitor;
}

namespace wattline::ui {

class QtMonitorView;
class TracerWindow;
class HelpWindow;
class QualifyWindow;
class HistoryWindow;
class GraphWindowDialog;

// The main window: tester selection, the event log, Port Statistics, the Set Voltage and Set
// Internal Load groups and the buttons. It never sends power commands itself: it stores values
// and raises requests that the monitoring loop carries out.
class MainWindow final : public QWidget {
    Q_OBJECT

public:
    // prompts and files answer message boxes and file dialogs (tests pass their own).
    MainWindow(AppServices services, MessageSink& prompts, FileChooser& files,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // Starts the built-in simulated tester and gives its serial number (nothing and the reason
    // on failure).
    using SimulatedTesterStarter = std::function<std::optional<std::string>(std::string& error)>;
    // Offered in the message shown when no tester is attached at start-up.
    void setSimulatedTesterStarter(SimulatedTesterStarter starter);

    // Logs the header, scans for testers and starts the monitoring loop.
    void initialise();

    // Device arrival and removal (from the platform's watchers).
    void bridgeArrived(const std::string& serial);
    void bridgeRemoved(const std::string& serial);

    // Writes to the event log from any thread; the view follows on the GUI thread.
    EventLog& eventLog();

    Ui::MainWindow& form() { return *ui_; }
    TesterSelection& selection() { return *selection_; }
    // The open tracer window, if any.
    TracerWindow* tracerWindow() const;
    // The History button: the history window, modeless; the open one is brought forward.
    void openHistory();
    HistoryWindow* historyWindow() const;
    // The open Graphs and Tests window, if any (modeless).
    GraphWindowDialog* graphWindow() const;

    // Called by the monitoring loop's view, on the GUI thread.
    void applyText(int field, const QString& text);
    void applyClearVoltageList();
    void applyAppendVoltageItem(const QString& text);
    void applySelectVoltageItem(int position);
    void applyVoltageControlsEnabled(bool enabled);
    void applyTrackbarRange(int trackbar, int minimum, int maximum);
    void applyTrackbarPosition(int trackbar, int position);
    void applyTrackbarLineSize(int trackbar, int lineSize);
    void applyMeasurementTimer(int periodMs);

    // The Configure button: the test configuration dialog of the tester's model, modal.
    void openTestConfiguration();
    // The Calibration button: the calibration dialog of a connected KT450, modal.
    void openCalibration();
    // After the test settings changed: the Set Internal Load group follows the new limit.
    void applyNewCurrentLimit(std::uint16_t limitMa);
    // The VBUS label: "Upstream" while the estimate is on, else "Downstream".
    void showVbusAsUpstream(bool upstream);

protected:
    void timerEvent(QTimerEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void connectControls();
    void blankPortStatistics();
    void setUpTrackbars();
    void clearLog();
    void saveLog();
    void onDeviceChosen();
    void onVoltageListChosen(int position);
    void onVoltageSlider(bool dragging);
    void onLoadSlider(bool dragging);
    void onSetVoltage();
    void onSetLoad();
    void onDisconnectUsbC();
    void onSafeRemove();
    // The buttons that need a tester follow whether one is connected.
    void followTesterConnection();
    void startSimulatedTester();
    // Shows why a button's window cannot open now (no tester, no source, model, firmware).
    bool refused(MainButton button);
    // The Graphs and Tests window (modeless); while a sweep or step response runs, the power
    // controls are its.
    void openGraphWindow();
    // The Charger Qualification window (modeless); while it runs, the power controls are its.
    void openQualification();
    // owner: what sets the profile, voltage and load now ("charger qualification", "sweep",
    // "step response"); empty gives the controls back.
    void lockPowerControls(const QString& owner);
    bool powerLocked() const { return !powerOwner_.isEmpty(); }
    // Refuses a window that would drive the tester while a run owns the power controls.
    bool refusedWhilePowerOwned(const char* window);
    void openTracer();
    void closeTracer();
    void showAbout();
    void openHelp();
    void showError(const std::string& text);
    bool firmwareGate(std::uint8_t minimum);
    void centreOverMe(QWidget* dialog);

    AppServices s_;
    MessageSink& prompts_;
    FileChooser& files_;
    std::unique_ptr<Ui::MainWindow> ui_;
    std::unique_ptr<DeviceList> deviceList_;
    std::unique_ptr<MessageSink> selectionMessages_;  //!< prompts_, with the simulated tester offer
    std::unique_ptr<TesterSelection> selection_;
    std::unique_ptr<QtMonitorView> monitorView_;
    std::unique_ptr<MonitoringLoop> loop_;
    std::unique_ptr<platform::SleepInhibitor> keepAwake_;  //!< held while the loop runs
    SaveDialogNames saveNames_;
    QPointer<TracerWindow> tracer_;       //!< at most one; deletes itself when closed
    QPointer<HelpWindow> helpWindow_;     //!< at most one; deletes itself when closed
    QPointer<QualifyWindow> qualify_;     //!< at most one; deletes itself when closed
    QPointer<HistoryWindow> history_;     //!< at most one; deletes itself when closed
    QPointer<GraphWindowDialog> graphs_;  //!< at most one; deletes itself when closed
    QString powerOwner_;  //!< the run that owns profile, voltage and load; empty for none
    bool voltageControlsWanted_ = false;  //!< what the loop last asked for them
    bool safeRemoveWasEnabled_ = true;    //!< its state before a run locked it
    QBasicTimer capacityTimer_;           //!< every 1000 ms, from creation to exit
    QBasicTimer measurementTimer_;        //!< every log interval while a source is attached
    SimulatedTesterStarter startSimulated_;
    bool usbCDisconnected_ = false;
    bool updatingFromLoop_ = false;  //!< programmatic slider moves request nothing
};

}  // namespace wattline::ui
