// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix_serial_port.h"

#include "platform/low_latency.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace wattline::platform {

namespace {

std::string errnoText() {
    return std::strerror(errno);
}

bool configureRaw115200(int fd, std::string& error) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        error = "not a serial device (" + errnoText() + ")";
        return false;
    }
    // cfmakeraw turns off echo, line editing, signal characters and byte translation.
    cfmakeraw(&tio);
    // Clearing these gives one stop bit, no parity and no hardware flow control. CSIZE is cleared
    // so that CS8 below sets the size alone.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE | CRTSCTS);
    // CLOCAL ignores the modem lines, so a bridge without carrier detect can still be read. CREAD
    // turns on the receiver.
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // With software flow control off, the bytes 0x11 and 0x13 pass through as data instead of
    // pausing output.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With VMIN and VTIME both 0, read() returns at once with whatever has arrived, possibly
    // nothing.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, B115200) != 0 || cfsetospeed(&tio, B115200) != 0 ||
        tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = "cannot configure 115200 baud 8N1 (" + errnoText() + ")";
        return false;
    }
    // Discards bytes that were queued before the new settings took effect.
    tcflush(fd, TCIOFLUSH);
    return true;
}

}  // namespace

std::unique_ptr<PosixSerialPort> PosixSerialPort::openTty(const std::string& path,
                                                          std::string& error) {
    // O_NONBLOCK keeps open() from waiting for carrier and keeps reads and writes from blocking;
    // the worker waits in wait() instead.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + errnoText();
        return nullptr;
    }
    // LOCK_NB makes the call fail at once when another program holds the lock, instead of waiting
    // for it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = path + " is in use by another program";
        ::close(fd);
        return nullptr;
    }
    if (!configureRaw115200(fd, error)) {
        error = path + ": " + error;
        ::close(fd);
        return nullptr;
    }
    // Keeps out later opens by unprivileged programs that do not take the advisory lock.
    ::ioctl(fd, TIOCEXCL);
    // A USB bridge otherwise holds each reply for its latency timer; where that cannot be
    // changed the tester is still used as it is.
    requestLowLatency(fd);
    // adopt() closes fd itself when it fails, so nothing is closed here.
    return adopt(fd, path, error);
}

std::unique_ptr<PosixSerialPort> PosixSerialPort::adopt(int fd, std::string description,
                                                        std::string& error) {
    // The eventfd is a counter: wake() adds to it, and wait() reads it back to zero.
    const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        error = "cannot create a wake-up descriptor: " + errnoText();
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<PosixSerialPort>(
        new PosixSerialPort(fd, wakeFd, std::move(description)));
}

PosixSerialPort::PosixSerialPort(int fd, int wakeFd, std::string description)
    : fd_(fd), wakeFd_(wakeFd), description_(std::move(description)) {}

PosixSerialPort::~PosixSerialPort() {
    ::close(wakeFd_);
    ::close(fd_);
}

SerialPort::Transfer PosixSerialPort::readSome(std::span<std::uint8_t> buffer) {
    // A zero-length read would return 0 and then be checked for hang-up for no reason.
    if (buffer.empty()) {
        return {};
    }
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) {
        return {static_cast<std::size_t>(n), false};
    }
    // EAGAIN means nothing is waiting, and EINTR means try again later; both fall through to the
    // hang-up check.
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return {0, true};  // EIO and friends: the device (or the pty's other side) has gone
    }
    // A raw tty returns 0 both when no data waits and after a hang-up; only poll tells apart.
    pollfd probe{fd_, POLLIN, 0};
    // The zero timeout only inspects the current state and does not wait.
    if (::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return {0, true};
    }
    return {};
}

SerialPort::Transfer PosixSerialPort::writeSome(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return {};
    }
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    // n may be smaller than the span; the caller sends the rest in a later call.
    if (n >= 0) {
        return {static_cast<std::size_t>(n), false};
    }
    if (errno == EAGAIN || errno == EINTR) {
        return {};
    }
    return {0, true};
}

SerialPort::Readiness PosixSerialPort::wait(bool wantRead, bool wantWrite,
                                            std::chrono::milliseconds timeout) {
    pollfd fds[2]{};
    fds[0].fd = wakeFd_;
    fds[0].events = POLLIN;
    // A device nobody waits on stays out of the set: a hung-up tty would wake poll() forever.
    fds[1].fd = (wantRead || wantWrite) ? fd_ : -1;
    fds[1].events = static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0));
    // A timeout of INT_MAX ms or more, such as milliseconds::max(), becomes -1, which makes poll
    // wait without limit. A negative count also waits without limit.
    const int timeoutMs = timeout.count() >= INT_MAX ? -1 : static_cast<int>(timeout.count());
    Readiness ready{};
    // poll skips an entry whose fd is -1, so only the wake-up descriptor is watched then.
    const int rc = ::poll(fds, 2, timeoutMs);
    if (rc < 0) {
        // An interrupted poll is not a failure; the caller sees nothing ready and can wait again.
        ready.failed = errno != EINTR;
        return ready;
    }
    if (fds[0].revents & POLLIN) {
        std::uint64_t count = 0;
        // One read resets the counter to zero, so several wake() calls before a wait produce a
        // single wake-up.
        [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
        ready.woken = true;
    }
    // Errors and hang-ups are reported as readable or writable, so the caller's next readSome or
    // writeSome call finds the failure.
    const bool trouble = (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    ready.readable = wantRead && ((fds[1].revents & POLLIN) || trouble);
    ready.writable = wantWrite && ((fds[1].revents & POLLOUT) || trouble);
    return ready;
}

void PosixSerialPort::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

}  // namespace wattline::platform
