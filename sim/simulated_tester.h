// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/posix_serial_port.h"
#include "platform/pseudo_terminal.h"
#include "platform/tester_ports.h"
#include "sim/pd_trace.h"
#include "sim/port_model.h"
#include "sim/tester_memory.h"
#include "tester/frame_receiver.h"

namespace wattline::sim {

struct SimulatedTesterOptions {
    std::string serial = "KTPD0001";
    std::uint8_t modelCode = 20;  //!< 10 for a KT410; 20..29 for a KT450 as it reports itself
    std::uint8_t firmwareVersion = 46;
    std::uint8_t hardwareSubRevision = 1;
    std::string source = "pd65w";  //!< a name of sourcePresets()
    bool attached = true;          //!< a charger is plugged in from the start
    bool pacedBaud = false;        //!< send at the real 115200 baud (10 bits per byte)
    std::uint16_t noiseMv = 8;     //!< VBUS noise amplitude; 0 for exact readings
    std::uint32_t seed = 1;        //!< noise sequence
    // Where the tester's time comes from; empty for the steady clock. A ManualClock makes the
    // load ramps, heating and protection trips step-able.
    std::function<SimClock::time_point()> clock;
};

// A clock that moves only when told to (thread-safe). It must outlive the testers using it.
class ManualClock {
public:
    SimClock::time_point now() const;
    void advance(SimClock::duration step);
    std::function<SimClock::time_point()> function();

private:
    std::atomic<SimClock::rep> ticks_{0};
};

// A KT410/KT450 tester in software, on the master side of a pseudo-terminal: a program opens
// slavePath() as it would open the tester's tty. A worker thread answers every request of the
// tester protocol, sends port notifications and PD trace records unasked, and plays a charger
// (a source preset) with an internal load. Fault switches make it misbehave on purpose.
//
// Threads: every method may be called from any thread. The worker alone reads and writes the
// pty; stateMutex_ guards the tester state (model, memories, trace); outboxMutex_ guards frames
// queued by callers for the worker to send.
class SimulatedTester {
public:
    using Options = SimulatedTesterOptions;

