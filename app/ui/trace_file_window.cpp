// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/trace_file_window.h"

#include <QWheelEvent>
#include <algorithm>
#include <filesystem>

#include "app/ui/trace_details_view.h"
#include "app/ui/trace_list_view.h"
#include "ui_trace_file_window.h"

namespace wattline::ui {

TraceFileWindow::TraceFileWindow(std::unique_ptr<TraceStore> store, const std::string& path,
                                 std::size_t dropped, QWidget* parent)
    : QWidget(parent, Qt::Window),
      ui_(std::make_unique<Ui::TraceFileWindow>()),
      store_(std::move(store)) {
    ui_->setupUi(this);
    // Runs after setupUi because it widens the list to fit its columns, shifts the widgets to its
    // right by the same amount and fixes the window's size.
    fitWindowToTraceList(*this, *ui_->traceList);
    // Closing deletes the window, and its store goes with it.
    setAttribute(Qt::WA_DeleteOnClose);
    const QString file = QString::fromStdString(path);
    setWindowTitle(QString::fromStdString(std::filesystem::path(path).filename().string()) +
                   QStringLiteral(" - Offline Trace"));
    QString about = QStringLiteral("%1\n%2 messages").arg(file).arg(store_->count());
    if (dropped > 0) {
        about += QStringLiteral(
                     "; the oldest %1 lines of the file are left out, as the live "
                     "trace would drop them")
                     .arg(dropped);
    }
    ui_->fileLabel->setText(about);
    for (std::string_view name : kTraceViewModeNames) {
        ui_->viewModeList->addItem(
            QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    }
    ui_->viewModeList->setCurrentIndex(0);
    ui_->traceList->attach(store_.get(), ui_->traceScrollBar);
    ui_->traceList->scroll(LogScrollModel::Request::Top);  // a file is read from its start
    ui_->traceDetails->attach(store_.get());
    connect(ui_->viewModeList, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The clamp keeps any index within the three modes; the -1 a combo sends when it empties
        // becomes the first mode.
        ui_->traceList->setMode(static_cast<TraceViewMode>(std::clamp(index, 0, 2)));
    });
    connect(ui_->traceList, &TraceListView::selectionChanged, this,
            [this] { ui_->traceDetails->showLine(ui_->traceList->selectedSequence()); });
    connect(ui_->closeButton, &QPushButton::clicked, this, [this] { close(); });
}

TraceFileWindow::~TraceFileWindow() {
    // The views outlive this body (they go with the widget); the store does not.
    ui_->traceDetails->attach(nullptr);
    // The same scroll bar is passed so that attach makes no second connection; with no store, the
    // refresh leaves every row empty.
    ui_->traceList->attach(nullptr, ui_->traceScrollBar);
}

TraceListView& TraceFileWindow::list() {
    return *ui_->traceList;
}

TraceDetailsView& TraceFileWindow::details() {
    return *ui_->traceDetails;
}

void TraceFileWindow::wheelEvent(QWheelEvent* event) {
    // A wheel turn anywhere in the window, not only over the list, scrolls the list; accepting it
    // keeps the event from reaching the parent.
    ui_->traceList->wheel(event->angleDelta().y());
    event->accept();
}

}  // namespace wattline::ui
