// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphs/realtime_trace.h"

#include <algorithm>

namespace wattline {

// The three deques are parallel, one index per entry, so they are cleared together.
void RealTimeTrace::clear() {
    times_.clear();
    voltages_.clear();
    currents_.clear();
}

// Keeps the three deques the same length and drops the oldest entry once kCapacity is passed.
void RealTimeTrace::append(float timeMs, float voltage, float currentA) {
    times_.push_back(timeMs);
    voltages_.push_back(voltage);
    currents_.push_back(currentA);
    if (times_.size() > kCapacity) {
        times_.pop_front();
        voltages_.pop_front();
        currents_.pop_front();
    }
}

// Example: newest entry at 10.0 ms, reading at 13.0 ms: gap is 3, entries at 11 and 12 ms take one
// and two thirds of the voltage and current change, then the reading follows and 3 is returned. A
// gap of 1 or less, including one from an earlier time, appends only the reading.
std::size_t RealTimeTrace::add(float timeMs, float voltage, float currentA) {
    std::size_t appended = 1;
    if (!times_.empty()) {
        const float lastTime = times_.back();
        const float lastVoltage = voltages_.back();
        const float lastCurrent = currents_.back();
        // Whole milliseconds since the newest entry (0.2 ms of slack for timer jitter).
        const long gap = static_cast<long>(timeMs - lastTime + 0.2F);
        // Entries older than the capacity would be dropped again at once: skip them.
        const long first = std::max(1L, gap - static_cast<long>(kCapacity));
        for (long i = first; i < gap; ++i) {
            const float step = static_cast<float>(i);
            append(lastTime + step,
                   lastVoltage + step * (voltage - lastVoltage) / static_cast<float>(gap),
                   lastCurrent + step * (currentA - lastCurrent) / static_cast<float>(gap));
            ++appended;
        }
    }
    append(timeMs, voltage, currentA);
    return appended;
}

float RippleWindow::add(float v) {
    arrival_.push_back(v);
    if (arrival_.size() > kCapacity) {
        // Erasing by iterator removes a single copy; erasing by key would drop every equal voltage
        // still in the window.
        sorted_.erase(sorted_.find(arrival_.front()));
        arrival_.pop_front();
    }
    sorted_.insert(v);
    return *sorted_.rbegin() - *sorted_.begin();
}

}  // namespace wattline
