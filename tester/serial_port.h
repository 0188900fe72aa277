// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace wattline {

// An open, configured serial device (115200 baud 8N1, raw, held exclusively). Implemented under
// platform/ (a tty on Linux); the link worker is its only user once the link runs, except for
// wake(), which any thread may call, and writeSome on a port that says so.
class SerialPort {
public:
    // Outcome of a read or write attempt that must not block.
    struct Transfer {
        std::size_t count = 0;  //!< bytes moved
        bool failed = false;    //!< the device has gone or reported an error
    };
    struct Readiness {
        bool readable = false;  //!< data (or an error/hang-up) waits to be read
        bool writable = false;  //!< the device takes more bytes (or reports an error)
        bool woken = false;     //!< wake() was called since the last wait
        bool failed = false;    //!< the wait itself failed
    };

    SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    virtual ~SerialPort() = default;

    virtual Transfer readSome(std::span<std::uint8_t> buffer) = 0;
    virtual Transfer writeSome(std::span<const std::uint8_t> bytes) = 0;

    // Sleeps until the device is ready for what is asked, wake() is called, or the time-out
    // passes. With neither read nor write asked it only waits for wake() or the time-out.
    virtual Readiness wait(bool wantRead, bool wantWrite, std::chrono::milliseconds timeout) = 0;

    // Ends the current or next wait() early. Thread-safe.
    virtual void wake() = 0;

    // True when writeSome may be called from any thread while the link worker waits and reads
    // (a file descriptor's write): the link then writes a frame on its sender's thread.
    virtual bool writesFromAnyThread() const { return false; }

    // Where this port was opened from (for messages).
    virtual std::string description() const = 0;
};

// Opens a tester's port by the bridge's serial number (or an announced tester's serial). Returns
// null and fills error with a one-line reason when it cannot.
class PortOpener {
public:
    PortOpener() = default;
    PortOpener(const PortOpener&) = delete;
    PortOpener& operator=(const PortOpener&) = delete;
    virtual ~PortOpener() = default;
    virtual std::unique_ptr<SerialPort> open(const std::string& serialNumber,
                                             std::string& error) = 0;
};

}  // namespace wattline
