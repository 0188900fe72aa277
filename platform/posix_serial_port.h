// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "tester/serial_port.h"

namespace wattline::platform {

// A serial device on a POSIX system: a tty (a USB-serial bridge or a pseudo-terminal).
// The worker sleeps in poll() on the device and an eventfd that wake() signals.
class PosixSerialPort final : public SerialPort {
public:
    // Opens a tty by path at 115200 baud 8N1, raw, without flow control, and exclusively
    // (an advisory lock plus TIOCEXCL): a second program cannot talk to the same tester.
    // Returns null and sets error to a one-line reason on failure.
    static std::unique_ptr<PosixSerialPort> openTty(const std::string& path, std::string& error);

    // Takes ownership of an already open, non-blocking descriptor (e.g. a pseudo-terminal
    // master) without reconfiguring it.
    static std::unique_ptr<PosixSerialPort> adopt(int fd, std::string description,
                                                  std::string& error);

    ~PosixSerialPort() override;

    Transfer readSome(std::span<std::uint8_t> buffer) override;
    Transfer writeSome(std::span<const std::uint8_t> bytes) override;
    Readiness wait(bool wantRead, bool wantWrite, std::chrono::milliseconds timeout) override;
    void wake() override;
    std::string description() const override { return description_; }
    bool writesFromAnyThread() const override { return true; }

    int fd() const { return fd_; }

private:
    PosixSerialPort(int fd, int wakeFd, std::string description);

    int fd_;
    int wakeFd_;
    std::string description_;
};

}  // namespace wattline::platform
