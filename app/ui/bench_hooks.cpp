// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/bench_hooks.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPushButton>
#include <QSaveFile>
#include <QWidget>

#include "app/ui/trace_list_view.h"

namespace wattline::ui {

BenchHooks::BenchHooks(QWidget& window, std::function<bool()> ready)
    : window_(window), ready_(std::move(ready)) {
    // Both variables are read once, at construction; an unset or empty variable leaves its hook
    // off.
    open_ = qEnvironmentVariable("WATTLINE_BENCH_OPEN");
    log_ = qEnvironmentVariable("WATTLINE_BENCH_PAINT_LOG");
    if (!log_.isEmpty()) {
        clock_.start();
        // The filter sees every object's events, so it is installed only when a paint log is
        // wanted.
        qApp->installEventFilter(this);
    }
    if (!open_.isEmpty() || !log_.isEmpty()) {
        connect(&timer_, &QTimer::timeout, this, [this] { step(); });
        // Ticks come every 250 ms: the log is written on every fourth tick, once a second, and the
        // open waits for four ready ticks.
        timer_.start(250);
    }
}

bool BenchHooks::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint) {
        if (watched->objectName() == QLatin1String("graphArea")) {
            ++graphPaints_;
        } else if (watched->objectName() == QLatin1String("traceScrollBar")) {
            ++scrollBarPaints_;
        }
    }
    // The filter only counts, so every event still reaches its object.
    return false;
}

void BenchHooks::step() {
    // ticks_ advances on every tick while logging, so the file is written on ticks 4, 8, 12 and so
    // on.
    if (!log_.isEmpty() && ++ticks_ % 4 == 0) {
        // The list's own count: paint events that reach it for the scroll bar over its spare
        // width draw nothing there.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* list = top->findChild<TraceListView*>(QStringLiteral("traceList"))) {
                tracePaints_ = static_cast<long long>(list->paintCount());
            }
        }
        // QSaveFile writes to a temporary file and replaces FILE only on commit, so a reader never
        // sees a half-written log.
        QSaveFile file(log_);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QStringLiteral("pid %1\ntime_ms %2\ngraphArea %3\ntraceList %4\n"
                                      "traceScrollBar %5\n")
                           .arg(QCoreApplication::applicationPid())
                           .arg(clock_.elapsed())
                           .arg(graphPaints_)
                           .arg(tracePaints_)
                           .arg(scrollBarPaints_)
                           .toLatin1());
            file.commit();
        }
    }
    // A second after the source is ready, so that its profiles are known.
    if (open_.isEmpty() || !ready_() || ++readyTicks_ < 4) {
        return;
    }
    if (open_ == QLatin1String("graph")) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* run = top->findChild<QPushButton*>(QStringLiteral("runButton"));
            auto* types = top->findChild<QComboBox*>(QStringLiteral("graphTypeList"));
            if (top->isVisible() && top->objectName() == QLatin1String("GraphWindowDialog") &&
                run && types) {
                // Cleared before the run, so the run happens once and every later tick stops at
                // the empty-open check.
                open_.clear();
                top->resize(1400, 600);
                types->setCurrentIndex(0);
                // activated is raised only by user picks and not by setCurrentIndex, so it is
                // emitted by hand for the window's handler.
                Q_EMIT types->activated(0);
                run->click();
                return;
            }
        }
    }
    // For graph, the first pass finds no graph window yet, so it clicks graphsButton and keeps
    // open_. Later ticks then find the window and start the run.
    if (!opened_) {
        opened_ = true;
        const auto button = open_ == QLatin1String("graph") ? "graphsButton" : "tracerButton";
        if (auto* open = window_.findChild<QPushButton*>(QLatin1String(button))) {
            // The click is queued with zero delay, so it runs from the event loop after this tick
            // returns rather than inside it.
            QTimer::singleShot(0, open, &QPushButton::click);
        }
        if (open_ != QLatin1String("graph")) {
            open_.clear();
        }
    }
}

}  // namespace wattline::ui
