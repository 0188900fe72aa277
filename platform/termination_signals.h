// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

namespace wattline::platform {

// SIGINT, SIGTERM and SIGHUP as readable events instead of asynchronous handlers, so that a
// program ends through its normal shutdown (withdrawing what it announced, releasing the
// registry) when it is asked to stop. Create it before any thread starts: the signals are
// blocked in the calling thread, and threads started later inherit that.
class TerminationSignals {
public:
    static std::unique_ptr<TerminationSignals> create(std::string& error);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Readable when a signal is waiting.
    int fd() const { return fd_; }
    // Takes the waiting signals; true when at least one arrived.
    bool take();

private:
    explicit TerminationSignals(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace wattline::platform
