// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/session.h"

#include "graphs/graph_test_view.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace wattline::cli {

namespace {

using namespace std::chrono_literals;

// Set only by onInterrupt() and never cleared in this code, so once a signal came every later
// interrupted() call is true.
std::atomic<bool> interruptFlag{false};
// A command that put a load on the source could not get the tester to confirm it off.
std::atomic<bool> loadMayBeOn{false};

// The handler only raises the flag; ending the work is left to the loops that poll interrupted().
extern "C" void onInterrupt(int) {
    interruptFlag = true;
}

}  // namespace

bool interrupted() {
    // Because SIGPIPE is ignored, a write to a closed pipe fails and sets stdout's error
    // indicator, which stays set and so keeps this true from then on.
    return interruptFlag.load() || std::ferror(stdout) != 0;
}

void installInterruptHandlers() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    std::signal(SIGHUP, onInterrupt);
    std::signal(SIGPIPE, SIG_IGN);
}

int finishOutput(int status) {
    // The work may have completed, but a load that may still be on is no success.
    if (loadMayBeOn.load() && status == 0) {
        status = 1;
    }
    // Cleared first, so a flush that fails without setting errno adds no stale reason: the message
    // then ends after "standard output".
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        const int error = errno;
        return fail(std::string("cannot write to standard output") +
                    (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
    }
    return status;
}

// ConsoleView and ConsoleLog lock each call because the monitoring loop's thread writes what the
// command's thread reads.
void ConsoleView::setText(Field field, const std::string& text) {
    std::lock_guard lock(mutex_);
    texts_[field] = text;
}

std::string ConsoleView::text(Field field) const {
    std::lock_guard lock(mutex_);
    const auto it = texts_.find(field);
    // A field that was never set reads as an empty string.
    return it == texts_.end() ? std::string() : it->second;
}

std::vector<std::string> ConsoleView::voltageList() const {
    std::lock_guard lock(mutex_);
    return list_;
}

void ConsoleView::clearVoltageList() {
    std::lock_guard lock(mutex_);
    list_.clear();
}

void ConsoleView::appendVoltageListItem(const std::string& text) {
    std::lock_guard lock(mutex_);
    list_.push_back(text);
}

// The log type is ignored; every line is kept, and when echoed it is flushed at once so it keeps
// its place among the command's own output.
void ConsoleLog::add(const std::string& text, LogType) {
    std::lock_guard lock(mutex_);
    lines_.push_back(text);
    if (echo_ != Echo::None) {
        FILE* out = echo_ == Echo::StandardOutput ? stdout : stderr;
        std::fprintf(out, "# %s\n", text.c_str());
        std::fflush(out);
    }
}

std::vector<std::string> ConsoleLog::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

// The loop is stopped first so that confirmLoadOff() is the only one talking to the tester; the
// tester is disconnected only after that.
Session::~Session() {
    if (loop) {
        loop->stop();
    }
    if (tester) {
        if (loadOffAtEnd) {
            confirmLoadOff();
        }
        tester->connection->disconnect();
    }
}

void Session::confirmLoadOff() {
    // The loop has stopped, so nothing else talks to the tester now. A tester that does not
    // answer is asked again until it does or the wait is over.
    constexpr auto kLoadOffWait = 5s;
    const auto deadline = std::chrono::steady_clock::now() + kLoadOffWait;
    // A do-while, so the load is asked off at least once even when the link is already lost;
    // retries end early on a lost link.
    do {
        if (connection().setLoad(0)) {
            return;
        }
    } while (!lost() && std::chrono::steady_clock::now() < deadline);
    // This flag makes finishOutput() turn a status of 0 into 1.
    loadMayBeOn = true;
    std::fprintf(stderr, "wattline-cli: the tester did not confirm that the load is off\n");
}

bool Session::open(const Options& options) {
    tester = connectTester(options, [this](int code) { events.onStatus(code); });
    if (!tester) {
        return false;
    }
    // The load the tester runs now is the one to keep.
    requests.loadChangePending = false;
    connected = true;
    // The loop holds references to this session's members, which is why the destructor stops it
    // before anything else.
    loop = std::make_unique<MonitoringLoop>(MonitorContext{*tester->connection, port, requests,
                                                           events, settings, connected, view, log});
    loop->start();
    return true;
}

bool Session::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is checked before interrupt, loss and time-out, so a condition that already
    // holds returns true even after an interrupt; polling every 20 ms makes the time-out accurate
    // to about that step.
    while (!condition()) {
        if (interrupted() || lost() || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool Session::waitReady() {
    return waitFor([this] { return port.attachedAndReady.load() != 0; }, 5s);
}

void Session::waitReading() {
    const auto before = port.voltage.load();
    // The result is ignored: a voltage that reads the same value again simply costs the whole 1200
    // ms.
    waitFor([&] { return port.voltage.load() != before; }, 1200ms);
}

int Session::needsAttachedSource() {
    if (!waitReady()) {
        // A lost or silent tester is reported as such rather than as a missing source.
        if (int rc = testerError()) {
            return rc;
        }
        return fail(interrupted() ? "interrupted" : "no source is attached to the tester");
    }
    return 0;
}

int Session::lostError() const {
    return fail("lost the connection to the tester");
}

int Session::testerError() const {
    if (lost()) {
        return lostError();
    }
    return testerFailed() ? fail("the tester does not answer") : 0;
}

bool ranToItsEnd(const Session& s, const TestOutcome& outcome) {
    return outcome.end == TestEnd::Completed && !s.testerFailed();
}

bool Session::testerFailed() const {
    // A single silent spell at any time since the loop began counts, even if the tester answers
    // again now.
    const bool wentSilent = loop && loop->silentSpells() > 0;
    return lost() || !answering() || wentSilent;
}

}  // namespace wattline::cli
