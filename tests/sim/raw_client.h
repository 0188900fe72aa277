// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/posix_serial_port.h"
#include "tester/frame.h"
#include "tester/frame_receiver.h"

namespace wattline::testing {

using Bytes = std::vector<std::uint8_t>;

// The program's side of the tty at byte level: sends request frames and collects whole frames,
// to check reply layouts that TesterConnection does not expose.
class RawClient {
public:
    // Throws with openTty's error text on failure, so every RawClient holds an open port.
    explicit RawClient(const std::string& path) {
        std::string error;
        port_ = platform::PosixSerialPort::openTty(path, error);
        if (!port_) {
            throw std::runtime_error(error);
        }
    }

    void send(const Bytes& payload) {
        // The first payload byte goes to the FrameBuilder constructor and the remaining bytes form
        // the body. An empty payload throws std::out_of_range from at().
        FrameBuilder builder(payload.at(0));
        builder.bytes(std::span<const std::uint8_t>(payload).subspan(1));
        const auto frame = builder.finish();
        std::size_t done = 0;
        // Writes until the whole frame is out. A write that moves 0 bytes waits up to 50 ms for
        // the port to become writable before retrying, and a failed write throws.
        while (done < frame.size()) {
            const auto t = port_->writeSome(frame.subspan(done));
            if (t.failed) {
                throw std::runtime_error("write failed");
            }
            done += t.count;
            if (t.count == 0) {
                port_->wait(false, true, std::chrono::milliseconds(50));
            }
        }
    }

    // Frames (payloads) received until count arrived or the wait ran out.
    std::vector<Bytes> receive(std::size_t count,
                               std::chrono::milliseconds wait = std::chrono::milliseconds(1000)) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        std::vector<Bytes> frames;
        std::uint8_t buffer[512];
        // Waiting in slices of at most 20 ms keeps the deadline check frequent. Once the deadline
        // has passed, the clamp turns a negative remainder into 0.
        while (frames.size() < count && std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            port_->wait(
                true, false,
                std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(20)));
            const auto t = port_->readSome(buffer);
            // A read failure ends the loop early, so the result may hold fewer than count frames.
            // Each frame that a single push completes is appended, so it may also hold more.
            if (t.failed) {
                break;
            }
            receiver_.push(std::span(buffer, t.count), [&](std::span<const std::uint8_t> p) {
                frames.emplace_back(p.begin(), p.end());
            });
        }
        return frames;
    }

    std::vector<Bytes> exchange(const Bytes& request, std::size_t frames) {
        send(request);
        return receive(frames);
    }

private:
    std::unique_ptr<platform::PosixSerialPort> port_;
    // Kept across calls, so a frame split between two receive() calls is still assembled.
    FrameReceiver receiver_;
};

}  // namespace wattline::testing
