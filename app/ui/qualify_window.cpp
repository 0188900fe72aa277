// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/qualify_window.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QMetaObject>
#include <QSettings>

#include "app/ui/history_window.h"
#include "common/text_format.h"
#include "history/run_builder.h"
#include "monitor/profiles.h"
#include "platform/qt/qualify_report_pdf.h"
#include "qualify/qualify_report.h"
#include "qualify/qualify_verdicts.h"
#include "ui_qualify_window.h"

namespace wattline::ui {

using namespace qualify;

namespace {

// Column indices in the order showPlan fills each row. Because ReasonColumn is last, showPlan's
// loop up to it gives every column an item, and showCheck and runEnded rely on that when they call
// item() without checking for null.
enum Column {
    ProfileColumn,
    CheckColumn,
    StatusColumn,
    MeasuredColumn,
    LimitColumn,
    VerdictColumn,
    ReasonColumn
};

// A check still waiting has no fill of its own.
QColor verdictColour(Verdict v) {
    return v == Verdict::Pending ? QColor() : platform::verdictFill(v);
}

// Truncates the remaining time to whole seconds and shows minutes with zero-padded seconds. For
// example, 125 900 ms becomes 125 s and reads "about 2:05 left".
QString timeText(std::chrono::milliseconds left) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left).count();
    return QStringLiteral("about %1:%2 left")
        .arg(seconds / 60)
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

// Hands the runner's calls to the window's thread, in order.
class QualifyWindow::View final : public QualifyView {
public:
    // The window owns this view through view_, so holding the window by reference is enough.
    explicit View(QualifyWindow& window) : window_(window) {}
    // The started check is not looked up. The queued lambda takes the row at nextRow_, which only
    // checkFinished advances, as the one now running. The bounds test skips a row the rebuilt
    // table no longer has.
    void checkStarted(const PlanTarget&, const PlannedCheck&) override {
        QMetaObject::invokeMethod(
            &window_,
            [w = &window_] {
                if (w->nextRow_ < static_cast<std::size_t>(w->ui_->planTable->rowCount())) {
                    w->ui_->planTable->item(static_cast<int>(w->nextRow_), StatusColumn)
                        ->setText(QStringLiteral("running"));
                }
            },
            Qt::QueuedConnection);
    }
    // The check is captured by copy, so it outlives this call. nextRow_ is read and advanced only
    // on the window's thread, so rows fill in the order the calls were queued.
    void checkFinished(const PlanTarget&, const PlannedCheck& check) override {
        QMetaObject::invokeMethod(
            &window_, [w = &window_, check] { w->showCheck(w->nextRow_++, check); },
            Qt::QueuedConnection);
    }
    void progress(double done, std::chrono::milliseconds left) override {
        QMetaObject::invokeMethod(
            &window_, [w = &window_, done, left] { w->showProgress(done, left); },
            Qt::QueuedConnection);
    }
    // The result is copied into the lambda. The window's runEnded then joins the runner from the
    // window's thread, not from inside the runner's own call.
    void runEnded(const QualifyResult& result) override {
        QMetaObject::invokeMethod(
            &window_, [w = &window_, result] { w->runEnded(result); }, Qt::QueuedConnection);
    }

private:
    QualifyWindow& window_;
};

// view_ is built in the initializer list from *this. View only stores the reference, so the
// half-built window is not used before setupUi runs.
QualifyWindow::QualifyWindow(AppServices services, MessageSink& prompts, FileChooser& files,
                             std::string serial, QWidget* parent)
    : QDialog(parent),
      s_(std::move(services)),
      prompts_(prompts),
      files_(files),
      serial_(std::move(serial)),
      ui_(std::make_unique<Ui::QualifyWindow>()),
      view_(std::make_unique<View>(*this)) {
    ui_->setupUi(this);
    setModal(false);
    ui_->planTable->horizontalHeader()->setStretchLastSection(true);
    ui_->planTable->verticalHeader()->setVisible(false);
    ui_->planTable->setWordWrap(false);
    ui_->planTable->setMinimumSize(940, 380);  // room for the plan when centred
    connect(ui_->runButton, &QPushButton::clicked, this, [this] { run(); });
    connect(ui_->stopButton, &QPushButton::clicked, this, [this] { stop(); });
    connect(ui_->saveReportButton, &QPushButton::clicked, this, [this] { saveReport(); });
    connect(ui_->closeButton, &QPushButton::clicked, this, [this] { close(); });
    // The step box is in this list too: ticking or unticking any option while idle rebuilds the
    // plan table. It also re-evaluates Run, which is off for an empty plan, and the step box's
    // Quick-dependent state.
    for (QCheckBox* box :
         {ui_->quickBox, ui_->noLoadBox, ui_->sweepBox, ui_->stepBox, ui_->rippleBox}) {
        connect(box, &QCheckBox::toggled, this, [this] {
            if (!running()) {
                showPlan(currentPlan());
                enableOptions(true);
            }
        });
    }
    showPlan(currentPlan());
    setRunning(false);
    // Nothing can be saved until a run ends and result_ is set.
    ui_->saveReportButton->setEnabled(false);
    // The label comes back from the value recordRun stored after the last recorded run.
    ui_->labelEdit->setText(QSettings().value(QString::fromLatin1(kLastLabelSetting)).toString());
}

QualifyWindow::~QualifyWindow() {
    runner_.reset();  // stops a run and waits for it
    // The stop button is enabled only while setRunning(true) holds, so its state tells whether the
    // main window still holds its controls locked and must be told the run is over.
    if (ui_->stopButton->isEnabled()) {
        Q_EMIT runningChanged(false);
    }
}

// A runner that exists but has finished counts as idle. runner_ is kept after a run until run()
// replaces it or the window is destroyed.
bool QualifyWindow::running() const {
    return runner_ && !runner_->finished();
}

// Checks are listed in the fixed order no-load, sweep, step, ripple, whatever order they were
// ticked in. Quick overrides the ripple duration with kQuickRippleSeconds; otherwise rippleSeconds
// keeps QualifyOptions' own value.
QualifyOptions QualifyWindow::options() const {
    QualifyOptions o;
    o.quick = ui_->quickBox->isChecked();
    o.checks.clear();
    const std::pair<QCheckBox*, CheckKind> chosen[] = {{ui_->noLoadBox, CheckKind::NoLoadVoltage},
                                                       {ui_->sweepBox, CheckKind::Sweep},
                                                       {ui_->stepBox, CheckKind::StepResponse},
                                                       {ui_->rippleBox, CheckKind::Ripple}};
    for (const auto& [box, kind] : chosen) {
        if (box->isChecked()) {
            o.checks.push_back(kind);
        }
    }
    o.rippleLimitMv = ui_->rippleSpin->value();
    if (o.quick) {
        o.rippleSeconds = kQuickRippleSeconds;
    }
    return o;
}

// The plan depends on the port's profiles, the tester's model and firmware, the current limit mode
// and force-limit index read from the shared settings, and the options. A change to any of these
// shows only on the next showPlan.
QualifyPlan QualifyWindow::currentPlan() const {
    return buildPlan(s_.port.profiles(),
                     {s_.tester.modelCode(), s_.tester.firmwareVersion(),
                      s_.settings.currentLimitMode.load(), s_.settings.forceLimitIndex.load()},
                     options());
}

// Stores the plan in plan_, which run() hands to the runner and enableOptions tests for emptiness.
// Every row gets fresh items: measured and limit start empty, and status is "waiting" for a
// pending check, "done" otherwise. The first column reads like "2: " followed by the target's
// label.
void QualifyWindow::showPlan(const QualifyPlan& plan) {
    plan_ = plan;
    QTableWidget& t = *ui_->planTable;
    t.setRowCount(static_cast<int>(plan.checks.size()));
    for (std::size_t i = 0; i < plan.checks.size(); ++i) {
        const PlannedCheck& check = plan.checks[i];
        // check.target indexes plan.targets, so a plan must only name targets it holds.
        const PlanTarget& target = plan.targets[check.target];
        const int row = static_cast<int>(i);
        const QString texts[] = {
            QString::fromStdString(formatText("%d: ", target.position) + target.label()),
            QString::fromLatin1(checkKey(check.kind)),
            check.verdict == Verdict::Pending ? QStringLiteral("waiting") : QStringLiteral("done"),
            {},
            {},
            check.verdict == Verdict::Pending ? QString()
                                              : QString::fromLatin1(verdictWord(check.verdict)),
            QString::fromStdString(check.reason)};
        for (int c = 0; c <= ReasonColumn; ++c) {
            t.setItem(row, c, new QTableWidgetItem(texts[c]));
        }
    }
    t.resizeColumnsToContents();
    // A new plan clears the last run's progress, time left and overall verdict.
    ui_->progressBar->setValue(0);
    ui_->timeLeftLabel->clear();
    ui_->verdictLabel->clear();
}

void QualifyWindow::showCheck(std::size_t index, const PlannedCheck& check) {
    QTableWidget& t = *ui_->planTable;
    const int row = static_cast<int>(index);
    // The index comes from nextRow_. A row past the end, if the table was rebuilt smaller, is
    // ignored.
    if (row >= t.rowCount()) {
        return;
    }
    t.item(row, StatusColumn)->setText(QStringLiteral("done"));
    t.item(row, MeasuredColumn)->setText(QString::fromStdString(check.value));
    t.item(row, LimitColumn)->setText(QString::fromStdString(check.limit));
    t.item(row, VerdictColumn)->setText(QString::fromLatin1(verdictWord(check.verdict)));
    t.item(row, VerdictColumn)->setBackground(verdictColour(check.verdict));
    t.item(row, ReasonColumn)->setText(QString::fromStdString(check.reason));
    t.resizeColumnsToContents();
    t.scrollToItem(t.item(row, 0));
}

void QualifyWindow::showProgress(double done, std::chrono::milliseconds left) {
    // done is a fraction that is rounded to a percentage. For example, 0.456 gives 45.6 + 0.5 =
    // 46.1, which becomes 46.
    ui_->progressBar->setValue(static_cast<int>(done * 100.0 + 0.5));
    ui_->timeLeftLabel->setText(timeText(left));
}

void QualifyWindow::run() {
    if (running()) {
        return;
    }
    // A count of zero attached sources refuses the run before anything is reset.
    if (s_.port.attachedAndReady.load() == 0) {
        prompts_.showMessage("No source is attached to the tester.", "Wattline: Error");
        return;
    }
    // running() is false here, so any runner left is one that has ended. It is joined before being
    // replaced.
    if (runner_) {
        runner_->join();
    }
    // The options are read once and kept in runOptions_, so the history record describes what this
    // run was started with even if the boxes change later.
    const QualifyOptions o = options();
    runOptions_ = o;
    showPlan(currentPlan());
    // Rows fill from the top again, and clearing result_ keeps Save Report unusable until this run
    // ends.
    nextRow_ = 0;
    result_.reset();
    runner_ = std::make_unique<QualifyRunner>(
        QualifyContext{s_.tester, s_.port, s_.requests, s_.events, s_.settings, s_.log}, *view_);
    runner_->start(plan_, o);
    setRunning(true);
}

void QualifyWindow::stop() {
    if (running()) {
        runner_->requestStop();
        // The run ends later through runEnded. The stop button goes off at once so repeated clicks
        // do nothing, and Run stays off until runEnded calls setRunning(false).
        ui_->stopButton->setEnabled(false);
    }
}

void QualifyWindow::runEnded(const QualifyResult& result) {
    result_ = result;
    if (runner_) {
        // The runner has reported its end. Joining waits for its thread to exit before the run is
        // recorded.
        runner_->join();
    }
    // Only a complete run gets a verdict from its checks. Otherwise the text is "INCOMPLETE ("
    // plus the runner's error and a closing bracket.
    const std::string verdict = result.complete() ? verdictWord(runVerdict(result.plan))
                                                  : "INCOMPLETE (" + result.error + ")";
    ui_->verdictLabel->setText(QString::fromStdString("Overall verdict: " + verdict));
    if (result.complete()) {
        // A stopped run keeps the last progress value it reached.
        ui_->progressBar->setValue(100);
    }
    ui_->timeLeftLabel->clear();
    // The checks a stopped run did not finish.
    QTableWidget& t = *ui_->planTable;
    // Rows from nextRow_ on were never finished. For example, a stop after 3 of 7 checks marks
    // rows 3 to 6.
    for (int row = static_cast<int>(nextRow_); row < t.rowCount(); ++row) {
        t.item(row, StatusColumn)->setText(QStringLiteral("not run"));
    }
    setRunning(false);
    ui_->saveReportButton->setEnabled(true);
    recordRun(result);
}

void QualifyWindow::recordRun(const QualifyResult& result) {
    // Without a recorder nothing is stored, and the label is not remembered either.
    if (!s_.recorder) {
        return;
    }
    QSettings().setValue(QString::fromLatin1(kLastLabelSetting), ui_->labelEdit->text());
    // The tester counts as answering only when it is connected and its link is not lost.
    const bool answering = s_.testerConnected.load() && !s_.tester.linkLost();
    const history::RunOrigin origin{
        s_.tester,
        s_.port,
        serial_,
        answering,
        {s_.settings.timeStepMs.load(), s_.settings.estimateUpstreamVbus.load() != 0},
        ui_->labelEdit->text().toStdString()};
    ApplicationLog& log = s_.log;
    // The failure handler captures the log, not the window. The first member of the handler pair
    // is left empty.
    s_.recorder->submit(
        configuredHistoryDatabase(), history::qualifyRun(origin, result, runOptions_),
        {{}, [&log](const std::string& reason) {
             log.add("the run was not stored in the history: " + reason, LogType::Error);
         }});
}

void QualifyWindow::enableOptions(bool on) {
    // Run needs both no run going and a non-empty plan, so unticking every check disables Run.
    ui_->runButton->setEnabled(on && !plan_.checks.empty());
    for (QCheckBox* box : {ui_->quickBox, ui_->noLoadBox, ui_->sweepBox, ui_->rippleBox}) {
        box->setEnabled(on);
    }
    ui_->rippleSpin->setEnabled(on);
    ui_->labelEdit->setEnabled(on);
    // Quick runs no step response, whatever its box says.
    ui_->stepBox->setEnabled(on && !ui_->quickBox->isChecked());
    ui_->stepBox->setToolTip(
        ui_->quickBox->isChecked() ? QStringLiteral("Quick runs no step response") : QString());
}

void QualifyWindow::setRunning(bool on) {
    enableOptions(!on);
    ui_->stopButton->setEnabled(on);
    // Close stays usable during a run because closeEvent stops the run first.
    ui_->closeButton->setEnabled(true);
    if (on) {
        ui_->saveReportButton->setEnabled(false);
    }
    // Emitted on every call, including the false from the constructor.
    Q_EMIT runningChanged(on);
}

void QualifyWindow::saveReport() {
    if (!result_) {
        return;
    }
    // Cancelling the file dialog leaves nothing written.
    const auto choice =
        files_.chooseSaveFile({"Save Qualification Report", {"PDF Files (*.pdf)"}, "pdf", {}});
    if (!choice) {
        return;
    }
    QualificationReport report;
    report.tester = describeTester(s_.tester, serial_);
    const SourceProfiles profiles = s_.port.profiles();
    // The count is capped at kSlots, so a count above the array size never reads past entries.
    for (std::size_t i = 0; i < profiles.count && i < SourceProfiles::kSlots; ++i) {
        report.sourceProfiles.push_back(voltageListText(profiles.entries[i], profiles.avsHighMa[i],
                                                        s_.tester.modelCode(), ListForm::Attach));
    }
    report.result = *result_;
    // The ripple limit is read from the spin box at save time.
    report.rippleLimitMv = ui_->rippleSpin->value();
    std::string error;
    // On failure the writer's error text is shown and no success message follows.
    if (!platform::writeQualificationPdf(report, choice->path, error)) {
        prompts_.showMessage("Could not save the report: " + error, "Watbench Error");
        return;
    }
    prompts_.showIconMessage("The report was saved to " + choice->path, "Watbench",
                             MessageIcon::Information);
}

void QualifyWindow::closeEvent(QCloseEvent* event) {
    // Closing ends a run: the device is left safe before the window goes.
    if (running()) {
        // Stopping then joining blocks the window's thread until the run has stopped.
        // setRunning(false) then unlocks the main window before the dialog closes.
        runner_->requestStop();
        runner_->join();
        setRunning(false);
    }
    QDialog::closeEvent(event);
}

}  // namespace wattline::ui
