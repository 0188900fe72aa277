// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/session.h"

#include <csignal>
#include <cstdio>
#include <thread>

namespace wattline::cli {

namespace {

using namespace std::chrono_literals;

std::atomic<bool> interruptFlag{false};

extern "C" void onInterrupt(int) {
    interruptFlag = true;
}

}  // namespace

bool interrupted() {
    return interruptFlag.load();
}

void installInterruptHandlers() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

void ConsoleView::setText(Field field, const std::string& text) {
    std::lock_guard lock(mutex_);
    texts_[field] = text;
}

std::string ConsoleView::text(Field field) const {
    std::lock_guard lock(mutex_);
    const auto it = texts_.find(field);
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

Session::~Session() {
    if (loop) {
        loop->stop();
    }
    if (tester) {
        tester->connection->disconnect();
    }
}

bool Session::open(const Options& options) {
    tester = connectTester(options, [this](int code) { events.onStatus(code); });
    if (!tester) {
        return false;
    }
    // The load the tester runs now is the one to keep.
    requests.loadChangePending = false;
    connected = true;
    loop = std::make_unique<MonitoringLoop>(MonitorContext{*tester->connection, port, requests,
                                                           events, settings, connected, view, log});
    loop->start();
    return true;
}

bool Session::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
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
    waitFor([&] { return port.voltage.load() != before; }, 1200ms);
}

int Session::needsAttachedSource() {
    if (!waitReady()) {
        return lost() ? lostError() : fail("no source is attached to the tester");
    }
    return 0;
}

int Session::lostError() const {
    return fail("lost the connection to the tester");
}

}  // namespace wattline::cli
