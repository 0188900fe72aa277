// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <memory>

#include "app/ui/app_services.h"
#include "app/ui/trace_file_window.h"
#include "common/file_chooser.h"
#include "common/message_sink.h"
#include "eventlog/last_saved_name.h"
#include "pdtrace/trace_sink.h"
#include "pdtrace/trace_store.h"

namespace Ui {
class TracerWindow;
}

namespace wattline::ui {

class TraceListView;
class TraceDetailsView;
class GeneratorPanel;

// "Power Delivery Protocol Tracer and Message Generator": the PD messages the tester reports,
// in three views, with Clear Log and Export to CSV, and the message generator (GeneratorPanel)
// that has the tester send messages. Beside the list, the decoded fields of the selected line;
// "Open Trace..." shows a saved trace offline in a window of its own (TraceFileWindow), so the
// live trace is never touched by it. Modeless; the main window keeps at most one.
// Opening creates an empty trace store, installs the trace sink and switches tracing on;
// closing (Exit, the close box, or the window's destruction) switches it off, which removes the
// sink, before the store goes.
//
// Threads: the trace sink runs on the link worker; it appends under the store's lock and then
// only raises changePending_ (posting one wake-up when it was clear). The GUI thread reads the
// list again at most about 30 times a second, whatever the rate of records.
class TracerWindow final : public QWidget, private TraceDisplay {
    Q_OBJECT

public:
    // Throws std::bad_alloc when the trace store cannot be reserved.
    TracerWindow(AppServices services, MessageSink& prompts, FileChooser& files,
                 LastSavedFileName& lastSaved, QWidget* parent = nullptr);
    ~TracerWindow() override;

    Ui::TracerWindow& form() { return *ui_; }
    TraceListView& list();
    TraceDetailsView& details();
    GeneratorPanel& generator();
    TraceStore& store() { return *store_; }
    // The window of the trace opened last, while it is open.
    TraceFileWindow* openedTrace() const { return openedTrace_; }

    void exportCsv();
    void openTrace();

Q_SIGNALS:
    // The window and its store are going: whoever reads the store lets go of it now.
    void storeGoing();

protected:
    void closeEvent(QCloseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void traceChanged() override;  // link worker
    void onFrame();
    void clearLog();
    void stopTracing();

    AppServices s_;
    MessageSink& prompts_;
    FileChooser& files_;
    LastSavedFileName& lastSaved_;
    std::unique_ptr<Ui::TracerWindow> ui_;
    std::unique_ptr<TraceStore> store_;
    std::atomic<bool> changePending_{false};  //!< set by the link worker, cleared per tick
    QTimer frameTimer_;                       //!< runs while lines keep arriving
    bool tracing_ = false;                    //!< the sink is installed
    QPointer<TraceFileWindow> openedTrace_;
};

}  // namespace wattline::ui
