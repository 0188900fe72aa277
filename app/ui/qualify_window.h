// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <memory>
#include <optional>

#include "app/ui/app_services.h"
#include "common/file_chooser.h"
#include "common/message_sink.h"
#include "qualify/qualify_runner.h"

namespace Ui {
class QualifyWindow;
}

namespace wattline::ui {

// The "Charger Qualification" window: the plan as a table that fills in as the run goes, the
// progress with the time left, Run / Stop and Save Report. Modeless; while a run goes it owns
// the profile, voltage and load (runningChanged tells the main window to lock its controls).
class QualifyWindow final : public QDialog {
    Q_OBJECT

public:
    QualifyWindow(AppServices services, MessageSink& prompts, FileChooser& files,
                  std::string serial, QWidget* parent = nullptr);
    ~QualifyWindow() override;

    bool running() const;
    void run();
    void stop();
    void saveReport();
    // The last run's result (after it ended).
    const std::optional<qualify::QualifyResult>& result() const { return result_; }

Q_SIGNALS:
    void runningChanged(bool running);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class View;
    qualify::QualifyOptions options() const;
    qualify::QualifyPlan currentPlan() const;
    void showPlan(const qualify::QualifyPlan& plan);
    void showCheck(std::size_t row, const qualify::PlannedCheck& check);
    void showProgress(double done, std::chrono::milliseconds left);
    void runEnded(const qualify::QualifyResult& result);
    // Keeps the run in the history (on the recorder's thread); a failure is one log line.
    void recordRun(const qualify::QualifyResult& result);
    // The options and Run: usable while no run goes.
    void enableOptions(bool on);
    void setRunning(bool running);

    AppServices s_;
    MessageSink& prompts_;
    FileChooser& files_;
    std::string serial_;
    std::unique_ptr<Ui::QualifyWindow> ui_;
    std::unique_ptr<View> view_;
    std::unique_ptr<qualify::QualifyRunner> runner_;
    qualify::QualifyPlan plan_;
    qualify::QualifyOptions runOptions_;  //!< what the last run was started with
    std::optional<qualify::QualifyResult> result_;
    std::size_t nextRow_ = 0;
};

}  // namespace wattline::ui
