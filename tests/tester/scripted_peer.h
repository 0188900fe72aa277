// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pseudo_terminal.h"
#include "tester/frame.h"
#include "tester/frame_receiver.h"

namespace wattline::testing {

using Bytes = std::vector<std::uint8_t>;

// A whole frame with the given payload (code first).
inline Bytes frameOf(const Bytes& payload) {
    // payload.at(0) throws std::out_of_range on an empty payload instead of building a frame
    // without a code.
    FrameBuilder builder(payload.at(0));
    builder.bytes(std::span<const std::uint8_t>(payload).subspan(1));
    // The builder produces the finished frame, which is copied into Bytes.
    const auto frame = builder.finish();
    return Bytes(frame.begin(), frame.end());
}

// A small tester stand-in on the master side of a real pseudo-terminal. Each request frame is
// handed to the handler, whose returned byte strings are written back in order.
class ScriptedPeer {
public:
    using Handler = std::function<std::vector<Bytes>(const Bytes& request)>;

    // The master is taken before the thread starts, because run uses master_ from its first step.
    // A failed pseudo-terminal throws, so no peer exists without a link.
    ScriptedPeer() {
        std::string error;
        pty_ = platform::PseudoTerminal::create(error);
        if (!pty_) {
            throw std::runtime_error(error);
        }
        master_ = pty_->takeMaster();
        thread_ = std::thread([this] { run(); });
    }

    ~ScriptedPeer() { stop(); }

    const std::string& path() const { return pty_->slavePath(); }

    // run copies the handler under this lock and calls it unlocked, so a test may replace the
    // handler between requests.
    void setHandler(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    std::vector<Bytes> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Sends bytes unasked (notifications, noise).
    void send(const Bytes& bytes) {
        std::lock_guard lock(mutex_);
        outgoing_.push_back(bytes);
        master_->wake();
    }

    // Closes the master: the program's tty goes away.
    void hangUp() { stop(); }

private:
    // stop_ is set before the wake, so the woken loop sees it and ends. The joinable check lets
    // hangUp and the destructor both call this function: the second call only resets the already
    // closed master.
    void stop() {
        if (thread_.joinable()) {
            stop_ = true;
            master_->wake();
            thread_.join();
        }
        master_.reset();
    }

    // Partial writes are resumed from where they stopped. A write of zero bytes waits up to 50 ms
    // for room. A failed write or a stop abandons the rest without reporting it.
    void writeAll(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size() && !stop_) {
            const auto t = master_->writeSome(std::span(bytes).subspan(done));
            if (t.failed) {
                return;
            }
            done += t.count;
            if (t.count == 0) {
                master_->wait(false, true, std::chrono::milliseconds(50));
            }
        }
    }

    void run() {
        std::uint8_t buffer[512];
        while (!stop_) {
            // Waiting ends on readable data, on a wake, or after 200 ms. The loop then checks
            // stop_ again.
            master_->wait(true, false, std::chrono::milliseconds(200));
            std::vector<Bytes> toSend;
            {
                std::lock_guard lock(mutex_);
                // The queue is swapped out so that send can keep queueing while these bytes are
                // written.
                toSend.swap(outgoing_);
            }
            for (const Bytes& bytes : toSend) {
                writeAll(bytes);
            }
            const auto t = master_->readSome(buffer);
            if (t.count == 0) {
                continue;
            }
            // The request is recorded before the handler runs, so requests() includes it even when
            // the handler sends nothing back. The handler is called outside the lock, so it may
            // call requests() or setHandler without deadlocking on the non-recursive mutex.
            receiver_.push(std::span(buffer, t.count), [&](std::span<const std::uint8_t> payload) {
                Bytes request(payload.begin(), payload.end());
                Handler handler;
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(request);
                    handler = handler_;
                }
                if (handler) {
                    for (const Bytes& reply : handler(request)) {
                        writeAll(reply);
                    }
                }
            });
        }
    }

    std::unique_ptr<platform::PseudoTerminal> pty_;
    std::unique_ptr<platform::PosixSerialPort> master_;
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<Bytes> requests_;
    std::vector<Bytes> outgoing_;
    FrameReceiver receiver_;
    // stop_ is atomic because stop sets it from another thread while run polls it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace wattline::testing
