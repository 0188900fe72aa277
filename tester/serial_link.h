// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "common/event.h"
#include "tester/serial_port.h"

namespace wattline {

// The byte pipe to one tester. One worker thread (the link worker) performs every read and write
// and reports each completion through the callback, on the worker's own thread. The exception:
// on a port that takes writes from any thread, a frame the device takes whole at once is
// written by write() itself, which delivers its WriteCompleted before it returns (handing it to
// the worker would cost a wake-up per exchange). The link knows nothing of frames: its owner
// says how many bytes the next read should take and hands it whole frames to write. At most one
// read and one write are outstanding at a time.
//
// The worker sleeps in SerialPort::wait() on the device and a wake-up; nothing is polled on a
// timer. A read completes when it has the requested bytes, or after readTimeout of silence with
// whatever it has (possibly nothing). A device that reports an error (unplugged, the other side
// of a pty closed) ends the worker: Ended follows, and the owner knows the tester has gone.
class SerialLink {
public:
    enum class Code : std::uint8_t {
        Started = 0,         //!< the worker runs
        Ended = 1,           //!< the worker has left its loop; the device is closed
        WriteCompleted = 2,  //!< the pending write is on the wire
        ReadCompleted = 3,   //!< readData() holds the bytes of the completed read
        WriteFailed = 4,     //!< the pending write failed; a new write may be handed over
    };
    using Callback = std::function<void(SerialLink& link, Code code)>;

    static constexpr std::size_t kBufferSize = 256;

    struct Options {
        std::chrono::milliseconds readTimeout{10000};
        std::chrono::milliseconds stopWait{2000};
    };

    SerialLink();
    explicit SerialLink(Options options);
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;
    // Stops the worker and waits for it. An owner that must not wait longer than stop()'s bound
    // calls abandon() and lets the object go instead of destroying it.
    ~SerialLink();

    // Must be called before open().
    void setCallback(Callback callback);

    // The size of the next read, lowered to kBufferSize. Returns n unchanged.
    std::size_t setReadSize(std::size_t n);
    std::size_t readSize() const { return readSize_.load(); }

    // Takes the opened port and starts the worker. False without a port or when already opened.
    bool open(std::unique_ptr<SerialPort> port);

    // Asks for the next read; dropped while a read is pending.
    void requestRead();

    // Hands over one frame to write. Refused (false, and no completion follows) while a write is
    // pending, when count is kBufferSize or more, or when there is nothing to write. See above
    // for the write made on the caller's thread.
    bool write(std::span<const std::uint8_t> bytes);

    // The bytes of the last completed read; valid inside the ReadCompleted callback.
    std::span<const std::uint8_t> readData() const { return {readBuffer_.data(), bytesRead_}; }
    std::size_t bytesRead() const { return bytesRead_; }

    // Signals the worker to stop and waits at most stopWait for it. True when it has ended.
    bool stop();

    bool running() const { return running_.load(); }

    // For a worker that did not end within stop()'s bound (stuck in a callback): no callback is
    // delivered any more and the worker thread is detached. The object must then be leaked, not
    // destroyed, because the worker may still run on it.
    void abandon();
    // Waits at most limit for the worker to leave its loop (it then calls no callback and
    // touches nothing but this object). True when it has.
    bool waitEnded(std::chrono::milliseconds limit) { return ended_.wait(limit); }

private:
    void run();
    void deliver(Code code);
    // Wakes the worker, unless this is the worker (it looks at requests before it sleeps).
    void wakeWorker();
    // The bytes of a frame the port took at once on this thread; 0 where it cannot be tried.
    std::size_t writeDirectly(std::span<const std::uint8_t> bytes);
    bool serviceRead(bool readable);
    bool serviceWrite(bool writable);

    const Options options_;
    Callback callback_;

    std::mutex portMutex_;  //!< Guards the port's lifetime against other threads' use.
    std::unique_ptr<SerialPort> port_;
    bool directWrites_ = false;  //!< the port takes writes from any thread
    std::thread worker_;
    Event ended_{Event::Mode::ManualReset};

    std::atomic<bool> running_{false};
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> readRequested_{false};
    std::atomic<bool> writeRequested_{false};
    std::atomic<bool> writePending_{false};  //!< Set by write(), cleared by the worker.
    std::atomic<std::size_t> readSize_{1};

    // Worker-only state below.
    bool readPending_ = false;
    std::size_t readTarget_ = 0;
    std::size_t readGot_ = 0;
    std::chrono::steady_clock::time_point readDeadline_{};
    bool writing_ = false;
    std::size_t written_ = 0;

    std::array<std::uint8_t, kBufferSize> readBuffer_{};
    std::size_t bytesRead_ = 0;
    std::array<std::uint8_t, kBufferSize> writeBuffer_{};  //!< Owned by the worker while pending.
    std::size_t writeLength_ = 0;
};

}  // namespace wattline
