// SPDX-License-Identifier: GPL-3.0-or-later
// The windows and dialogs the main window opens, and what their results change in it.
#include "app/ui/main_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMetaObject>
#include <QScreen>
#include <QTimerEvent>
#include <QUrl>

#include "app/device_list.h"
#include "app/main_controls.h"
#include "app/tester_selection.h"
#include "app/ui/about_dialog.h"
#include "app/ui/calibration_dialog.h"
#include "app/ui/danger_dialog.h"
#include "app/ui/graph_window_choices.h"
#include "app/ui/graph_window_dialog.h"
#include "app/ui/help_window.h"
#include "app/ui/history_window.h"
#include "app/ui/kt410_config_dialog.h"
#include "app/ui/kt450_config_dialog.h"
#include "app/ui/qt_monitor_view.h"
#include "app/ui/qualify_window.h"
#include "app/ui/trace_list_view.h"
#include "app/ui/tracer_window.h"
#include "common/text_format.h"
#include "config/settings_mirror.h"
#include "eventlog/log_types.h"
#include "monitor/live_vbus.h"
#include "monitor/monitoring_loop.h"
#include "monitor/power_control.h"
#include "monitor/profiles.h"
#include "monitor/voltage_window.h"
#include "platform/qt/documents_folder.h"
#include "platform/qt/sleep_inhibitor.h"
#include "platform/qt/sleep_watcher.h"
#include "platform/saved_files.h"
#include "ui_main_window.h"

namespace wattline::ui {

namespace {

// The power controls' owner while a qualification runs, as the controls' titles name it.
constexpr char kQualificationOwner[] = "charger qualification";

// What a test configuration's OK changes in this window.
class MainWindowConfigEffects final : public ConfigurationEffects {
public:
    explicit MainWindowConfigEffects(MainWindow& window) : window_(window) {}
    void applyCurrentLimit(std::uint16_t limitMa) override {
        window_.applyNewCurrentLimit(limitMa);
    }
    void showVbusAsUpstream(bool upstream) override { window_.showVbusAsUpstream(upstream); }
    void startMeasurementTimer(std::chrono::milliseconds period) override {
        window_.applyMeasurementTimer(static_cast<int>(period.count()));
    }
    void stopMeasurementTimer() override { window_.applyMeasurementTimer(0); }

private:
    MainWindow& window_;
};

}  // namespace

// Builds a snapshot of the connection, whether a source is attached and ready, the tester's model
// and its firmware, and asks mainButtonRefusal about it. A refusal is shown under the
// firmware-gate title when it comes from a firmware check, otherwise under the main error title.
// True tells the caller to open nothing.
bool MainWindow::refused(MainButton button) {
    const ButtonContext context{s_.testerConnected.load(), s_.port.attachedAndReady.load() != 0,
                                s_.tester.modelCode(), s_.tester.firmwareVersion()};
    if (auto refusal = mainButtonRefusal(button, context)) {
        prompts_.showMessage(refusal->text,
                             refusal->firmwareGate ? kFirmwareGateTitle : kMainErrorTitle);
        return true;
    }
    return false;
}

// Only a non-empty powerOwner_ refuses, and the message names both the window and the owner, e.g.
// "Configure is not available while the sweep runs."
bool MainWindow::refusedWhilePowerOwned(const char* window) {
    if (!powerLocked()) {
        return false;
    }
    showError(QStringLiteral("%1 is not available while the %2 runs.")
                  .arg(QLatin1String(window), powerOwner_)
                  .toStdString());
    return true;
}

// An open window is restored and brought forward before any refusal check, so it stays reachable
// even when opening a new one would be refused.
void MainWindow::openGraphWindow() {
    if (graphs_) {
        graphs_->showNormal();
        graphs_->raise();
        graphs_->activateWindow();
        return;
    }
    if (refused(MainButton::GraphsAndTests) || refusedWhilePowerOwned("Graphs and Tests")) {
        return;
    }
    if (qualify_) {
        // Both would drive the same tester.
        showError(
            "Graphs and Tests is not available while the Charger Qualification window is "
            "open.");
        return;
    }
    // A stored run shows in an open history window at once. The recorder's calls end before
    // this window goes (see the destructor).
    const auto stored = [this](std::int64_t) {
        // The refresh is queued to this window's thread, and history_ is read only when the event
        // runs, so a history window closed in the meantime is skipped.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (HistoryWindow* history = history_.data()) {
                    history->refresh();
                }
            },
            Qt::QueuedConnection);
    };
    // The serial and the connection state are passed as lambdas, so the graph window reads their
    // current values each time instead of those at opening.
    graphs_ = new GraphWindowDialog(
        GraphContext{s_.tester, s_.port, s_.requests, s_.events, s_.settings, s_.log, *s_.graphs},
        prompts_, GraphFiles{files_, saveNames_, [this] { return selection_->selectedSerial(); }},
        this,
        GraphHistory{s_.recorder, configuredHistoryDatabase(),
                     [this] { return s_.testerConnected.load(); }, stored});
    // Closing deletes the window; that clears graphs_, which is a QPointer, and fires the
    // destroyed handler below.
    graphs_->setAttribute(Qt::WA_DeleteOnClose);
    graphs_->setModal(false);
    // The window names the test that takes the power controls, or gives an empty name when none
    // does. lockPowerControls retitles and disables the controls to match.
    connect(graphs_, &GraphWindowDialog::powerOwnerChanged, this,
            [this](const QString& test) { lockPowerControls(test); });
    // The graph marks the tracer's messages while the tracer is open; a marker shows its line.
    TracerWindow* openTracer = tracer_.data();
    // A tracer opened later hooks itself in through openTracer, and a closing tracer unhooks
    // itself through storeGoing.
    graphs_->setMessageSource(openTracer != nullptr ? &openTracer->store() : nullptr);
    connect(graphs_, &GraphWindowDialog::messageClicked, this, [this](quint64 sequence) {
        // The tracer may have closed since the graph was drawn; then the click does nothing.
        if (TracerWindow* tracer = tracer_.data()) {
            tracer->list().showLine(sequence);
            tracer->raise();
        }
    });
    // Deleted by its close or by this window's end, which deletes it first.
    connect(graphs_, &QObject::destroyed, this, [this] {
        // Graph choices are kept whenever the window ends, whether by its own close or by the main
        // window's end.
        keepGraphChoices(s_.settings, *s_.graphs);
        // A qualification's lock is left alone. Any other owner, such as a sweep or step response
        // this window was driving, is released, because the window that drove it is gone.
        if (!powerLocked() || powerOwner_ != QLatin1String(kQualificationOwner)) {
            lockPowerControls({});
        }
    });
    centreOverMe(graphs_);
    graphs_->show();
}

