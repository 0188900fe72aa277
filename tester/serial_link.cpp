// SPDX-License-Identifier: GPL-3.0-or-later
#include "tester/serial_link.h"

#include <algorithm>
#include <cstring>

#include "common/thread_timing.h"

namespace wattline {

namespace {
// Stands for "no time-out" in SerialPort::wait(); the port treats it as infinite.
constexpr auto kForever = std::chrono::milliseconds::max();
// The link whose worker runs on this thread, if any.
thread_local const SerialLink* workerOfThisThread = nullptr;
}  // namespace

SerialLink::SerialLink() : SerialLink(Options{}) {}

SerialLink::SerialLink(Options options) : options_(options) {}

SerialLink::~SerialLink() {
    stop();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void SerialLink::abandon() {
    abandoned_ = true;
    if (worker_.joinable()) {
        worker_.detach();
    }
}

void SerialLink::setCallback(Callback callback) {
    callback_ = std::move(callback);
}

std::size_t SerialLink::setReadSize(std::size_t n) {
    readSize_.store(std::min(n, kBufferSize));
    return n;
}

bool SerialLink::open(std::unique_ptr<SerialPort> port) {
    if (!port || worker_.joinable()) {
        return false;
    }
    {
        std::lock_guard lock(portMutex_);
        directWrites_ = port->writesFromAnyThread();
        port_ = std::move(port);
    }
    writePending_ = false;
    readRequested_ = false;
    writeRequested_ = false;
    stopRequested_ = false;
    running_ = true;
    worker_ = std::thread([this] { run(); });
    return true;
}

void SerialLink::requestRead() {
    readRequested_.store(true);
    wakeWorker();
}

void SerialLink::wakeWorker() {
    if (workerOfThisThread == this) {
        return;
    }
    std::lock_guard lock(portMutex_);
    if (port_) {
        port_->wake();
    }
}

std::size_t SerialLink::writeDirectly(std::span<const std::uint8_t> bytes) {
    if (workerOfThisThread == this) {
        return 0;
    }
    std::lock_guard lock(portMutex_);
    if (!port_ || !directWrites_ || stopRequested_.load()) {
        return 0;
    }
    // A failure is left to the worker, which meets it again and ends the link.
    const auto transfer = port_->writeSome(bytes);
    return transfer.failed ? 0 : transfer.count;
}

bool SerialLink::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() >= kBufferSize) {
        return false;
    }
    bool expected = false;
    if (!writePending_.compare_exchange_strong(expected, true)) {
        return false;
    }
    const std::size_t written = writeDirectly(bytes);
    if (written == bytes.size()) {
        writePending_.store(false);
        deliver(Code::WriteCompleted);
        return true;
    }
    // What the device did not take yet goes to the worker, which waits until it can.
    std::memcpy(writeBuffer_.data(), bytes.data() + written, bytes.size() - written);
    writeLength_ = bytes.size() - written;
    writeRequested_.store(true);
    wakeWorker();
    return true;
}

bool SerialLink::stop() {
    stopRequested_.store(true);
    {
        std::lock_guard lock(portMutex_);
        if (port_) {
            port_->wake();
        }
    }
    if (!worker_.joinable()) {
        return true;
    }
    if (!ended_.wait(options_.stopWait)) {
        return false;
    }
    worker_.join();
    return true;
}

void SerialLink::deliver(Code code) {
    if (callback_ && !abandoned_.load()) {
        callback_(*this, code);
    }
}

// Returns false when the device has gone (the worker then ends).
bool SerialLink::serviceRead(bool readable) {
    if (readable && readGot_ < readTarget_) {
        const auto transfer = port_->readSome(
            std::span<std::uint8_t>(readBuffer_.data() + readGot_, readTarget_ - readGot_));
        if (transfer.failed) {
            // The device has gone: nothing is delivered, and nothing will ever come again.
            readPending_ = false;
            bytesRead_ = 0;
            return false;
        }
        if (transfer.count > 0) {
            readGot_ += transfer.count;
            readDeadline_ = std::chrono::steady_clock::now() + options_.readTimeout;
        }
    }
    if (readGot_ >= readTarget_ || std::chrono::steady_clock::now() >= readDeadline_) {
        readPending_ = false;
        bytesRead_ = readGot_;
        deliver(Code::ReadCompleted);
    }
    return true;
}

// Returns false when the device has gone (the worker then ends).
bool SerialLink::serviceWrite(bool writable) {
    if (!writable) {
        return true;
    }
    const auto transfer = port_->writeSome(
        std::span<const std::uint8_t>(writeBuffer_.data() + written_, writeLength_ - written_));
    if (transfer.failed) {
        writing_ = false;
        writePending_.store(false);
        deliver(Code::WriteFailed);
        return false;
    }
    written_ += transfer.count;
    if (written_ >= writeLength_) {
        writing_ = false;
        writePending_.store(false);
        deliver(Code::WriteCompleted);
    }
    return true;
}

void SerialLink::run() {
    workerOfThisThread = this;
    prepareTimeCriticalThread();
    readPending_ = false;
    writing_ = false;
    deliver(Code::Started);

    // A freshly requested read or write is tried at once, before sleeping on the device.
    bool tryRead = false;
    bool tryWrite = false;
    while (!stopRequested_.load()) {
        SerialPort::Readiness ready{};
        // A request made from a callback on this thread woke nobody: it is taken up before
        // sleeping.
        const bool requested = (readRequested_.load() && !readPending_) || writeRequested_.load();
        if (!tryRead && !tryWrite && !requested) {
            auto timeout = kForever;
            if (readPending_) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    readDeadline_ - std::chrono::steady_clock::now());
                timeout =
                    std::max(left + std::chrono::milliseconds(1), std::chrono::milliseconds(0));
            }
            ready = port_->wait(readPending_, writing_, timeout);
            if (ready.failed) {
                break;
            }
        }
        if (stopRequested_.load()) {
            break;
        }
        if (readPending_) {
            // A request that arrived while this read was pending is dropped, even when the read
            // completes in this very step: only requests made after a completion count.
            readRequested_.store(false);
            if (!serviceRead(ready.readable || tryRead)) {
                break;
            }
        }
        tryRead = false;
        if (readRequested_.exchange(false) && !readPending_) {
            readPending_ = true;
            readTarget_ = readSize_.load();
            readGot_ = 0;
            readDeadline_ = std::chrono::steady_clock::now() + options_.readTimeout;
            tryRead = true;
        }
        if (writing_ && !serviceWrite(ready.writable || tryWrite)) {
            break;
        }
        tryWrite = false;
        if (writeRequested_.exchange(false)) {
            writing_ = true;
            written_ = 0;
            tryWrite = true;
        }
    }

    running_ = false;
    {
        std::lock_guard lock(portMutex_);
        port_.reset();
    }
    deliver(Code::Ended);
    workerOfThisThread = nullptr;
    ended_.set();
}

}  // namespace wattline
