// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace wattline::platform {

// A USB-serial bridge holds received bytes for its latency timer (16 ms by default on an FT-X)
// before it hands them on, which caps the exchanges per second far below what the baud rate
// allows. These ask for the shortest wait where the system allows it; where it does not (a
// pseudo-terminal, a timer only root may change) nothing happens and nothing fails.

struct LowLatencyOutcome {
    bool serialFlag = false;          //!< the serial driver's low-latency flag is set
    bool timerSet = false;            //!< the bridge's latency timer now reads 1 ms
    std::filesystem::path timerFile;  //!< where the timer is, when the device has one
};

// The latency_timer attribute of a character device's USB-serial port, found from the device's
// real place in sysfs (sysRoot/dev/char/MAJOR:MINOR, followed to the device's directory, then
// up its parents). Nothing for a device without one.
std::optional<std::filesystem::path> findLatencyTimer(
    dev_t device, const std::filesystem::path& sysRoot = "/sys");

// Sets the low-latency flag on the open tty fd and, when writable, the bridge's latency timer to
// 1 ms.
LowLatencyOutcome requestLowLatency(int fd, const std::filesystem::path& sysRoot = "/sys");

}  // namespace wattline::platform