GraphWindowDialog* MainWindow::graphWindow() const {
    return graphs_.data();
}

void MainWindow::openQualification() {
    if (qualify_) {
        qualify_->showNormal();
        qualify_->raise();
        qualify_->activateWindow();
        return;
    }
    // Uses the same conditions as the Graphs and Tests button.
    if (refused(MainButton::GraphsAndTests)) {
        return;
    }
    if (graphs_) {
        showError(
            "Charger Qualification is not available while the Graphs and Tests window is "
            "open.");
        return;
    }
    qualify_ = new QualifyWindow(s_, prompts_, files_, selection_->selectedSerial(), this);
    qualify_->setAttribute(Qt::WA_DeleteOnClose);
    // True locks the controls under the qualification's name, and false gives them back.
    connect(qualify_, &QualifyWindow::runningChanged, this, [this](bool running) {
        lockPowerControls(running ? QLatin1String(kQualificationOwner) : QString());
    });
    centreOverMe(qualify_);
    qualify_->show();
}

void MainWindow::lockPowerControls(const QString& owner) {
    // oldNote is built from the previous owner before it is replaced, so the old suffix can be
    // stripped. E.g. owner "sweep" turns "Set Internal Load" into "Set Internal Load (sweep
    // running)", and a later empty owner chops those 16 characters off again.
    const QString oldNote = QStringLiteral(" (%1 running)").arg(powerOwner_);
    powerOwner_ = owner;
    const bool locked = !owner.isEmpty();
    for (QGroupBox* group : {ui_->setVoltageGroup, ui_->setLoadGroup}) {
        QString title = group->title();
        if (title.endsWith(oldNote)) {
            title.chop(oldNote.size());
        }
        group->setTitle(locked ? title + QStringLiteral(" (%1 running)").arg(owner) : title);
    }
    QString tip;
    if (owner == QLatin1String(kQualificationOwner)) {
        tip = QStringLiteral(
            "The charger qualification run sets the profile, voltage and load until it ends.");
    } else if (locked) {
        tip =
            QStringLiteral("The %1 in Graphs and Tests sets the load until it ends; Stop ends it.")
                .arg(owner);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{ui_->voltageList, ui_->loadEdit,
                                                      ui_->setLoadButton, ui_->loadSlider}) {
        w->setEnabled(!locked);
        w->setToolTip(tip);
    }
    // The voltage list was enabled by the loop above, but it stays disabled while it has no
    // entries.
    ui_->voltageList->setEnabled(!locked && ui_->voltageList->count() > 0);
    // The Safe Remove state before the lock is recorded, so that unlocking restores it rather than
    // enabling the button.
    if (locked) {
        safeRemoveWasEnabled_ = ui_->safeRemoveButton->isEnabled();
    }
    ui_->safeRemoveButton->setEnabled(!locked && safeRemoveWasEnabled_);
    // The voltage controls are set again from the loop's last request, voltageControlsWanted_,
    // after the lock state changes.
    applyVoltageControlsEnabled(voltageControlsWanted_);
}

