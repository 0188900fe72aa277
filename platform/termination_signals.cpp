// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/termination_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wattline::platform {

// Blocks the three signals in the calling thread, then opens a signalfd for the same set, so they
// stay pending and are read from the descriptor. If the block fails, nothing changes and null is
// returned with the reason. If signalfd fails, the signals are unblocked again and their default
// action applies once more.
std::unique_ptr<TerminationSignals> TerminationSignals::create(std::string& error) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // Blocking comes first: a signal that is not blocked would take its default action, ending the
    // process, instead of waiting on the descriptor.
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
        error = "cannot block the termination signals";
        return nullptr;
    }
    const int fd = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot watch signals: ") + std::strerror(errno);
        // Undo the block so that the signals end the process as before when they cannot be
        // watched.
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        return nullptr;
    }
    return std::unique_ptr<TerminationSignals>(new TerminationSignals(fd));
}

TerminationSignals::~TerminationSignals() {
    ::close(fd_);
}

bool TerminationSignals::take() {
    bool any = false;
    signalfd_siginfo info{};
    // The descriptor is non-blocking, so this drains every waiting signal and stops at the first
    // short or failed read. Afterwards the descriptor is no longer readable until a new signal
    // comes.
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        any = true;
    }
    return any;
}

}  // namespace wattline::platform
