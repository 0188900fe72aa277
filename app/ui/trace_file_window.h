// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "pdtrace/trace_store.h"

namespace Ui {
class TraceFileWindow;
}

namespace wattline::ui {

class TraceDetailsView;
class TraceListView;

// A saved trace shown offline: the tracer's list (views, colours, row selectors, scrolling)
// and the details of the selected line, from a store of its own that lives as long as the
// window. Nothing here talks to a tester.
class TraceFileWindow final : public QWidget {
    Q_OBJECT

public:
    // path names the file; dropped is the number of its oldest lines left out.
    TraceFileWindow(std::unique_ptr<TraceStore> store, const std::string& path, std::size_t dropped,
                    QWidget* parent = nullptr);
    ~TraceFileWindow() override;

    Ui::TraceFileWindow& form() { return *ui_; }
    TraceListView& list();
    TraceDetailsView& details();
    const TraceStore& store() const { return *store_; }

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    std::unique_ptr<Ui::TraceFileWindow> ui_;
    std::unique_ptr<TraceStore> store_;
};

}  // namespace wattline::ui