void MainWindow::openHistory() {
    if (history_) {
        history_->showNormal();
        history_->raise();
        history_->activateWindow();
        return;
    }
    // No refusal check here: the history window is given the configured database but no tester
    // services.
    history_ = new HistoryWindow(configuredHistoryDatabase(), prompts_, files_, this);
    history_->setAttribute(Qt::WA_DeleteOnClose);
    history_->show();
}

HistoryWindow* MainWindow::historyWindow() const {
    return history_.data();
}

void MainWindow::openTracer() {
    // Unlike the graph and qualification windows, the refusal is checked before an open tracer is
    // brought forward.
    if (refused(MainButton::MessageTracer)) {
        return;
    }
    if (tracer_) {
        tracer_->showNormal();
        tracer_->raise();
        tracer_->activateWindow();
        return;
    }
    TracerWindow* tracer = nullptr;
    // If construction runs out of memory, the failure is reported and nothing opens; tracer_ is
    // set only after construction succeeds.
    try {
        tracer = new TracerWindow(s_, prompts_, files_, saveNames_.trace, this);
    } catch (const std::bad_alloc&) {
        showError("Not enough memory for the trace store.");
        return;
    }
    tracer_ = tracer;
    // Before the tracer's store goes, an open graph window is detached from it, so the graph keeps
    // no pointer into that store.
    connect(tracer, &TracerWindow::storeGoing, this, [this] {
        if (GraphWindowDialog* graphs = graphs_.data()) {
            graphs->setMessageSource(nullptr);
        }
    });
    if (GraphWindowDialog* graphs = graphs_.data()) {
        graphs->setMessageSource(&tracer->store());
    }
    centreOverMe(tracer);
    tracer->show();
}

TracerWindow* MainWindow::tracerWindow() const {
    return tracer_.data();
}

void MainWindow::closeTracer() {
    // Deleting a null pointer does nothing, so this is harmless when no tracer is open.
    delete tracer_.data();
}

void MainWindow::openTestConfiguration() {
    if (refused(MainButton::Configure) || refusedWhilePowerOwned("Configure")) {
        return;
    }
    // A failed read leaves the last values in the mirror; the dialog shows those.
    s_.tester.readAllSettings();
    // The danger prompt centres its dialogs over this window.
    QtDangerPrompt danger(prompts_, [this](QWidget* dialog) { centreOverMe(dialog); });
    MainWindowConfigEffects effects(*this);
    ConfigurationContext configContext{
        s_.settings,
        s_.port,
        s_.requests,
        *s_.acceptances,
        danger,
        prompts_,
        effects,
        s_.tester.firmwareVersion(),
        [this](std::uint8_t minimum) { return firmwareGate(minimum); }};
    std::unique_ptr<TestConfigDialog> dialog;
    // The KT410 revision gets its own dialog, and every other model gets the KT450 one.
    if (configRevisionFor(s_.tester.modelCode()) == ConfigRevision::Kt410) {
        dialog = std::make_unique<Kt410ConfigDialog>(configContext, this);
    } else {
        dialog = std::make_unique<Kt450ConfigDialog>(configContext, this);
    }
    danger.setParent(dialog.get());
    dialog->load(s_.tester.settings());
    centreOverMe(dialog.get());
    // exec is modal, so effects and danger on this stack frame stay valid for the whole time the
    // dialog is open.
    dialog->exec();
}

