// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/pseudo_terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace wattline::platform {

std::unique_ptr<PseudoTerminal> PseudoTerminal::create(std::string& error) {
    // grantpt and unlockpt must both succeed before the slave side can be opened.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0) {
            ::close(master);
        }
        return nullptr;
    }
    // ptsname_r writes the slave's path into the caller's buffer instead of a shared static one.
    char name[128] = {};
    if (::ptsname_r(master, name, sizeof name) != 0) {
        error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        ::close(master);
        return nullptr;
    }
    // Non-blocking, so opening the slave never waits.
    const int keeper = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (keeper < 0) {
        error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        ::close(master);
        return nullptr;
    }
    // Raw from the start, so no byte is ever translated, echoed or taken as a signal.
    termios tio{};
    // Failing to make the slave raw is not fatal: the pseudo-terminal is still returned.
    if (::tcgetattr(keeper, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(keeper, TCSANOW, &tio);
    }
    return std::unique_ptr<PseudoTerminal>(new PseudoTerminal(master, keeper, name));
}

PseudoTerminal::PseudoTerminal(int master, int slaveKeeper, std::string slavePath)
    : master_(master), slaveKeeper_(slaveKeeper), slavePath_(std::move(slavePath)) {}

PseudoTerminal::~PseudoTerminal() {
    ::close(slaveKeeper_);
    // master_ is -1 once takeMaster() has handed the master over.
    if (master_ >= 0) {
        ::close(master_);
    }
}

std::unique_ptr<PosixSerialPort> PseudoTerminal::takeMaster() {
    if (master_ < 0) {
        return nullptr;
    }
    // The error text is dropped: adopt() closes the fd when it fails, and master_ is already -1,
    // so this call and any later one return null.
    std::string error;
    const int fd = master_;
    master_ = -1;  // the port owns it from here on; destroying the port closes the master
    return PosixSerialPort::adopt(fd, "pty master of " + slavePath_, error);
}

}  // namespace wattline::platform
