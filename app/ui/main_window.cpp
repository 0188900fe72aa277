// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/main_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMetaObject>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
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
#include "app/ui/kt410_config_dialog.h"
#include "app/ui/kt450_config_dialog.h"
#include "app/ui/qt_monitor_view.h"
#include "app/ui/qualify_window.h"
#include "app/ui/tracer_window.h"
#include "common/text_format.h"
#include "config/settings_mirror.h"
#include "eventlog/log_types.h"
#include "monitor/live_vbus.h"
#include "monitor/monitoring_loop.h"
#include "monitor/power_control.h"
#include "monitor/profiles.h"
#include "monitor/voltage_window.h"
#include "platform/qt/sleep_inhibitor.h"
#include "platform/qt/sleep_watcher.h"
#include "ui_main_window.h"

namespace wattline::ui {

using Field = MonitorView::Field;
using Trackbar = MonitorView::Trackbar;

namespace {

// The Device list is the window's combo box.
class ComboDeviceList final : public DeviceList {
public:
    // Only borrows the combo box, which belongs to the window's generated form; the window must
    // keep the form alive as long as this list.
    explicit ComboDeviceList(QComboBox* combo) : combo_(combo) {}
    int count() const override { return combo_->count(); }
    std::string text(int index) const override { return combo_->itemText(index).toStdString(); }
    // The list shows no tester as selected until the user chooses one: the drop-down list would
    // otherwise pick an unconnected entry by itself when it gains its first entry or loses the
    // selected one.
    void append(const std::string& text) override {
        // The index is saved before adding because the combo box selects the first entry by itself
        // when it goes from empty to one entry. For example, an empty list has index -1, addItem
        // moves it to 0, and restoring -1 keeps nothing chosen. A list showing entry 1 stays at 1.
        const int selected = combo_->currentIndex();
        combo_->addItem(QString::fromStdString(text));
        combo_->setCurrentIndex(selected);
    }
    void remove(int index) override {
        // If an entry before the selected one is removed, the combo box shifts its own index down.
        // Only removing the selected entry itself needs the reset to -1. Otherwise the combo box
        // would move the selection to a neighbour that was never chosen.
        const int selected = combo_->currentIndex();
        combo_->removeItem(index);
        if (selected == index) {
            combo_->setCurrentIndex(-1);
        }
    }
    void clear() override { combo_->clear(); }
    // This is -1 while no tester is chosen. The append and remove above keep it that way until the
    // user picks an entry.
    int selectedIndex() const override { return combo_->currentIndex(); }
    void setSelectedIndex(int index) override { combo_->setCurrentIndex(index); }

private:
    QComboBox* combo_;
};

// The selection's messages, with the no-device message extended: how to get access to a tester,
// and a button that starts the simulated tester when the window can.
class SelectionMessages final : public MessageSink {
public:
    // The prompts are held by reference and must outlive this object. canStart is asked on every
    // message, not once, so a starter set after construction is still seen.
    SelectionMessages(MessageSink& prompts, std::function<bool()> canStart,
                      std::function<void()> start)
        : prompts_(prompts), canStart_(std::move(canStart)), start_(std::move(start)) {}
    // Only the exact no-device text is extended. Any other text, even one that starts the same
    // way, goes through unchanged.
    void showMessage(const std::string& text, const std::string& title) override {
        if (text != selection_text::kNoDevice) {
            prompts_.showMessage(text, title);
        } else if (!canStart_()) {
            // Without a starter, the help text is shown with no action button.
            prompts_.showMessage(text + kNoTesterHelp, title);
        } else if (prompts_.offerAction(text + kNoTesterHelp, title, kStartSimulatedAction)) {
            start_();
        }
    }
    void showIconMessage(const std::string& text, const std::string& title,
                         MessageIcon icon) override {
        prompts_.showIconMessage(text, title, icon);
    }
    bool askYesNo(const std::string& text, const std::string& title) override {
        return prompts_.askYesNo(text, title);
    }

private:
    MessageSink& prompts_;
    std::function<bool()> canStart_;
    std::function<void()> start_;
};

}  // namespace

// The order of construction matters. The form is set up first because everything after it reaches
// into ui_. The device list and the message sink must exist before the selection, whose context
// holds references to them. The monitor view must exist before the loop that writes into it.
MainWindow::MainWindow(AppServices services, MessageSink& prompts, FileChooser& files,
                       QWidget* parent)
    : QWidget(parent),
      s_(std::move(services)),
      prompts_(prompts),
      files_(files),
      ui_(std::make_unique<Ui::MainWindow>()) {
    ui_->setupUi(this);
    ui_->logoLabel->setPixmap(QPixmap(QStringLiteral(":/wattline/logo.png")));
    setWindowIcon(QIcon(QStringLiteral(":/wattline/logo.png")));
    // The view reads entries from the logger itself. The listener below only tells it when to read
    // again.
    ui_->logView->attach(&s_.log.logger(), ui_->logScrollBar);
    // Entries come from the monitoring loop and test threads too: the view follows on this
    // thread, in order.
    s_.log.setListener([this, view = ui_->logView](ApplicationLog::Change change) {
        QMetaObject::invokeMethod(
            this,
            [view, change] {
                // Any change other than Cleared counts as a new entry.
                if (change == ApplicationLog::Change::Cleared) {
                    view->cleared();
                } else {
                    view->logged();
                }
            },
            Qt::QueuedConnection);
    });
    deviceList_ = std::make_unique<ComboDeviceList>(ui_->deviceList);
    // The first lambda tests whether startSimulated_ is set at the moment of the message. Setting
    // the starter after construction, as main does, enables the offer.
    selectionMessages_ = std::make_unique<SelectionMessages>(
        prompts_, [this] { return bool(startSimulated_); },
        // After the message box has closed, outside the scan that showed it.
        [this] { QMetaObject::invokeMethod(this, [this] { startSimulatedTester(); }); });
    // The selection takes the shared connection state by reference and writes testerConnected. The
    // window reads that flag back to enable its buttons.
    selection_ = std::make_unique<TesterSelection>(
        SelectionContext{s_.tester, *deviceList_, *selectionMessages_, s_.log, s_.settings,
                         s_.events, s_.testerConnected, s_.claims, s_.processId},
        s_.enumerateTesters, s_.reconnectWait);
    monitorView_ = std::make_unique<QtMonitorView>(this);
    // The loop gets the same port status, requests and connection flag that the window's controls
    // write. Its view calls come back to the apply… methods below.
    loop_ = std::make_unique<MonitoringLoop>(
        MonitorContext{s_.tester, s_.port, s_.requests, s_.events, s_.settings, s_.testerConnected,
                       *monitorView_, s_.log});
    // This must follow setupUi and the loop's creation, because the handlers it wires use ui_ and
    // loop_.
    connectControls();
    // Size and place as the user left them (the window system keeps it on a screen).
    restoreGeometry(QSettings().value(QStringLiteral("mainWindow/geometry")).toByteArray());
    restoreGraphChoices(s_.settings, *s_.graphs);
    // Every 1000 ms timerEvent integrates capacity and refreshes the buttons that need a tester.
    capacityTimer_.start(1000, this);
    // The system going to sleep interrupts a measurement: the log says so.
    new platform::SleepWatcher([this] { s_.log.add("Suspend", LogType::Error); }, this);
}

// These are the same shutdown steps as closeEvent, in the same order, so a window destroyed
// without being closed also stops everything.
MainWindow::~MainWindow() {
    // The tracer switches tracing off while the tester is still connected.
    closeTracer();
    // A running test or qualification run leaves the device safe through the loop: they end
    // first.
    delete graphs_.data();
    delete qualify_.data();
    // The loop and the log post to this window: both stop before the window goes.
    loop_->stop();
    // Once this is empty, log entries added later no longer post to a window that is going away.
    s_.log.setListener({});
    // The tester is disconnected only after the loop has stopped, so the loop is not talking to it
    // when the link closes.
    s_.tester.disconnect();
    // Runs still being stored call back into this window.
    s_.recorder->waitIdle();
}

EventLog& MainWindow::eventLog() {
    return s_.log;
}

// An empty starter makes the selection messages offer no start button.
void MainWindow::setSimulatedTesterStarter(SimulatedTesterStarter starter) {
    startSimulated_ = std::move(starter);
}

// This is reached only through the offer in SelectionMessages, which appears only when a starter
// is set. Calling an empty std::function would throw.
void MainWindow::startSimulatedTester() {
    std::string error;
    const auto serial = startSimulated_(error);
    if (!serial) {
        showError("Cannot start the simulated tester: " + error);
        return;
    }
    // The started tester is handed to the selection as if its bridge had just been plugged in.
    bridgeArrived(*serial);
}

// An empty tooltip clears the hint once a tester is connected.
void MainWindow::followTesterConnection() {
    const bool connected = s_.testerConnected.load();
    const QString tip = connected ? QString() : QString::fromUtf8(kNeedsTesterTip);
    for (QPushButton* button :
         {ui_->graphsButton, ui_->tracerButton, ui_->configureButton, ui_->calibrationButton,
          ui_->qualifyButton, ui_->disconnectUsbCButton, ui_->safeRemoveButton}) {
        button->setEnabled(connected);
        button->setToolTip(tip);
    }
}

// The loop starts last, so it finds the connection state the initial scan left and trackbars
// already at their defaults.
void MainWindow::initialise() {
    clearLog();
    // Disabled already while the scan's messages show, then as the scan left the connection.
    followTesterConnection();
    selection_->initialScan();
    followTesterConnection();
    blankPortStatistics();
    setUpTrackbars();
    // A long measurement must not be cut short by the system going to sleep.
    keepAwake_ = platform::SleepInhibitor::acquire(QStringLiteral("Monitoring a USB PD tester"));
    loop_->start();
}

// Each measurement label gets one space, and the load field gets "0".
void MainWindow::blankPortStatistics() {
    ui_->profileTypeField->clear();
    ui_->ratedCurrentField->clear();
    for (QLabel* field : {ui_->vbusField, ui_->internalLoadField, ui_->loopbackCurrentField,
                          ui_->totalCurrentField, ui_->powerField, ui_->temperatureField}) {
        field->setText(QStringLiteral(" "));
    }
    ui_->loadEdit->setText(QStringLiteral("0"));
}

// Setting range and value fires valueChanged. The flag makes the slider handlers ignore these
// calls, so no request is sent. The voltage values are millivolts, as passed to snapVoltageMv.
void MainWindow::setUpTrackbars() {
    updatingFromLoop_ = true;
    ui_->voltageSlider->setRange(0, 5000);
    ui_->voltageSlider->setSingleStep(200);
    ui_->voltageSlider->setValue(0);
    ui_->loadSlider->setRange(0, 5000);
    ui_->loadSlider->setSingleStep(25);
    ui_->loadSlider->setValue(0);
    updatingFromLoop_ = false;
    // This is set after the flag is cleared, because setText on the edit field does not move the
    // slider.
    ui_->loadEdit->setText(QStringLiteral("0"));
    ui_->loadLimitLabel->setText(QStringLiteral("500mA"));
    // Because connectControls has already run, this fires currentIndexChanged and sets
    // requests.loadChangeSpeed to 0.
    ui_->loadSpeedList->setCurrentIndex(0);
    ui_->voltageEdit->setEnabled(false);
    ui_->setVoltageButton->setEnabled(false);
    // The voltage controls stay off until the loop calls applyVoltageControlsEnabled(true).
    ui_->voltageSlider->setEnabled(false);
}

void MainWindow::connectControls() {
    // activated is emitted only for a user's choice. The programmatic setCurrentIndex calls in
    // this file do not trigger a reconnect.
    connect(ui_->deviceList, &QComboBox::activated, this, [this](int) { onDeviceChosen(); });
    connect(ui_->voltageList, &QComboBox::activated, this,
            [this](int position) { onVoltageListChosen(position); });
    // Every change of a trackbar that is not a drag in progress is a request: keys, clicks on
    // the groove and wheel steps alike; a drag requests once, when the thumb is released.
    for (QSlider* slider : {ui_->voltageSlider, ui_->loadSlider}) {
        const bool isVoltage = slider == ui_->voltageSlider;
        connect(slider, &QSlider::valueChanged, this, [this, slider, isVoltage] {
            // While the thumb is held, valueChanged and sliderMoved only update the edit field.
            // sliderReleased sends the single request.
            const bool dragging = slider->isSliderDown();
            isVoltage ? onVoltageSlider(dragging) : onLoadSlider(dragging);
        });
        connect(slider, &QSlider::sliderMoved, this,
                [this, isVoltage] { isVoltage ? onVoltageSlider(true) : onLoadSlider(true); });
        connect(slider, &QSlider::sliderReleased, this,
                [this, isVoltage] { isVoltage ? onVoltageSlider(false) : onLoadSlider(false); });
    }
    // Digits only: a letter or a blank would otherwise be read as a request for 0.
    for (QLineEdit* field : {ui_->voltageEdit, ui_->loadEdit}) {
        field->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
    }
    connect(ui_->setVoltageButton, &QPushButton::clicked, this, [this] { onSetVoltage(); });
    connect(ui_->voltageEdit, &QLineEdit::returnPressed, this, [this] { onSetVoltage(); });
    connect(ui_->setLoadButton, &QPushButton::clicked, this, [this] { onSetLoad(); });
    connect(ui_->loadEdit, &QLineEdit::returnPressed, this, [this] { onSetLoad(); });
    // A cleared list reports index -1, which is clamped to speed 0.
    connect(ui_->loadSpeedList, &QComboBox::currentIndexChanged, this, [this](int index) {
        s_.requests.loadChangeSpeed = static_cast<std::uint8_t>(std::max(index, 0));
    });
    // This filter only watches focus; see eventFilter for the firmware check.
    ui_->loadSpeedList->installEventFilter(this);
    // A closed drop-down list changes with the wheel or the arrow keys, and each change would be
    // taken as a choice (a reconnect, a profile change): only a choice made in the opened list
    // counts.
    ui_->deviceList->installEventFilter(this);
    ui_->voltageList->installEventFilter(this);
    connect(ui_->disconnectUsbCButton, &QPushButton::clicked, this, [this] { onDisconnectUsbC(); });
    connect(ui_->safeRemoveButton, &QPushButton::clicked, this, [this] { onSafeRemove(); });
    connect(ui_->qualifyButton, &QPushButton::clicked, this, [this] { openQualification(); });
    // This needs no tester and stays enabled while disconnected, since it is not in the list
    // followTesterConnection switches.
    connect(ui_->resetCapacityButton, &QPushButton::clicked, this,
            [this] { loop_->resetCapacity(); });
    connect(ui_->graphsButton, &QPushButton::clicked, this, [this] { openGraphWindow(); });
    // Needs no tester: the history is read from the database alone.
    auto* historyButton = new QPushButton(QStringLiteral("H&istory"), this);
    historyButton->setObjectName(QStringLiteral("historyButton"));
    // In the row of short labels: the first row is full with the test windows' long ones.
    ui_->buttonRow2->insertWidget(ui_->buttonRow2->indexOf(ui_->calibrationButton) + 1,
                                  historyButton);
    connect(historyButton, &QPushButton::clicked, this, [this] { openHistory(); });
    connect(ui_->tracerButton, &QPushButton::clicked, this, [this] { openTracer(); });
    connect(ui_->configureButton, &QPushButton::clicked, this, [this] { openTestConfiguration(); });
    connect(ui_->calibrationButton, &QPushButton::clicked, this, [this] { openCalibration(); });
    connect(ui_->clearLogButton, &QPushButton::clicked, this, [this] { clearLog(); });
    connect(ui_->saveLogButton, &QPushButton::clicked, this, [this] { saveLog(); });
    connect(ui_->aboutButton, &QPushButton::clicked, this, [this] { showAbout(); });
    connect(ui_->helpButton, &QPushButton::clicked, this, [this] { openHelp(); });
    // This goes through closeEvent, which runs the full shutdown.
    connect(ui_->exitButton, &QPushButton::clicked, this, [this] { close(); });
    connect(new QShortcut(QKeySequence::HelpContents, this), &QShortcut::activated, this,
            [this] { openHelp(); });
}

// ---- Monitoring loop view (GUI thread) ----

void MainWindow::applyText(int field, const QString& text) {
    // Values outside the Field cases match nothing and leave every label unchanged.
    switch (static_cast<Field>(field)) {
        case Field::ProfileType:
            ui_->profileTypeField->setText(text);
            break;
        case Field::RatedCurrent:
            ui_->ratedCurrentField->setText(text);
            break;
        case Field::Vbus:
            ui_->vbusField->setText(text);
            break;
        case Field::InternalLoad:
            ui_->internalLoadField->setText(text);
            break;
        case Field::LoopbackCurrent:
            ui_->loopbackCurrentField->setText(text);
            break;
        case Field::TotalCurrent:
            ui_->totalCurrentField->setText(text);
            break;
        case Field::Power:
            ui_->powerField->setText(text);
            break;
        case Field::Temperature:
            ui_->temperatureField->setText(text);
            break;
        case Field::Capacity:
            // The capacity text can arrive with CRLF line breaks. They become LF so the label
            // shows one break per line.
            ui_->capacityField->setText(
                QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
            break;
        case Field::VoltageEdit:
            ui_->voltageEdit->setText(text);
            break;
        case Field::LoadEdit:
            ui_->loadEdit->setText(text);
            break;
        case Field::VoltageMinLabel:
            ui_->voltageMinLabel->setText(text);
            break;
        case Field::VoltageMaxLabel:
            ui_->voltageMaxLabel->setText(text);
            break;
        case Field::LoadLimitLabel:
            ui_->loadLimitLabel->setText(text);
            break;
    }
}

void MainWindow::applyClearVoltageList() {
    // A cleared list stays disabled until the first entry is appended.
    ui_->voltageList->clear();
    ui_->voltageList->setEnabled(false);
}

void MainWindow::applyAppendVoltageItem(const QString& text) {
    ui_->voltageList->addItem(text);
    // Each append re-evaluates the power lock, so the last append decides whether the list is
    // enabled.
    ui_->voltageList->setEnabled(!powerLocked());
}

void MainWindow::applySelectVoltageItem(int position) {
    // An index past the end selects nothing. For example, with 3 entries, position 5 shows no
    // profile.
    ui_->voltageList->setCurrentIndex(position < ui_->voltageList->count() ? position : -1);
}

void MainWindow::applyVoltageControlsEnabled(bool enabled) {
    // The loop's wish is stored apart from the effective state. The controls are enabled only when
    // the loop wants them and powerLocked() is false.
    voltageControlsWanted_ = enabled;
    enabled = enabled && !powerLocked();
    ui_->voltageEdit->setEnabled(enabled);
    ui_->setVoltageButton->setEnabled(enabled);
    ui_->voltageSlider->setEnabled(enabled);
}

void MainWindow::applyTrackbarRange(int trackbar, int minimum, int maximum) {
    // A new range can clamp the value and fire valueChanged. The flag keeps that clamp from
    // becoming a request.
    updatingFromLoop_ = true;
    (trackbar == static_cast<int>(Trackbar::Voltage) ? ui_->voltageSlider : ui_->loadSlider)
        ->setRange(minimum, maximum);
    updatingFromLoop_ = false;
}

void MainWindow::applyTrackbarPosition(int trackbar, int position) {
    updatingFromLoop_ = true;
    (trackbar == static_cast<int>(Trackbar::Voltage) ? ui_->voltageSlider : ui_->loadSlider)
        ->setValue(position);
    updatingFromLoop_ = false;
}

void MainWindow::applyTrackbarLineSize(int trackbar, int lineSize) {
    (trackbar == static_cast<int>(Trackbar::Voltage) ? ui_->voltageSlider : ui_->loadSlider)
        ->setSingleStep(std::max(lineSize, 1));
}

void MainWindow::applyMeasurementTimer(int periodMs) {
    // A period of 0 or less stops periodic logging instead of starting a timer.
    if (periodMs > 0) {
        measurementTimer_.start(periodMs, this);
    } else {
        measurementTimer_.stop();
    }
}

// ---- Timers and events ----

void MainWindow::timerEvent(QTimerEvent* event) {
    // Timers not started here are passed to QWidget.
    if (event->timerId() == capacityTimer_.timerId()) {
        loop_->integrateCapacity();
        // A tester the monitoring loop finds gone is noticed here too.
        followTesterConnection();
    } else if (event->timerId() == measurementTimer_.timerId()) {
        loop_->logPeriodicMeasurement();
    } else {
        QWidget::timerEvent(event);
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->deviceList || watched == ui_->voltageList) {
        // Returning true swallows the wheel event, so scrolling over a closed list never changes
        // it.
        if (event->type() == QEvent::Wheel) {
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // With Alt held, the navigation keys are passed on, so Alt+Down can still open the
            // list.
            const bool opens = (key->modifiers() & Qt::AltModifier) != 0;
            switch (key->key()) {
                case Qt::Key_Up:
                case Qt::Key_Down:
                case Qt::Key_PageUp:
                case Qt::Key_PageDown:
                case Qt::Key_Home:
                case Qt::Key_End:
                    return !opens;
                default:
                    break;
            }
        }
    }
    // This check runs on focus, before the user can pick a speed. If the firmware is too old, the
    // message shows and the list is put back to index 0. The event still goes on to QWidget, so
    // focus is taken normally.
    if (watched == ui_->loadSpeedList && event->type() == QEvent::FocusIn &&
        s_.testerConnected.load() &&
        loadSpeedNeedsNewerFirmware(s_.tester.modelCode(), s_.tester.firmwareVersion())) {
        firmwareGate(loadSpeedMinimumFirmware(s_.tester.modelCode()));
        ui_->loadSpeedList->setCurrentIndex(0);
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The geometry is saved first, so it is kept even though the shutdown below tears the window's
    // children down.
    QSettings().setValue(QStringLiteral("mainWindow/geometry"), saveGeometry());
    closeTracer();
    delete graphs_.data();
    delete qualify_.data();
    loop_->stop();
    s_.tester.disconnect();
    event->accept();
}

// ---- Controls ----

void MainWindow::showError(const std::string& text) {
    prompts_.showMessage(text, kMainErrorTitle);
}

// A refusal text means the firmware is below the minimum. The text is shown and false is returned,
// so the caller stops.
bool MainWindow::firmwareGate(std::uint8_t minimum) {
    if (auto refusal = firmwareGateRefusal(s_.tester.firmwareVersion(), minimum)) {
        prompts_.showMessage(*refusal, kFirmwareGateTitle);
        return false;
    }
    return true;
}

void MainWindow::bridgeArrived(const std::string& serial) {
    // A tester connected on arrival starts with its USB-C connection on, as when chosen.
    if (selection_->bridgeArrived(serial) == TesterSelection::Outcome::Connected) {
        usbCDisconnected_ = false;
        ui_->disconnectUsbCButton->setText(QStringLiteral("Disconnect USB-C"));
    }
    followTesterConnection();
}

void MainWindow::bridgeRemoved(const std::string& serial) {
    selection_->bridgeRemoved(serial);
    followTesterConnection();
}

void MainWindow::onDeviceChosen() {
    // After any choice, the USB-C connection is switched on if a tester is connected, and the
    // button is reset to match.
    selection_->selectTester();
    if (s_.testerConnected.load()) {
        s_.tester.setUsbCConnection(1);
    }
    usbCDisconnected_ = false;
    ui_->disconnectUsbCButton->setText(QStringLiteral("Disconnect USB-C"));
    followTesterConnection();
}

void MainWindow::onVoltageListChosen(int position) {
    if (auto refusal = pickProfile(position, s_.tester.modelCode(), s_.port, s_.requests)) {
        showError(*refusal);
        // After a refused profile, the list goes back to the profile the port reports as active.
        ui_->voltageList->setCurrentIndex(s_.port.activeIndex.load());
    }
}

void MainWindow::onVoltageSlider(bool dragging) {
    // This ignores value changes made by the window or loop while the flag is set.
    if (updatingFromLoop_) {
        return;
    }
    // During a drag, sliderPosition is the thumb's place, which can differ from value() until
    // release.
    const int value = dragging ? ui_->voltageSlider->sliderPosition() : ui_->voltageSlider->value();
    const int snapped =
        snapVoltageMv(s_.port.activeFamily.load(), s_.port.activeSubtype.load(), value);
    ui_->voltageEdit->setText(QString::number(snapped));
    if (!dragging) {
        // Only a finished change is sent. The snapped value, not the raw slider value, is
        // requested.
        s_.requests.requestVoltage(static_cast<std::uint16_t>(snapped), s_.port);
    }
}

void MainWindow::onLoadSlider(bool dragging) {
    if (updatingFromLoop_) {
        return;
    }
    const int value = dragging ? ui_->loadSlider->sliderPosition() : ui_->loadSlider->value();
    ui_->loadEdit->setText(QString::number(value));
    if (!dragging) {
        s_.requests.requestLoad(static_cast<std::uint16_t>(value), s_.port);
    }
}

void MainWindow::onSetVoltage() {
    if (auto refusal =
            submitVoltage(ui_->voltageEdit->text().toStdString(), s_.port, s_.requests)) {
        showError(*refusal);
    }
}

void MainWindow::onSetLoad() {
    // submitLoad returns the load it took, which is written back to both the field and the slider.
    // The guard keeps the slider move from sending a second request.
    const int load = submitLoad(ui_->loadEdit->text().toStdString(), s_.port, s_.requests);
    ui_->loadEdit->setText(QString::number(load));
    updatingFromLoop_ = true;
    ui_->loadSlider->setValue(load);
    updatingFromLoop_ = false;
}

void MainWindow::onDisconnectUsbC() {
    // Only the KT450 model can do this; any other model gets an error and nothing is sent.
    if (s_.tester.modelCode() != kModelKT450) {
        showError(kDisconnectNeedsKT450Message);
        return;
    }
    if (!firmwareGate(40)) {
        return;
    }
    // The button toggles. usbCDisconnected_ tracks the state last sent, and the label names the
    // next action.
    if (usbCDisconnected_) {
        s_.tester.setUsbCConnection(1);
        usbCDisconnected_ = false;
        ui_->disconnectUsbCButton->setText(QStringLiteral("Disconnect USB-C"));
    } else {
        s_.tester.setUsbCConnection(0);
        usbCDisconnected_ = true;
        ui_->disconnectUsbCButton->setText(QStringLiteral("Connect USB-C"));
    }
}

void MainWindow::onSafeRemove() {
    // While a test holds the power controls, the button does nothing.
    if (powerLocked()) {
        return;  // the running test selects and loads
    }
    safeRemove(s_.port, s_.requests);
    ui_->loadEdit->setText(QStringLiteral("0"));
    // The slider is reset under the guard, so the zero load is not requested a second time.
    updatingFromLoop_ = true;
    ui_->loadSlider->setValue(0);
    updatingFromLoop_ = false;
    // The list returns to its first entry, or to no entry when it is empty.
    ui_->voltageList->setCurrentIndex(ui_->voltageList->count() > 0 ? 0 : -1);
}

}  // namespace wattline::ui