void MainWindow::openCalibration() {
    if (refused(MainButton::Calibration) || refusedWhilePowerOwned("Calibration")) {
        return;
    }
    ConnectionCalibrationStore store(s_.tester);
    CalibrationDialog dialog(
        CalibrationContext{store, prompts_},
        [live = std::make_shared<LiveVbus>(s_.port)] { return live->volts(); }, this);
    dialog.load();
    centreOverMe(&dialog);
    dialog.exec();
}

void MainWindow::applyNewCurrentLimit(std::uint16_t limitMa) {
    const int setpoint = s_.port.loadSetpointMa.load();
    ui_->loadLimitLabel->setText(QString::fromStdString(formatText("%dmA", int{limitMa})));
    // updatingFromLoop_ marks the following slider moves as programmatic, so they request nothing.
    // The range runs from 0 to the new limit in mA; e.g. a limit of 3000 and a setpoint of 1200
    // leave the slider and the edit at 1200.
    updatingFromLoop_ = true;
    ui_->loadSlider->setRange(0, limitMa);
    ui_->loadSlider->setValue(0);
    ui_->loadSlider->setValue(setpoint);
    updatingFromLoop_ = false;
    ui_->loadEdit->setText(QString::fromStdString(formatText("%d", setpoint)));
}

void MainWindow::showVbusAsUpstream(bool upstream) {
    ui_->vbusUpperLabel->setText(upstream ? QStringLiteral("Upstream")
                                          : QStringLiteral("Downstream"));
}

void MainWindow::clearLog() {
    s_.log.clearLog();
}

void MainWindow::saveLog() {
    std::filesystem::path folder;
    std::string error;
    // The save proposal is built from the documents folder, so failing to find it ends the save
    // before any dialog opens.
    if (!platform::documentsFolder(folder, error)) {
        showError(error);
        return;
    }
    const auto chosen = files_.chooseSaveFile({"Select a log file name",
                                               {"TXT Files (*.TXT)"},
                                               "txt",
                                               saveNames_.log.proposedPath(folder).string()});
    if (!chosen) {
        return;
    }
    const std::filesystem::path file(chosen->path);
    // The chosen name is stored before writing, so the next proposal follows it even if the write
    // fails.
    saveNames_.log.store(file);
    if (!platform::saveLogFile(s_.log.logger(), file, error)) {
        showError(error);
    }
}

void MainWindow::centreOverMe(QWidget* dialog) {
    // adjustSize runs first so the width and height used below are the dialog's real size. Without
    // a screen, a fixed fallback screen size is used.
    dialog->adjustSize();
    const QRect screen = this->screen() ? this->screen()->geometry() : QRect(0, 0, 1920, 1080);
    const QRect me = frameGeometry();
    const WindowRect r = centreOver({me.x(), me.y(), me.width(), me.height()}, dialog->width(),
                                    dialog->height(), screen.width(), screen.height());
    dialog->move(r.x, r.y);
}

void MainWindow::showAbout() {
    AboutDialog dialog(this);
    centreOverMe(&dialog);
    dialog.exec();
}

void MainWindow::openHelp() {
    if (helpWindow_) {
        helpWindow_->raise();
        helpWindow_->activateWindow();
        return;
    }
    const QString guide = HelpWindow::findGuide();
    // An empty result from findGuide means no guide was found, and nothing opens.
    if (guide.isEmpty()) {
        showError("The user's guide is not installed.");
        return;
    }
    helpWindow_ = new HelpWindow(guide, this);
    helpWindow_->show();
}

}  // namespace wattline::ui
