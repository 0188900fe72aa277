// SPDX-License-Identifier: GPL-3.0-or-later
// The monitoring loop's readings: taking them, publishing them and checking VBUS against the
// active profile.
#include <cmath>

#include "common/text_format.h"
#include "monitor/monitoring_loop.h"
#include "monitor/profiles.h"
#include "monitor/voltage_window.h"

namespace wattline {

namespace {

using namespace std::chrono_literals;
using Field = MonitorView::Field;
using Trackbar = MonitorView::Trackbar;

// Pause between readings while no test runs; a real-time or step test instead waits kFastTestSleep
// counted from the reply, and a voltage-vs-current test waits its per-step time.
constexpr auto kMeasurementSleep = 500ms;
constexpr auto kFastTestSleep = 1ms;
// A load within 25 mA of its setpoint counts as settled: with a setpoint of 1000 mA, 990 mA is
// settled and 970 mA is not. VBUS is only judged against the window while the load is settled.
constexpr int kSettledLoadMa = 25;
// The Port Statistics are read by a person: while a fast test takes hundreds of readings a
// second they are shown about ten times a second (every reading still reaches the test).
constexpr auto kFastDisplayInterval = 100ms;

}  // namespace

void MonitoringLoop::readMeasurements() {
    Measurements m;
    // A failed request returns at once, with nothing published and no sleep.
    if (!c_.tester.getMeasurements(m)) {
        return;
    }
    // The real-time pause counts from the reply, not from after the work on it.
    const auto replied = std::chrono::steady_clock::now();
    const float voltage = static_cast<float>(m.vbusMv) / 1000.0F;
    publishReadings(m, voltage);
    const bool testIdle = c_.requests.testIdle.load();
    const auto graph = static_cast<GraphType>(c_.requests.graphType.load());
    // The voltage window is checked when idle or in a real-time voltage test. Voltage-vs-current
    // and step tests skip it, which leaves both flags as they were, so nothing new is logged.
    if (testIdle || graph == GraphType::RealTimeVoltage) {
        checkVoltage();
    }
    if (testIdle) {
        sleepFor(kMeasurementSleep);
    } else if (graph == GraphType::VoltageVsCurrent) {
        // This sleep ends early when a load change is pending, so the next step's load goes out
        // without waiting out the step time.
        sleepUntilLoadRequest(std::chrono::milliseconds(c_.requests.timePerTestStepMs.load()));
    } else {
        sleepUntil(replied + kFastTestSleep);
    }
}

void MonitoringLoop::publishReadings(const Measurements& m, float voltage) {
    PortStatus& port = c_.port;
    port.voltage = voltage;
    port.temperatureC = m.temperatureC;
    port.loadSetpointMa = m.loadSetpointMa;
    port.internalLoadMa = m.loadCurrentMa;
    port.loopbackMa = m.loopbackCurrentMa;
    // The loopback port runs at 5 V; its current counts at VBUS like the internal load's.
    const int loopbackAtVbus =
        voltage != 0.0F ? static_cast<int>(m.loopbackCurrentMa * 5.0 / voltage) : 0;
    const int total = m.loadCurrentMa + loopbackAtVbus;
    port.totalMa = static_cast<std::uint16_t>(std::min(total, 0xFFFF));
    // Every field above is stored before the count goes up (release) and the reading signal fires,
    // so a reader that sees the new count also sees this reading's values.
    port.readings.fetch_add(1, std::memory_order_release);
    c_.events.readingSignal.set();

    const auto now = std::chrono::steady_clock::now();
    // Throttling applies only while a test runs. When idle, every reading refreshes the texts.
    if (!c_.requests.testIdle.load() && now - lastStatisticsShown_ < kFastDisplayInterval) {
        return;
    }
    lastStatisticsShown_ = now;

    const std::uint16_t requested = port.requestedMv.load();
    // The trackbar and edit are rewritten only when the value differs from the one last shown
    // here.
    if (requested != lastRequestedShown_) {
        c_.view.setTrackbarPosition(Trackbar::Voltage, requested);
        c_.view.setText(Field::VoltageEdit, formatText("%d", int{requested}));
        lastRequestedShown_ = requested;
    }
    if (m.loadSetpointMa != lastLoadShown_) {
        c_.view.setTrackbarPosition(Trackbar::Load, m.loadSetpointMa);
        c_.view.setText(Field::LoadEdit, formatText("%d", int{m.loadSetpointMa}));
        lastLoadShown_ = m.loadSetpointMa;
    }
    c_.view.setText(Field::Vbus, formatText("%.2f V", double{voltage}));
    c_.view.setText(Field::InternalLoad, formatText("%d mA", int{m.loadCurrentMa}));
    c_.view.setText(Field::LoopbackCurrent, formatText("%d mA", int{m.loopbackCurrentMa}));
    c_.view.setText(Field::TotalCurrent, formatText("%d mA", total));
    // Power counts only the internal load current, not the loopback: 2000 mA at 9 V shows 18.00 W.
    c_.view.setText(Field::Power, formatText("%.2f W", m.loadCurrentMa * double{voltage} / 1000.0));
    c_.view.setText(Field::Temperature, formatText("%d C", int{m.temperatureC}));
    c_.view.setText(
        Field::Capacity,
        formatText("%lu\r\n%lu",
                   static_cast<unsigned long>(static_cast<std::uint32_t>(port.capacityMah.load())),
                   static_cast<unsigned long>(static_cast<std::uint32_t>(port.energyMwh.load()))));
}

void MonitoringLoop::checkVoltage() {
    PortStatus& port = c_.port;
    const int load = port.internalLoadMa.load();
    const int setpoint = port.loadSetpointMa.load();
    // Both flags are recomputed only inside this block. An unsettled or zero load keeps the last
    // flags, and because the previous flags are copied below, no repeated log follows.
    if (load != 0 && std::abs(load - setpoint) < kSettledLoadMa) {
        underVoltage_ = false;
        overVoltage_ = false;
        const std::uint32_t family = port.activeFamily.load();
        const std::uint32_t subtype = port.activeSubtype.load();
        const std::uint16_t requested = port.requestedMv.load();
        const std::uint16_t limit = port.currentLimitMa.load();
        const float voltage = port.voltage.load();
        const auto window =
            profileVoltageWindow({family, subtype, requested, static_cast<std::uint16_t>(setpoint),
                                  static_cast<std::uint16_t>(load), limit,
                                  c_.settings.estimateUpstreamVbus.load() != 0});
        // Without a window both flags stay false. Under voltage needs VBUS below the lower bound
        // and a load above the current limit as well.
        if (window) {
            if (window->lower > voltage && load > limit) {
                underVoltage_ = true;
            } else if (voltage > window->upper) {
                overVoltage_ = true;
            }
        }
        if (isFixedPd(family, subtype)) {
            const SourceProfiles profiles = port.profiles();
            const std::uint8_t active = port.activeIndex.load();
            // For a fixed PD profile whose active entry's voltage differs from the requested
            // voltage, the reading is not judged and both flags are cleared.
            if (active < SourceProfiles::kSlots && profiles.entries[active].minMv != requested) {
                underVoltage_ = false;
                overVoltage_ = false;
            }
        }
        // A message is logged only on the rising edge, once per spell of under or over voltage.
        if (underVoltage_ && !previousUnderVoltage_) {
            c_.log.add(
                formatText("V=%.3fV, I=%dmA Capacity=%ulmAh,%ulmWh, Under voltage detected",
                           double{voltage}, load, static_cast<unsigned>(port.capacityMah.load()),
                           static_cast<unsigned>(port.energyMwh.load())),
                LogType::Error);
        }
        if (overVoltage_ && !previousOverVoltage_) {
            c_.log.add(formatText("V=%.3fV, I=%dmA, Over voltage detected", double{voltage}, load),
                       LogType::Error);
        }
    }
    previousUnderVoltage_ = underVoltage_;
    previousOverVoltage_ = overVoltage_;
}

}  // namespace wattline
