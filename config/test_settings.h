// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>

namespace wattline {

// The test configuration, process-wide. The configuration dialogs write it on the user-interface
// thread; the monitoring loop and the test threads read it. Each field is atomic on its own; a
// change is handed over by raising MonitorRequests::settingsChanged after the fields are written.
struct TestSettings {
    std::atomic<std::uint16_t> currentStepMa{25};
    std::atomic<std::uint16_t> timeStepMs{500};
    std::atomic<std::uint8_t> logIntervalS{0};
    std::atomic<std::uint16_t> forceLimitIndex{0};  //!< position in "1A", "1.5A", ... "5A"
    std::atomic<std::uint32_t> loopbackEnabled{0};
    std::atomic<std::uint32_t> estimateUpstreamVbus{0};
    std::atomic<std::uint16_t> standardPortLimitMa{500};
    std::atomic<std::uint32_t> currentLimitMode{0};  //!< 0 enforce, 1 allow 20% over, 2 force
    std::atomic<std::uint16_t> currentLimitMa{0};
    std::atomic<std::uint16_t> cableResistanceMohm{80};
};

}  // namespace wattline