    // Creates the pseudo-terminal and starts the worker; null with a reason on failure (an
    // unknown source preset, a pty that cannot be created).
    static std::unique_ptr<SimulatedTester> start(Options options, std::string& error);
    ~SimulatedTester();
    SimulatedTester(const SimulatedTester&) = delete;
    SimulatedTester& operator=(const SimulatedTester&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    const Options& options() const { return options_; }

    // Announces the tester in dir (platform::announceDirectory() for the usual place) under its
    // serial number until withdrawn or destroyed.
    bool announce(const std::filesystem::path& dir, std::string& error);
    void withdraw();
    std::filesystem::path announcementFile() const;

    // Stops the worker and closes the pty master; the program sees its device go away.
    void stop();

    // The charger and the cable. Notifications follow as the tester would send them.
    void plugSource();
    void unplugSource();
    // Another charger (capability change when one is plugged in); false for an unknown name.
    bool setSource(std::string_view presetName);
    // The charger lowers every offer to ma (0 lifts the cap): a capability change.
    void setSourceCurrentCap(std::uint16_t ma);

    // Inspection.
    PortSnapshot port() const;
    TesterSettings settings() const;
    CalibrationRecord calibration(std::uint8_t channel) const;
    bool tracing() const;
    std::uint32_t requestsReceived() const { return requestsReceived_.load(); }
    std::uint8_t lastRequestCode() const { return lastRequestCode_.load(); }
    // The ReadSetting and WriteSetting requests received (code and data), oldest first; the
    // most recent 4096 are kept.
    std::vector<std::vector<std::uint8_t>> settingRequests() const;
    void clearSettingRequests();
    // The same for ReadCalibration, WriteCalibration and ResetCalibration.
    std::vector<std::vector<std::uint8_t>> calibrationRequests() const;
    void clearCalibrationRequests();
    // The SendPdMessage and SendRawMessage requests received (code and data, with any padding),
    // oldest first; the most recent 256 are kept.
    std::vector<std::vector<std::uint8_t>> messageRequests() const;
    // Brings the model up to the clock now (the worker also does this every few milliseconds).
    void updateNow();
    // Waits until the worker has written (or dropped) every frame that the methods above queued,
    // such as the notifications of plugSource(). False when the limit passed first.
    bool waitUntilSent(std::chrono::milliseconds limit) const;

    // Fault switches (take effect from the next request or frame).
    void setSilent(bool on) { silent_ = on; }
    void setWrongReplyCode(bool on) { wrongCode_ = on; }
    void setReplyDelay(std::chrono::milliseconds delay) { replyDelayMs_ = delay.count(); }
    // Noise bytes (never a start byte) before every reply.
    void setStrayBytes(bool on) { strayBytes_ = on; }
    // The next count frames end with a wrong end byte; the program must drop them.
    void corruptNextEndBytes(unsigned count) { corruptFrames_ = count; }
    // The next count frames are not sent at all.
    void dropNextFrames(unsigned count) { dropFrames_ = count; }
    // On the next request the tester goes away without answering (the pty master closes).
    void hangUpOnNextRequest() { hangUpOnRequest_ = true; }
    void hangUp();
    bool hungUp() const { return hungUp_.load(); }
    void setPacedBaud(bool on) { paced_ = on; }
    // How long a step response capture takes from its request to its replies (8 ms, about the
    // 7.5 ms of samples); longer to unplug the source or hang up while it runs.
    void setStepCaptureTime(std::chrono::milliseconds time) { stepCaptureMs_ = time.count(); }
    // A step response capture has been asked for and its replies are not sent yet.
    bool stepCaptureRunning() const;

private:
    struct OutFrame {
        std::vector<std::uint8_t> payload;  //!< code and data
        bool reply = false;
    };
    using Frames = std::vector<OutFrame>;

    SimulatedTester(Options options, const SourcePreset& preset,
                    std::unique_ptr<platform::PseudoTerminal> pty);

    void run();
    void onRequest(std::span<const std::uint8_t> payload);
    void tick();
    void queue(Frames frames);
    void flushOutbox();
    void send(const Frames& frames);
    void writeAll(std::span<const std::uint8_t> bytes);
    void closeMaster();
    SimClock::time_point now() const;

    // Tester logic; the caller holds stateMutex_.
    Frames handle(std::span<const std::uint8_t> payload);
    void recordSettingRequest(std::span<const std::uint8_t> payload);
    void recordCalibrationRequest(std::span<const std::uint8_t> payload);
    void recordMessageRequest(std::span<const std::uint8_t> payload);
    void appendEvents(Frames& out);
    void appendTrace(Frames& out, const std::vector<TraceRecord>& records) const;
    PdPartnerView partnerView() const;
    Frames portStatus() const;
    Frames sourceProfiles() const;
    Frames measurements();
    void startStepCapture(std::uint16_t startMa, std::uint16_t endMa);
    // The replies of a capture whose time is up; none while it runs.
    Frames finishStepCapture();
    Frames sendPdMessage(std::span<const std::uint8_t> data);
    Frames sendRawMessage(std::span<const std::uint8_t> data);
    // The source accepted a Request (its request data object): the tester's contract follows.
    void takeContract(std::span<const std::uint8_t> requestObject, Frames& out);
    Frames readCalibration(std::uint8_t channel) const;
    void writeCalibration(std::span<const std::uint8_t> data);

    const Options options_;
    std::unique_ptr<platform::PseudoTerminal> pty_;
    std::string slavePath_;
    std::unique_ptr<platform::PosixSerialPort> master_;  //!< worker only after start
    FrameReceiver receiver_;                             //!< worker only
    bool stalled_ = false;  //!< worker only: the last write found the line full
    // Worker only, when paced: when each direction of the line has carried its last byte.
    std::chrono::steady_clock::time_point receiveLineFree_{};
    std::chrono::steady_clock::time_point sendLineFree_{};

    mutable std::mutex stateMutex_;  //!< Guards the tester state below.
    SettingsMemory settings_;
    CalibrationMemory calibration_;
    std::vector<std::vector<std::uint8_t>> settingRequests_;
    std::vector<std::vector<std::uint8_t>> calibrationRequests_;
    std::vector<std::vector<std::uint8_t>> messageRequests_;
    PortModel model_;
    PdTrace trace_;
    bool tracing_ = false;
    std::minstd_rand stepNoise_;
    // The capture under way: the source's levels before and after the step and its answer to
    // it (as they were when the capture started), its start, and the first sample taken after
    // the source went away (all 75 when it stayed).
    struct StepCapture {
        std::uint16_t endMa = 0;
        double beforeMv = 0.0;
        double afterMv = 0.0;
        double undershootMv = 0.0;
        double recoveryMs = 1.0;
        std::chrono::steady_clock::time_point started;
        std::size_t sourceLostAt = kStepResponseSamples;
    };
    std::optional<StepCapture> stepCapture_;

    std::mutex outboxMutex_;  //!< Guards outbox_.
    Frames outbox_;
    std::atomic<std::uint32_t> unsent_{0};  //!< queued frames not yet through send()

    mutable std::mutex announceMutex_;  //!< Guards announcement_.
    std::unique_ptr<platform::TesterAnnouncement> announcement_;

    std::atomic<bool> stop_{false};
    std::atomic<bool> hungUp_{false};
    std::atomic<bool> workerEnded_{false};
    std::atomic<std::uint32_t> requestsReceived_{0};
    std::atomic<std::uint8_t> lastRequestCode_{0};
    std::atomic<bool> silent_{false};
    std::atomic<bool> wrongCode_{false};
    std::atomic<std::int64_t> replyDelayMs_{0};
    std::atomic<std::int64_t> stepCaptureMs_{8};
    std::atomic<bool> strayBytes_{false};
    std::atomic<unsigned> corruptFrames_{0};
    std::atomic<unsigned> dropFrames_{0};
    std::atomic<bool> hangUpOnRequest_{false};
    std::atomic<bool> hangUpRequested_{false};
    std::atomic<bool> paced_{false};
    std::thread worker_;
};

}  // namespace wattline::sim
