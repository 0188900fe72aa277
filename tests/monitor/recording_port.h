// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix_serial_port.h"
#include "tester/frame_receiver.h"
#include "tester/serial_port.h"

namespace wattline::testing {

// A real tty port that also keeps every request frame the program wrote, so tests can check
// what was sent to the tester.
class RecordingPort final : public SerialPort {
public:
    // Shared record of request payloads, held by reference by every port and opener built on it,
    // so it must outlive them. The mutex guards both the receiver and the list, because the port's
    // writes and the test's checks may run on different threads.
    struct Log {
        std::mutex mutex;
        FrameReceiver receiver;
        std::vector<std::vector<std::uint8_t>> requests;  //!< payloads, code first

        // Returns copies of the payloads whose first byte is code, taken under the lock so the
        // caller can use them without holding it. An empty payload never matches.
        std::vector<std::vector<std::uint8_t>> with(std::uint8_t code) {
            std::lock_guard lock(mutex);
            std::vector<std::vector<std::uint8_t>> found;
            for (const auto& r : requests) {
                if (!r.empty() && r[0] == code) {
                    found.push_back(r);
                }
            }
            return found;
        }
        // Only the recorded payloads are dropped; the receiver keeps any partial frame it still
        // holds.
        void clear() {
            std::lock_guard lock(mutex);
            requests.clear();
        }
    };

    RecordingPort(std::unique_ptr<SerialPort> inner, Log& log)
        : inner_(std::move(inner)), log_(log) {}

    Transfer readSome(std::span<std::uint8_t> buffer) override { return inner_->readSome(buffer); }
    Transfer writeSome(std::span<const std::uint8_t> bytes) override {
        // The write goes out first, and only the t.count bytes the inner port accepted are fed to
        // the receiver, so a short write is recorded no further than it reached. The callback
        // appends each payload the receiver yields.
        const Transfer t = inner_->writeSome(bytes);
        std::lock_guard lock(log_.mutex);
        log_.receiver.push(bytes.first(t.count), [&](std::span<const std::uint8_t> payload) {
            log_.requests.emplace_back(payload.begin(), payload.end());
        });
        return t;
    }
    Readiness wait(bool r, bool w, std::chrono::milliseconds timeout) override {
        return inner_->wait(r, w, timeout);
    }
    void wake() override { inner_->wake(); }
    std::string description() const override { return inner_->description(); }

private:
    std::unique_ptr<SerialPort> inner_;
    Log& log_;
};

// Opens one path and records what is written to it.
class RecordingOpener final : public PortOpener {
public:
    RecordingOpener(std::string path, RecordingPort::Log& log)
        : path_(std::move(path)), log_(log) {}
    // The requested name is ignored and path_ is always opened. On failure, openTty's error text
    // is left in error and null is returned.
    std::unique_ptr<SerialPort> open(const std::string&, std::string& error) override {
        auto port = platform::PosixSerialPort::openTty(path_, error);
        if (!port) {
            return nullptr;
        }
        return std::make_unique<RecordingPort>(std::move(port), log_);
    }

private:
    std::string path_;
    RecordingPort::Log& log_;
};

}  // namespace wattline::testing
