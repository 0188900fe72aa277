// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated tester's transport: the pty worker, frames out with their faults, notifications.
#include "sim/simulated_tester.h"

#include <algorithm>

#include "platform/timer_slack.h"
#include "tester/frame.h"

namespace wattline::sim {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr auto kWriteStall = std::chrono::milliseconds(200);
// 115200 baud, 10 bits a byte (start, 8 data, stop).
constexpr auto kByteTime = std::chrono::nanoseconds(1'000'000'000LL * 10 / 115200);
// Bytes that turn up within this time of the line's last byte were waiting behind it.
constexpr auto kLineGap = 2 * kByteTime;

// Where a burst of bytes starts on a line busy until lineFree: right behind the bytes before
// it when it was waiting, else now. Each byte's time then follows from the burst's start, so
// that a late wake-up does not push every later byte back (as chained sleeps would).
std::chrono::steady_clock::time_point burstStart(std::chrono::steady_clock::time_point lineFree,
                                                 std::chrono::steady_clock::time_point now) {
    return now - lineFree < kLineGap ? lineFree : now;
}
// A USB serial bridge hands received bytes to the host in packets, each about its latency
// timer's millisecond of line time (11 bytes at 115200 baud), not byte by byte. The last packet
// of a frame goes when its last byte has crossed the line, as if the bridge knew the frame had
// ended: the program meets the line's own speed, not the bridge's timer.
constexpr std::size_t kPacedChunk = 11;

// Waits until a byte's time on the line. Where the time matters to the other side (the last
// byte of a frame, or of a request before its reply starts) the last stretch is spun rather
// than slept: a timer wake-up comes tens of microseconds late, which on a 115200 baud line is
// most of a byte, and two of them per exchange would show as a slower line than there is.
constexpr auto kSpunStretch = std::chrono::microseconds(150);
void waitForLine(std::chrono::steady_clock::time_point until, bool exact) {
    if (!exact) {
        std::this_thread::sleep_until(until);
        return;
    }
    std::this_thread::sleep_until(until - kSpunStretch);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
}
constexpr std::array<std::uint8_t, 3> kStrayBytes{0x55, 0xFF, 0x03};

// Keeps the most recent requests of a kind for tests to look at.
void keepRequest(std::vector<std::vector<std::uint8_t>>& log,
                 std::span<const std::uint8_t> payload) {
    constexpr std::size_t kKept = 4096;
    if (log.size() >= kKept) {
        log.erase(log.begin());
    }
    log.emplace_back(payload.begin(), payload.end());
}

}  // namespace

SimClock::time_point ManualClock::now() const {
    return SimClock::time_point(SimClock::duration(ticks_.load()));
}

void ManualClock::advance(SimClock::duration step) {
    ticks_ += step.count();
}

std::function<SimClock::time_point()> ManualClock::function() {
    return [this] { return now(); };
}

std::unique_ptr<SimulatedTester> SimulatedTester::start(Options options, std::string& error) {
    const SourcePreset* preset = findSourcePreset(options.source);
    if (!preset) {
        error = "unknown source '" + options.source + "'";
        return nullptr;
    }
    if (!isTesterSerial(options.serial)) {
        error = "a tester's serial number begins with KTPD, not '" + options.serial + "'";
        return nullptr;
    }
    auto pty = platform::PseudoTerminal::create(error);
    if (!pty) {
        return nullptr;
    }
    std::unique_ptr<SimulatedTester> tester(
        new SimulatedTester(std::move(options), *preset, std::move(pty)));
    if (!tester->master_) {
        error = "cannot take the pseudo-terminal's master side";
        return nullptr;
    }
    tester->worker_ = std::thread([t = tester.get()] { t->run(); });
    return tester;
}

SimulatedTester::SimulatedTester(Options options, const SourcePreset& preset,
                                 std::unique_ptr<platform::PseudoTerminal> pty)
    : options_(std::move(options)),
      pty_(std::move(pty)),
      slavePath_(pty_->slavePath()),
      master_(pty_->takeMaster()),
      settings_(options_.firmwareVersion),
      model_(preset, settings_.values(), options_.modelCode, options_.seed, options_.noiseMv,
             now()),
      stepNoise_(options_.seed + 1) {
    paced_ = options_.pacedBaud;
    if (options_.attached) {
        model_.plugSource();
        // Negotiated before anyone listened: the message ids move on, nothing is sent.
        Frames unheard;
        appendEvents(unheard);
    }
}

SimulatedTester::~SimulatedTester() {
    stop();
    withdraw();
}

SimClock::time_point SimulatedTester::now() const {
    return options_.clock ? options_.clock() : SimClock::now();
}

void SimulatedTester::stop() {
    stop_ = true;
    if (worker_.joinable()) {
        {
            std::lock_guard lock(stateMutex_);  // the worker may be closing the master
            if (master_) {
                master_->wake();
            }
        }
        worker_.join();
    }
    closeMaster();
}

void SimulatedTester::closeMaster() {
    std::lock_guard lock(stateMutex_);
    master_.reset();
}

bool SimulatedTester::announce(const std::filesystem::path& dir, std::string& error) {
    auto announcement =
        platform::TesterAnnouncement::create(dir, options_.serial, slavePath_, error);
    if (!announcement) {
        return false;
    }
    std::lock_guard lock(announceMutex_);
    announcement_ = std::move(announcement);
    return true;
}

void SimulatedTester::withdraw() {
    std::lock_guard lock(announceMutex_);
    announcement_.reset();
}

std::filesystem::path SimulatedTester::announcementFile() const {
    std::lock_guard lock(announceMutex_);
    return announcement_ ? announcement_->file() : std::filesystem::path();
}

void SimulatedTester::hangUp() {
    hangUpRequested_ = true;
    if (worker_.joinable()) {
        // The worker closes the master itself; wait until it has.
        while (!hungUp_.load() && !workerEnded_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

// ---- Worker ----

void SimulatedTester::run() {
    platform::minimiseTimerSlack();  // paced bytes keep their time
    struct EndMark {
        std::atomic<bool>& ended;
        ~EndMark() { ended = true; }
    } endMark{workerEnded_};
    std::array<std::uint8_t, 512> buffer{};
    while (!stop_) {
        if (hangUpRequested_) {
            closeMaster();
            hungUp_ = true;
            return;
        }
        flushOutbox();
        const auto ready = master_->wait(true, false, kPollInterval);
        if (ready.failed) {
            break;
        }
        while (ready.readable && !stop_ && !hangUpRequested_) {
            const auto got = master_->readSome(buffer);
            if (got.count == 0) {
                break;
            }
            if (paced_) {
                // The program's bytes reach the tester no faster than the line carries them.
                receiveLineFree_ = burstStart(receiveLineFree_, std::chrono::steady_clock::now()) +
                                   kByteTime * static_cast<std::int64_t>(got.count);
                waitForLine(receiveLineFree_, true);
            }
            receiver_.push(std::span(buffer).first(got.count),
                           [this](std::span<const std::uint8_t> payload) {
                               if (!hangUpRequested_) {
                                   onRequest(payload);
                               }
                           });
        }
        tick();
    }
}

void SimulatedTester::onRequest(std::span<const std::uint8_t> payload) {
    if (payload.empty()) {
        return;
    }
    ++requestsReceived_;
    lastRequestCode_ = payload[0];
    if (hangUpOnRequest_.exchange(false)) {
        hangUpRequested_ = true;
        return;
    }
    if (silent_) {
        return;
    }
    Frames frames;
    {
        std::lock_guard lock(stateMutex_);
        frames = handle(payload);
    }
    if (const auto delay = replyDelayMs_.load(); delay > 0 && !frames.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    send(frames);
}

void SimulatedTester::tick() {
    Frames frames;
    {
        std::lock_guard lock(stateMutex_);
        model_.advanceTo(now());
        appendEvents(frames);
        for (OutFrame& frame : finishStepCapture()) {
            frames.push_back(std::move(frame));
        }
    }
    send(frames);
}

bool SimulatedTester::stepCaptureRunning() const {
    std::lock_guard lock(stateMutex_);
    return stepCapture_.has_value();
}

void SimulatedTester::updateNow() {
    Frames frames;
    {
        std::lock_guard lock(stateMutex_);
        model_.advanceTo(now());
        appendEvents(frames);
    }
    queue(std::move(frames));
}

void SimulatedTester::queue(Frames frames) {
    if (frames.empty()) {
        return;
    }
    {
        std::lock_guard lock(outboxMutex_);
        unsent_ += static_cast<std::uint32_t>(frames.size());
        for (OutFrame& frame : frames) {
            outbox_.push_back(std::move(frame));
        }
    }
    std::lock_guard lock(stateMutex_);  // master_ is only reset by the worker or after join
    if (master_ && !hungUp_) {
        master_->wake();
    }
}

void SimulatedTester::flushOutbox() {
    Frames frames;
    {
        std::lock_guard lock(outboxMutex_);
        frames.swap(outbox_);
    }
    send(frames);
    unsent_ -= static_cast<std::uint32_t>(frames.size());
}

bool SimulatedTester::waitUntilSent(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (unsent_.load() != 0) {
        if (workerEnded_.load() || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void SimulatedTester::send(const Frames& frames) {
    for (const OutFrame& frame : frames) {
        if (dropFrames_.load() > 0) {
            --dropFrames_;
            continue;
        }
        std::vector<std::uint8_t> payload = frame.payload;
        if (frame.reply && wrongCode_) {
            payload[0] ^= 0x80;  // never a notification code
        }
        FrameBuilder builder(payload[0]);
        builder.bytes(std::span<const std::uint8_t>(payload).subspan(1));
        const auto built = builder.finish();
        std::vector<std::uint8_t> bytes;
        if (frame.reply && strayBytes_) {
            bytes.assign(kStrayBytes.begin(), kStrayBytes.end());
        }
        bytes.insert(bytes.end(), built.begin(), built.end());
        if (corruptFrames_.load() > 0) {
            --corruptFrames_;
            bytes.back() = 0x0F;
        }
        writeAll(bytes);
    }
}

void SimulatedTester::writeAll(std::span<const std::uint8_t> bytes) {
    const auto started = burstStart(sendLineFree_, std::chrono::steady_clock::now());
    if (paced_) {
        sendLineFree_ = started + kByteTime * static_cast<std::int64_t>(bytes.size());
    }
    std::size_t done = 0;
    while (done < bytes.size() && !stop_ && master_) {
        std::size_t chunk = bytes.size() - done;
        if (paced_) {
            chunk = std::min(chunk, kPacedChunk);
            waitForLine(started + kByteTime * static_cast<std::int64_t>(done + chunk),
                        done + chunk == bytes.size());
        }
        const auto written = master_->writeSome(bytes.subspan(done, chunk));
        if (written.failed) {
            return;
        }
        done += written.count;
        if (written.count == 0 && (stalled_ || !master_->wait(false, true, kWriteStall).writable)) {
            // Nobody reads the other side: the bytes are lost, as on a real line, and later
            // frames do not wait again until the line drains.
            stalled_ = true;
            return;
        }
    }
    stalled_ = false;
}

// ---- Environment ----

void SimulatedTester::plugSource() {
    Frames frames;
    {
        std::lock_guard lock(stateMutex_);
        model_.advanceTo(now());
        model_.plugSource();
        appendEvents(frames);
    }
    queue(std::move(frames));
}

void SimulatedTester::unplugSource() {
    Frames frames;
    {
        std::lock_guard lock(stateMutex_);
        model_.advanceTo(now());
        model_.unplugSource();
        appendEvents(frames);
    }
    queue(std::move(frames));
}

bool SimulatedTester::setSource(std::string_view presetName) {
    const SourcePreset* preset = findSourcePreset(presetName);
    if (!preset) {
        return false;
    }
    Frames frames;
    {
        std::lock_guard lock(stateMutex_);
        model_.advanceTo(now());
        model_.setPreset(*preset);
        appendEvents(frames);
    }
    queue(std::move(frames));
    return true;
}

void SimulatedTester::setSourceCurrentCap(std::uint16_t ma) {
    Frames frames;
    {
        std::lock_guard lock(stateMutex_);
        model_.advanceTo(now());
        model_.setSourceCurrentCap(ma);
        appendEvents(frames);
    }
    queue(std::move(frames));
}

PortSnapshot SimulatedTester::port() const {
    std::lock_guard lock(stateMutex_);
    return model_.snapshot();
}

TesterSettings SimulatedTester::settings() const {
    std::lock_guard lock(stateMutex_);
    return settings_.values();
}

std::vector<std::vector<std::uint8_t>> SimulatedTester::settingRequests() const {
    std::lock_guard lock(stateMutex_);
    return settingRequests_;
}

void SimulatedTester::clearSettingRequests() {
    std::lock_guard lock(stateMutex_);
    settingRequests_.clear();
}

std::vector<std::vector<std::uint8_t>> SimulatedTester::messageRequests() const {
    std::lock_guard lock(stateMutex_);
    return messageRequests_;
}

void SimulatedTester::recordSettingRequest(std::span<const std::uint8_t> payload) {
    keepRequest(settingRequests_, payload);
}

std::vector<std::vector<std::uint8_t>> SimulatedTester::calibrationRequests() const {
    std::lock_guard lock(stateMutex_);
    return calibrationRequests_;
}

void SimulatedTester::clearCalibrationRequests() {
    std::lock_guard lock(stateMutex_);
    calibrationRequests_.clear();
}

void SimulatedTester::recordCalibrationRequest(std::span<const std::uint8_t> payload) {
    keepRequest(calibrationRequests_, payload);
}

CalibrationRecord SimulatedTester::calibration(std::uint8_t channel) const {
    std::lock_guard lock(stateMutex_);
    return calibration_.valid(channel) ? calibration_.record(channel) : CalibrationRecord{};
}

bool SimulatedTester::tracing() const {
    std::lock_guard lock(stateMutex_);
    return tracing_;
}

}  // namespace wattline::sim
