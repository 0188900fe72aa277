// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/graph_window_choices.h"

#include <QSettings>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>

#include "graphs/graph_parameters.h"
#include "monitor/voltage_window.h"

namespace wattline::ui {

namespace {

// Position i here stands for GraphType i, for example "sweep" is type 1. Reordering either this
// array or the enum changes what saved files mean.
constexpr std::array kTypeKeys{"realtime", "sweep", "step"};  // in GraphType order

const QString kType = QStringLiteral("graphs/type");
const QString kSweepIntervalMa = QStringLiteral("graphs/sweepIntervalMa");
const QString kSweepStepMs = QStringLiteral("graphs/sweepStepMs");
const QString kStepInitialMa = QStringLiteral("graphs/stepInitialMa");
const QString kStepFinalMa = QStringLiteral("graphs/stepFinalMa");

// The stored number when it is a whole number in [low, high].
void restoreNumber(const QSettings& file, const QString& key, int low, int high,
                   std::atomic<std::uint16_t>& into) {
    // The value is read as text and parsed. A missing, empty or non-numeric key gives ok == false,
    // and an out-of-range one is refused before it is narrowed to 16 bits; either way the atomic
    // keeps its current value.
    bool ok = false;
    const int value = file.value(key).toString().toInt(&ok);
    if (ok && value >= low && value <= high) {
        into = static_cast<std::uint16_t>(value);
    }
}

}  // namespace

// The interval must be restored before the step time, because the step time's lower bound is
// minimumStepTimeMs of the interval just restored. An unknown type string leaves both activeType
// and selectedType as they were.
void restoreGraphChoices(TestSettings& settings, GraphWindowState& state) {
    const QSettings file;
    const QString type = file.value(kType).toString();
    for (std::size_t i = 0; i < kTypeKeys.size(); ++i) {
        if (type == QLatin1String(kTypeKeys[i])) {
            state.activeType = static_cast<GraphType>(i);
            state.selectedType = static_cast<GraphType>(i);
        }
    }
    restoreNumber(file, kSweepIntervalMa, kMinCurrentIntervalMa, kMaxCurrentIntervalMa,
                  settings.currentStepMa);
    restoreNumber(file, kSweepStepMs, minimumStepTimeMs(settings.currentStepMa.load()),
                  kMaxStepTimeMs, settings.timeStepMs);
    restoreNumber(file, kStepInitialMa, 0, kMaxCurrentLimitMa, state.stepInitialMa);
    restoreNumber(file, kStepFinalMa, 0, kMaxCurrentLimitMa, state.stepFinalMa);
}

// Only activeType is written, as an index into kTypeKeys, so it must be a valid GraphType. The
// numbers are stored as ints, and restoreNumber reads them back through toString().toInt().
void keepGraphChoices(const TestSettings& settings, const GraphWindowState& state) {
    QSettings file;
    file.setValue(kType,
                  QLatin1String(kTypeKeys[static_cast<std::size_t>(state.activeType.load())]));
    file.setValue(kSweepIntervalMa, int{settings.currentStepMa.load()});
    file.setValue(kSweepStepMs, int{settings.timeStepMs.load()});
    file.setValue(kStepInitialMa, int{state.stepInitialMa.load()});
    file.setValue(kStepFinalMa, int{state.stepFinalMa.load()});
}

}  // namespace wattline::ui
