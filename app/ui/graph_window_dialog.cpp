// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/graph_window_dialog.h"

#include <QCheckBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSettings>
#include <QTimerEvent>

#include "app/ui/history_window.h"
#include "app/ui/qt_graph_test_view.h"
#include "chart/display_scale.h"
#include "history/run_builder.h"
#include "ui_graph_window.h"

namespace wattline::ui {

namespace {

// The window's size at opening and the smallest the user can drag it to, in pixels at scale 1.
constexpr int kOpeningWidth = 1320;
constexpr int kOpeningHeight = 580;
constexpr int kMinimumWidth = 900;
constexpr int kMinimumHeight = 400;
// The graph repaints, when something it shows changed, at most this often: about the rate at
// which a display shows a change, far below what the real-time loop produces.
constexpr int kRepaintMs = 34;

// fromStdString reads the bytes as UTF-8.
QString toQt(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// files_ is declared before exports_, so it copies files before exports_ moves from it. Reordering
// these members would leave files_ copied from a moved-from value.
GraphWindowDialog::GraphWindowDialog(GraphContext context, MessageSink& prompts, GraphFiles files,
                                     QWidget* parent, GraphHistory history)
    : QDialog(parent),
      ui_(std::make_unique<Ui::GraphWindowDialog>()),
      context_(context),
      files_(files),
      history_(std::move(history)),
      prompts_(prompts),
      exports_(context, prompts, std::move(files)) {
    ui_->setupUi(this);
    // A caption and a sizing border, no system menu.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("Graphs and Tests"));
    setMinimumSize(scaledPixels(kMinimumWidth), scaledPixels(kMinimumHeight));

    // Both validators start with the range 0 to 0; showParameters sets each top limit before the
    // fields are shown.
    field1Validator_ = new QIntValidator(0, 0, this);
    field2Validator_ = new QIntValidator(0, 0, this);
    ui_->parameter1Edit->setValidator(field1Validator_);
    ui_->parameter2Edit->setValidator(field2Validator_);

    // The label for the device under test, under the test's parameters; the last one typed is
    // offered again.
    auto* labelCaption = new QLabel(QStringLiteral("&Label (device under test)"), this);
    labelEdit_ = new QLineEdit(this);
    labelEdit_->setObjectName(QStringLiteral("labelEdit"));
    labelEdit_->setToolTip(QStringLiteral("Kept with every run in the history"));
    labelEdit_->setText(QSettings().value(QString::fromLatin1(kLastLabelSetting)).toString());
    labelCaption->setBuddy(labelEdit_);
    // count() - 1 is the index of the layout's last item, the spacer. Inserting at it and then at
    // the next index puts the caption and then the edit just above the spacer.
    const int spacer = ui_->configurationLayout->count() - 1;
    ui_->configurationLayout->insertWidget(spacer, labelCaption);
    ui_->configurationLayout->insertWidget(spacer + 1, labelEdit_);
    // The label is only kept with runs in the history, so the field is disabled when there is no
    // recorder.
    labelEdit_->setEnabled(history_.recorder != nullptr);
    connect(labelEdit_, &QLineEdit::editingFinished, this, [this] { rememberLabel(); });

    // testView_ must exist before window_, which is given a reference to it. The painters call
    // window_, so they are installed only after it has been created.
    testView_ = std::make_unique<QtGraphTestView>(this);
    // GraphWindowControls is a private base, so the conversion is made here inside the class to
    // hand GraphWindow this dialog's control interface.
    GraphWindowControls& controls = *this;
    window_ = std::make_unique<GraphWindow>(context, controls, prompts_, *testView_);
    ui_->graphArea->setPainters([this](ChartCanvas& canvas) { window_->drawBackground(canvas); },
                                [this](ChartCanvas& canvas) { window_->drawForeground(canvas); });
    ui_->graphArea->setResized(
        [this](int width, int height) { window_->resizeGraphArea(width, height); });

    record_ =
        std::make_unique<SessionRecordAction>(files_.chooser, files_.names.recording, prompts_);
    connect(ui_->recordButton, &QPushButton::clicked, this, [this] { onRecord(); });
    connect(ui_->goodCrcBox, &QCheckBox::toggled, this,
            [this](bool on) { window_->showGoodCrc(on); });
    // The filter lets eventFilter catch left clicks on message markers before the graph area
    // handles them.
    ui_->graphArea->installEventFilter(this);
    // This sets the Record button's first state before the timer's first tick.
    followRecording();

    connect(ui_->runButton, &QPushButton::clicked, this, [this] { window_->runOrStop(); });
    connect(ui_->closeButton, &QPushButton::clicked, this, [this] { reject(); });
    connect(ui_->graphTypeList, &QComboBox::activated, this,
            [this](int index) { window_->graphTypeChosen(index); });
    connect(ui_->saveGraphButton, &QPushButton::clicked, this, [this] {
        exports_.saveGraph(ui_->graphArea->width(), ui_->graphArea->height(),
                           [this](ChartCanvas& canvas) { window_->drawLiveOverlayOn(canvas); });
    });
    connect(ui_->exportCsvButton, &QPushButton::clicked, this, [this] { exports_.exportCsv(); });
    connect(ui_->saveReportButton, &QPushButton::clicked, this, [this] {
        exports_.saveReport(ui_->graphArea->width(), ui_->graphArea->height(),
                            ui_->summaryLabel->text().toStdString());
    });

    // The area's layout size is given before open, so the first drawing has a size; showEvent
    // gives it again once the window is really shown.
    window_->resizeGraphArea(ui_->graphArea->width(), ui_->graphArea->height());
    window_->open();
    // The QBasicTimer delivers its ticks to this object's timerEvent, and PreciseTimer keeps them
    // close to 34 ms apart.
    repaintTimer_.start(kRepaintMs, Qt::PreciseTimer, this);
}

// If done() never finished, the test is ended here. stopRecording follows in either case, and it
// does nothing when no recording is running.
GraphWindowDialog::~GraphWindowDialog() {
    // A dialog destroyed without being closed still ends its test before the chart goes.
    if (!closed_) {
        window_->closeNow();
    }
    stopRecording();
}

QSize GraphWindowDialog::sizeHint() const {
    return {scaledPixels(kOpeningWidth), scaledPixels(kOpeningHeight)};
}

// When close() returns false, the result is saved and the dialog stays open; applyTestEnded later
// closes it with closeResult_. Once closed_ is set, any further call goes straight to
// QDialog::done.
void GraphWindowDialog::done(int result) {
    if (!closed_) {
        if (!window_->close()) {
            closeResult_ = result;  // closed by applyTestEnded; the timer shows the countdown
            return;
        }
        closed_ = true;
        repaintTimer_.stop();
        stopRecording();
    }
    QDialog::done(result);
}

void GraphWindowDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    window_->resizeGraphArea(ui_->graphArea->width(), ui_->graphArea->height());
}

// The graph is repainted only on ticks where window_ reports a change. The recording's tick and
// followRecording run on every tick, which keeps the button and status line up to date.
void GraphWindowDialog::timerEvent(QTimerEvent* event) {
    if (event->timerId() != repaintTimer_.timerId()) {
        QDialog::timerEvent(event);
        return;
    }
    if (window_->tick()) {
        ui_->graphArea->update();
    }
    record_->tick();
    followRecording();
}

// Returning true uses up a click that hit a message marker, so it is not handled again. Only the x
// position is looked up, and all other events pass on.
bool GraphWindowDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->graphArea && event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton) {
            if (auto sequence = window_->messageAt(press->position().toPoint().x())) {
                Q_EMIT messageClicked(*sequence);
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// A null store disables the GoodCRC box. The graph is repainted because markers appear or vanish
// with the store.
void GraphWindowDialog::setMessageSource(const TraceStore* store) {
    window_->setMessageSource(store);
    record_->setMessageSource(store);
    ui_->goodCrcBox->setEnabled(store != nullptr);
    ui_->graphArea->update();
}

void GraphWindowDialog::applyRealReading(const RealReading& reading) {
    record_->addReading(reading);
}

void GraphWindowDialog::onRecord() {
    // If start() returns false, nothing changes except that the button is refreshed. On success,
    // forwardReadings(true) makes the test view pass readings on, and they arrive in
    // applyRealReading.
    if (record_->recording()) {
        stopRecording();
    } else if (record_->start()) {
        testView_->forwardReadings(true);
        ui_->recordingLabel->setText(toQt(record_->status()));
    }
    followRecording();
}

// The null check lets the destructor call this safely; stop() returns the final status line, which
// is then shown.
void GraphWindowDialog::stopRecording() {
    if (record_ && record_->recording()) {
        testView_->forwardReadings(false);
        ui_->recordingLabel->setText(toQt(record_->stop()));
    }
}

// Record is offered while the real-time graph runs; a recording stops with it.
void GraphWindowDialog::followRecording() {
    const GraphWindowState& state = context_.state;
    // The button stays enabled while recording, so a recording can still be stopped after the
    // real-time test ends.
    const bool realTimeRunning = window_->testRunning() && !state.idle.load() &&
                                 state.activeType.load() == GraphType::RealTimeVoltage;
    const bool recording = record_->recording();
    ui_->recordButton->setEnabled(recording || realTimeRunning);
    ui_->recordButton->setText(recording ? QStringLiteral("Stop Recording")
                                         : QStringLiteral("Record"));
    if (recording) {
        const QString status = toQt(record_->status());
        // This runs on every 34 ms tick, so the label is set only when its text really changed.
        if (ui_->recordingLabel->text() != status) {
            ui_->recordingLabel->setText(status);
        }
    }
}

void GraphWindowDialog::applySummary(const QString& text) {
    ui_->summaryLabel->setText(text);
}

void GraphWindowDialog::applyReadingRate(double perSecond) {
    ui_->readingRateLabel->setText(toQt(readingRateLine(perSecond)));
}

void GraphWindowDialog::applyMessage(const std::string& text, const std::string& title) {
    prompts_.showMessage(text, title);
}

// closeWaiting is read before testEnded is told of the outcome, so it still reports the close
// request that was pending. QDialog::done is called directly, so window_->close() is not asked a
// second time.
void GraphWindowDialog::applyTestEnded(const TestOutcome& outcome) {
    const bool closing = window_->closeWaiting();
    window_->testEnded(outcome);
    stopRecording();
    followRecording();
    recordRun(outcome);
    if (closing && !closed_) {
        closed_ = true;
        repaintTimer_.stop();
        QDialog::done(closeResult_);
    }
}

void GraphWindowDialog::applySweepProgress(const SweepProgress& progress) {
    window_->sweepProgress(progress);
}

// The test name is passed on to the main window as a signal; an empty name means no test owns the
// power controls.
void GraphWindowDialog::setPowerOwner(const std::string& test) {
    Q_EMIT powerOwnerChanged(toQt(test));
}

// Unlike update(), repaint() draws immediately.
void GraphWindowDialog::repaintGraph() {
    ui_->graphArea->repaint();
}

void GraphWindowDialog::rememberLabel() {
    QSettings().setValue(QString::fromLatin1(kLastLabelSetting), labelEdit_->text());
}

// Nothing is kept without a recorder or for a test that never ran. A missing testerAnswering
// function counts as answering, but a lost link always counts as not answering.
void GraphWindowDialog::recordRun(const TestOutcome& outcome) {
    if (!history_.recorder || outcome.end == TestEnd::NotRun) {
        return;
    }
    rememberLabel();
    const bool answering =
        (!history_.testerAnswering || history_.testerAnswering()) && !context_.tester.linkLost();
    const history::RunOrigin origin{
        context_.tester,
        context_.port,
        files_.testerSerial ? files_.testerSerial() : std::string(),
        answering,
        {context_.settings.timeStepMs.load(), context_.settings.estimateUpstreamVbus.load() != 0},
        labelEdit_->text().toStdString()};
    // A run counts as completed only if it ended as Completed and the tester was still answering.
    const bool ranToItsEnd = outcome.end == TestEnd::Completed && answering;
    history::Run run;
    switch (outcome.type) {
        case GraphType::VoltageVsCurrent:
            run = history::sweepRun(origin, context_.state, outcome, ranToItsEnd);
            break;
        case GraphType::StepResponse:
            run = history::stepRun(origin, context_.state, outcome, ranToItsEnd);
            break;
        case GraphType::RealTimeVoltage:
            // The window's real-time graph runs until it is stopped: Stop is its end. A source
            // that went away or a tester that stopped answering cut it short.
            run = history::realtimeRun(
                origin, outcome,
                answering && outcome.end != TestEnd::Detached && outcome.end != TestEnd::Incomplete,
                {});
            break;
    }
    EventLog& log = context_.log;
    // The failure callback captures the log by reference, so the log must outlive the recorder's
    // handling of this run.
    history_.recorder->submit(history_.location, std::move(run),
                              {history_.stored, [&log](const std::string& reason) {
                                   log.add("the run was not stored in the history: " + reason,
                                           LogType::Error);
                               }});
}

// ---- Controls ----

void GraphWindowDialog::setRunButton(const std::string& text, bool enabled) {
    ui_->runButton->setText(toQt(text));
    ui_->runButton->setEnabled(enabled);
}

void GraphWindowDialog::setCloseEnabled(bool enabled) {
    ui_->closeButton->setEnabled(enabled);
}

void GraphWindowDialog::setSaveGraphEnabled(bool enabled) {
    ui_->saveGraphButton->setEnabled(enabled);
}

void GraphWindowDialog::setExportCsvEnabled(bool enabled) {
    ui_->exportCsvButton->setEnabled(enabled);
    // A report is made of what Export CSV writes.
    ui_->saveReportButton->setEnabled(enabled);
}

// The list is cleared and refilled in the given order, so selected indexes into names.
void GraphWindowDialog::setGraphTypes(const std::vector<std::string>& names, int selected) {
    ui_->graphTypeList->clear();
    for (const std::string& name : names) {
        ui_->graphTypeList->addItem(toQt(name));
    }
    ui_->graphTypeList->setCurrentIndex(selected);
}

void GraphWindowDialog::showParameters(const ParameterFields& fields) {
    for (QWidget* widget :
         {static_cast<QWidget*>(ui_->parameter1Label), static_cast<QWidget*>(ui_->parameter1Edit),
          static_cast<QWidget*>(ui_->parameter2Label),
          static_cast<QWidget*>(ui_->parameter2Edit)}) {
        widget->setVisible(fields.visible);
    }
    if (fields.visible) {
        ui_->parameter1Label->setText(toQt(fields.label1));
        ui_->parameter2Label->setText(toQt(fields.label2));
        // Digits only, and no more of them than the field's largest value has: letters, blanks
        // and numbers too long for the field are refused as they are typed. A value out of
        // range but of the right length is refused by the check with its limit named.
        field1Validator_->setTop(fields.max1);
        field2Validator_->setTop(fields.max2);
        ui_->parameter1Edit->setText(toQt(fields.value1));
        ui_->parameter2Edit->setText(toQt(fields.value2));
    }
}

std::string GraphWindowDialog::parameterText(int field) const {
    return (field == 1 ? ui_->parameter1Edit : ui_->parameter2Edit)->text().toStdString();
}

void GraphWindowDialog::setParameterText(int field, const std::string& text) {
    (field == 1 ? ui_->parameter1Edit : ui_->parameter2Edit)->setText(toQt(text));
}

void GraphWindowDialog::setSummary(const std::string& text) {
    ui_->summaryLabel->setText(toQt(text));
}

void GraphWindowDialog::setReadingRate(const std::string& text) {
    ui_->readingRateLabel->setText(toQt(text));
}

// With no pass value the text has the window's normal colour; true makes it green and false makes
// it red. Empty text hides the label.
void GraphWindowDialog::setVerdict(const std::string& text, std::optional<bool> pass) {
    ui_->verdictLabel->setText(toQt(text));
    QPalette palette = ui_->verdictLabel->palette();
    palette.setColor(QPalette::WindowText, !pass   ? this->palette().color(QPalette::WindowText)
                                           : *pass ? QColor(0, 128, 0)
                                                   : QColor(200, 0, 0));
    ui_->verdictLabel->setPalette(palette);
    ui_->verdictLabel->setVisible(!text.empty());
}

// Empty text hides the progress line.
void GraphWindowDialog::setProgress(const std::string& text) {
    ui_->progressLabel->setText(toQt(text));
    ui_->progressLabel->setVisible(!text.empty());
}

}  // namespace wattline::ui
