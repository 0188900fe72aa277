// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/tracer_window.h"

#include <QCloseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "app/ui/generator_panel.h"
#include "app/ui/trace_details_view.h"
#include "app/ui/trace_file_window.h"
#include "pdtrace/trace_export.h"
#include "pdtrace/trace_import.h"
#include "platform/atomic_file.h"
#include "platform/qt/documents_folder.h"
#include "ui_tracer_window.h"

namespace wattline::ui {

namespace {

constexpr const char* kExportErrorTitle = "Watbench Error";

// The list repaints at most this often while lines keep arriving: about 30 times a second,
// as often as a reader can follow it.
constexpr int kFrameMs = 34;

}  // namespace

TracerWindow::TracerWindow(AppServices services, MessageSink& prompts, FileChooser& files,
                           LastSavedFileName& lastSaved, QWidget* parent)
    : QWidget(parent, Qt::Window),
      s_(std::move(services)),
      prompts_(prompts),
      files_(files),
      lastSaved_(lastSaved),
      ui_(std::make_unique<Ui::TracerWindow>()),
      store_(std::make_unique<TraceStore>()) {
    ui_->setupUi(this);
    fitWindowToTraceList(*this, *ui_->traceList);
    setAttribute(Qt::WA_DeleteOnClose);
    for (std::string_view name : kTraceViewModeNames) {
        ui_->viewModeList->addItem(
            QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    }
    ui_->viewModeList->setCurrentIndex(0);
    ui_->traceList->attach(store_.get(), ui_->traceScrollBar);
    ui_->traceDetails->attach(store_.get());
    connect(ui_->traceList, &TraceListView::selectionChanged, this,
            [this] { ui_->traceDetails->showLine(ui_->traceList->selectedSequence()); });
    connect(ui_->openTraceButton, &QPushButton::clicked, this, [this] { openTrace(); });

    // Any change of the list's entry (a pick, the keyboard, the wheel) sets the view.
    connect(ui_->viewModeList, &QComboBox::currentIndexChanged, this, [this](int index) {
        ui_->traceList->setMode(static_cast<TraceViewMode>(std::clamp(index, 0, 2)));
    });
    connect(ui_->clearLogButton, &QPushButton::clicked, this, [this] { clearLog(); });
    connect(ui_->exportButton, &QPushButton::clicked, this, [this] { exportCsv(); });
    connect(ui_->exitButton, &QPushButton::clicked, this, [this] { close(); });
    ui_->generatorGroup->attach({s_.tester, s_.port, s_.testerConnected, *store_, prompts_,
                                 [this] { ui_->traceList->linesAppended(); }});
    frameTimer_.setInterval(kFrameMs);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer_, &QTimer::timeout, this, [this] { onFrame(); });

    // The outcome is not reported: the window works with whatever the tester sends. The lines'
    // times count from here.
    tracing_ = true;
    SessionClock::shared().startTracing();
    s_.tester.setTraceMode(true, traceSinkFor(*store_, *this));
}

TracerWindow::~TracerWindow() {
    Q_EMIT storeGoing();
    stopTracing();
}

TraceListView& TracerWindow::list() {
    return *ui_->traceList;
}

TraceDetailsView& TracerWindow::details() {
    return *ui_->traceDetails;
}

GeneratorPanel& TracerWindow::generator() {
    return *ui_->generatorGroup;
}

void TracerWindow::stopTracing() {
    if (!tracing_) {
        return;
    }
    tracing_ = false;
    frameTimer_.stop();
    ui_->generatorGroup->detach();
    // Removes the sink under the connection's lock: once this returns, the link worker no
    // longer reaches the store or this window.
    s_.tester.setTraceMode(false);
    SessionClock::shared().stopTracing();
    ui_->traceDetails->attach(nullptr);
    ui_->traceList->attach(nullptr, ui_->traceScrollBar);
}

void TracerWindow::closeEvent(QCloseEvent* event) {
    stopTracing();
    event->accept();
}

void TracerWindow::wheelEvent(QWheelEvent* event) {
    // Wheel turns anywhere in the window scroll the list.
    ui_->traceList->wheel(event->angleDelta().y());
    event->accept();
}

void TracerWindow::traceChanged() {
    if (!changePending_.exchange(true)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!frameTimer_.isActive() && tracing_) {
                    onFrame();
                    frameTimer_.start();
                }
            },
            Qt::QueuedConnection);
    }
}

void TracerWindow::onFrame() {
    if (changePending_.exchange(false)) {
        ui_->traceList->linesAppended();
    } else {
        frameTimer_.stop();  // quiet for a whole frame; the next line starts it again
    }
}

void TracerWindow::clearLog() {
    store_->clear();
    ui_->traceList->cleared();
}

void TracerWindow::exportCsv() {
    std::filesystem::path folder;
    std::string error;
    std::string proposed;
    if (platform::documentsFolder(folder, error)) {
        proposed = lastSaved_.proposedPath(folder).string();
    }
    const auto chosen = files_.chooseSaveFile(
        {kTraceExportTitle, {kTraceExportFilter}, kTraceExportSuffix, proposed});
    if (!chosen) {
        return;
    }
    const std::filesystem::path file(chosen->path);
    lastSaved_.store(file);
    // Written beside the target and renamed over it when complete: a failed export leaves an
    // existing file as it was, and the user is told.
    auto writer = platform::AtomicFileWriter::create(file, error);
    if (writer) {
        writeTraceCsv(*store_, [&writer](std::string_view text) { return writer->write(text); });
        if (writer->commit(error)) {
            return;
        }
    }
    prompts_.showIconMessage("Could not export the trace.\n" + error, kExportErrorTitle,
                             MessageIcon::Error);
}

}  // namespace wattline::ui

namespace wattline::ui {

void TracerWindow::openTrace() {
    std::filesystem::path folder;
    std::string error;
    std::string start;
    if (platform::documentsFolder(folder, error)) {
        start = folder.string();
    }
    const auto chosen =
        files_.chooseOpenFile({kTraceOpenTitle, {kTraceOpenFilter, kAllFilesFilter}, start});
    if (!chosen) {
        return;
    }
    // Read into a store of its own: a bad file leaves nothing behind, and the live trace goes
    // on as it was either way.
    std::ifstream in(*chosen, std::ios::binary);
    if (!in) {
        prompts_.showIconMessage(
            "Could not open the trace.\n" + *chosen + ": " + std::strerror(errno),
            kExportErrorTitle, MessageIcon::Error);
        return;
    }
    TraceFileError bad;
    std::size_t dropped = 0;
    auto store = readTraceFile(in, bad, dropped);
    if (!store) {
        prompts_.showIconMessage("Could not open the trace.\n" + *chosen + ", " + bad.text(),
                                 kExportErrorTitle, MessageIcon::Error);
        return;
    }
    openedTrace_ = new TraceFileWindow(std::move(store), *chosen, dropped, this);
    openedTrace_->show();
}

}  // namespace wattline::ui
