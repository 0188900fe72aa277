// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <QIntValidator>
#include <functional>
#include <memory>

#include "app/ui/graph_export_actions.h"
#include "app/ui/session_record_action.h"
#include "common/message_sink.h"
#include "graphs/graph_window.h"
#include "history/run_recorder.h"

class QLineEdit;

namespace Ui {
class GraphWindowDialog;
}

namespace wattline::ui {

class QtGraphTestView;

// Where the window keeps its runs in the history. Without a recorder they are not kept.
struct GraphHistory {
    std::shared_ptr<history::RunRecorder> recorder;
    std::string location;  //!< the database; empty for the default file
    // Whether the tester still answers (a run it stopped answering in is incomplete).
    std::function<bool()> testerAnswering;
    // Told on the recorder's thread that a run was stored.
    std::function<void(std::int64_t id)> stored;
};

// "Graphs and Tests": the graph area, the Graph Type list with its two parameter fields, Run
// Test / Stop, Close, Save Graph, Export CSV and Save Report, and the summary line. The
// behaviour is GraphWindow's and GraphExportActions'; this class is their controls and clock.
class GraphWindowDialog final : public QDialog, private GraphWindowControls {
    Q_OBJECT

public:
    GraphWindowDialog(GraphContext context, MessageSink& prompts, GraphFiles files,
                      QWidget* parent = nullptr, GraphHistory history = {});
    ~GraphWindowDialog() override;

    QSize sizeHint() const override;
    // Close, Escape and the window manager's close all end here: the window closes only after
    // a running test has ended. A step response capture that the tester is still making is
    // waited for without blocking: the window says so and closes when it has ended.
    void done(int result) override;

    Ui::GraphWindowDialog& form() { return *ui_; }
    // The label for the device under test, kept with each run in the history.
    QLineEdit& labelEdit() { return *labelEdit_; }
    GraphWindow& behaviour() { return *window_; }

    // The test thread's calls, delivered on this thread in order.
    void applySummary(const QString& text);
    void applyReadingRate(double perSecond);
    void applyMessage(const std::string& text, const std::string& title);
    void applyTestEnded(const TestOutcome& outcome);
    void applySweepProgress(const SweepProgress& progress);
    void repaintGraph();
    void applyRealReading(const RealReading& reading);

    // The open tracer's store: its messages are marked on the real-time graph and recorded;
    // none while the tracer is closed.
    void setMessageSource(const TraceStore* store);
    SessionRecordAction& recording() { return *record_; }

Q_SIGNALS:
    // A sweep or step response started ("sweep", "step response") or ended (empty): while it
    // runs it sets the load, so the main window's power controls wait.
    void powerOwnerChanged(const QString& test);
    // A message marker was clicked: its line in the tracer's store.
    void messageClicked(quint64 sequence);

protected:
    void showEvent(QShowEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setRunButton(const std::string& text, bool enabled) override;
    void setCloseEnabled(bool enabled) override;
    void setSaveGraphEnabled(bool enabled) override;
    void setExportCsvEnabled(bool enabled) override;
    void setGraphTypes(const std::vector<std::string>& names, int selected) override;
    void showParameters(const ParameterFields& fields) override;
    std::string parameterText(int field) const override;
    void setParameterText(int field, const std::string& text) override;
    void setSummary(const std::string& text) override;
    void setReadingRate(const std::string& text) override;
    void setVerdict(const std::string& text, std::optional<bool> pass) override;
    void setProgress(const std::string& text) override;
    void setPowerOwner(const std::string& test) override;

    // Hands a finished or stopped run to the history's recorder.
    void recordRun(const TestOutcome& outcome);
    void rememberLabel();
    void onRecord();
    void stopRecording();
    void followRecording();

    std::unique_ptr<Ui::GraphWindowDialog> ui_;
    GraphContext context_;
    GraphFiles files_;
    GraphHistory history_;
    QLineEdit* labelEdit_ = nullptr;  //!< owned by the dialog
    MessageSink& prompts_;
    std::unique_ptr<QtGraphTestView> testView_;
    std::unique_ptr<GraphWindow> window_;
    GraphExportActions exports_;
    std::unique_ptr<SessionRecordAction> record_;
    QBasicTimer repaintTimer_;                  //!< every 34 ms while open
    QIntValidator* field1Validator_ = nullptr;  //!< owned by the dialog
    QIntValidator* field2Validator_ = nullptr;
    bool closed_ = false;
    int closeResult_ = 0;  //!< the result of a close that waits for the tester
};

}  // namespace wattline::ui
