// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "monitor/port_status.h"

namespace wattline {

// The VBUS voltage the monitoring loop publishes, for as long as it is live: a source attached
// and ready, and new readings coming. A reading that stopped changing is the last one seen, not
// a measurement, and must not be averaged into one. Used by one thread at a time.
class LiveVbus {
public:
    using Clock = std::chrono::steady_clock;
    // The loop reads every 500 ms while idle; three times that without a new reading means the
    // readings have stopped.
    static constexpr std::chrono::milliseconds kStaleAfter{1500};

    explicit LiveVbus(const PortStatus& port, std::chrono::milliseconds staleAfter = kStaleAfter)
        : port_(port),
          staleAfter_(staleAfter),
          lastCount_(port.readings.load(std::memory_order_acquire)),
          lastChange_(Clock::now()) {}

    std::optional<float> volts() {
        if (port_.attachedAndReady.load() == 0) {
            return std::nullopt;
        }
        const std::uint32_t count = port_.readings.load(std::memory_order_acquire);
        const Clock::time_point now = Clock::now();
        if (count != lastCount_) {
            lastCount_ = count;
            lastChange_ = now;
        } else if (now - lastChange_ > staleAfter_) {
            return std::nullopt;
        }
        return port_.voltage.load();
    }

private:
    const PortStatus& port_;
    const std::chrono::milliseconds staleAfter_;
    std::uint32_t lastCount_;
    Clock::time_point lastChange_;
};

}  // namespace wattline
