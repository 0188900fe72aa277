// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class QWidget;

namespace wattline::ui {

// Developer hooks for bench/gui_cpu.sh, off unless their variables are set:
// WATTLINE_BENCH_OPEN=graph opens "Graphs and Tests" at 1400 x 600 and runs the real-time graph,
// =tracer opens the tracer, once a source is attached; WATTLINE_BENCH_PAINT_LOG=FILE keeps the
// process id, the time (ms) and the paint counts of the graph area, the trace list (its own
// draws) and the tracer's scroll bar in FILE, every second.
class BenchHooks final : public QObject {
public:
    // ready: a tester is connected and a source attached.
    BenchHooks(QWidget& window, std::function<bool()> ready);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void step();

    QWidget& window_;
    std::function<bool()> ready_;
    QString open_;
    QString log_;
    QTimer timer_;
    QElapsedTimer clock_;
    bool opened_ = false;
    int ticks_ = 0;
    int readyTicks_ = 0;
    long long graphPaints_ = 0;
    long long tracePaints_ = 0;
    long long scrollBarPaints_ = 0;
};

}  // namespace wattline::ui
