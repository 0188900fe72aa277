// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/low_latency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <string>
#include <system_error>

namespace wattline::platform {

namespace fs = std::filesystem;

std::optional<fs::path> findLatencyTimer(dev_t device, const fs::path& sysRoot) {
    std::error_code ec;
    // A device with major 188 and minor 0 gives sysRoot/dev/char/188:0.
    const fs::path link = sysRoot / "dev" / "char" /
                          (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
    // Made canonical so that it compares equal to the canonical directories the loop walks
    // through.
    const fs::path devices = fs::canonical(sysRoot / "devices", ec);
    if (ec) {
        return std::nullopt;
    }
    fs::path dir = fs::canonical(link, ec);
    if (ec) {
        return std::nullopt;  // not in sysfs at all (a pseudo-terminal)
    }
    // From the tty up to the USB-serial port that carries the attribute; never above the device
    // tree.
    for (; !dir.empty() && dir != devices && dir != dir.root_path(); dir = dir.parent_path()) {
        const fs::path timer = dir / "latency_timer";
        if (fs::is_regular_file(timer, ec)) {
            return timer;
        }
    }
    return std::nullopt;
}

LowLatencyOutcome requestLowLatency(int fd, const fs::path& sysRoot) {
    LowLatencyOutcome outcome;
    serial_struct serial{};
    // TIOCGSERIAL fails on a pseudo-terminal, which leaves serialFlag false. The flag is ORed in,
    // so the driver's other flags are kept.
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags = static_cast<int>(static_cast<unsigned>(serial.flags) | ASYNC_LOW_LATENCY);
        outcome.serialFlag = ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
        return outcome;
    }
    const auto timer = findLatencyTimer(info.st_rdev, sysRoot);
    if (!timer) {
        return outcome;
    }
    outcome.timerFile = *timer;
    int current = -1;
    // If the read fails, current stays -1, and a write of 1 is tried.
    std::ifstream(*timer) >> current;
    // A timer that already reads 1 needs no write, so this also succeeds without permission to
    // write the file.
    if (current == 1) {
        outcome.timerSet = true;
        return outcome;
    }
    std::ofstream out(*timer);
    out << "1\n";
    out.flush();
    // A file that cannot be opened for writing leaves the stream failed, so timerSet ends up
    // false.
    outcome.timerSet = static_cast<bool>(out);
    return outcome;
}

}  // namespace wattline::platform
