// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/event.h"
#include "tester/frame_receiver.h"
#include "tester/serial_link.h"
#include "tester/serial_port.h"
#include "tester/tester_types.h"

namespace wattline {

// Command codes of the tester protocol.
namespace command {
inline constexpr std::uint8_t kIdentify = 0x01;
inline constexpr std::uint8_t kGetPortStatus = 0x0A;
inline constexpr std::uint8_t kGetSourceProfiles = 0x0B;
inline constexpr std::uint8_t kGetMeasurements = 0x0C;
inline constexpr std::uint8_t kSelectProfile = 0x0D;
inline constexpr std::uint8_t kSetLoad = 0x10;
inline constexpr std::uint8_t kSetLoadRamped = 0x11;
inline constexpr std::uint8_t kStepResponse = 0x13;
inline constexpr std::uint8_t kSetUsbCConnection = 0x14;
inline constexpr std::uint8_t kSendPdMessage = 0x15;
inline constexpr std::uint8_t kSendRawMessage = 0x16;
inline constexpr std::uint8_t kGetHardwareSubRevision = 0xD1;
inline constexpr std::uint8_t kWriteSetting = 0xE0;
inline constexpr std::uint8_t kReadSetting = 0xE1;
inline constexpr std::uint8_t kWriteCalibration = 0xE3;
inline constexpr std::uint8_t kReadCalibration = 0xE4;
inline constexpr std::uint8_t kResetCalibration = 0xE5;
inline constexpr std::uint8_t kSetTraceMode = 0xE7;
}  // namespace command

// Codes of frames that the tester sends on its own.
namespace notification {
inline constexpr std::uint8_t kPortAttached = 0x20;
inline constexpr std::uint8_t kPortDetached = 0x21;
inline constexpr std::uint8_t kNewProfile = 0x22;
inline constexpr std::uint8_t kCapabilityChanged = 0x23;
inline constexpr std::uint8_t kTraceRecord = 0x24;
inline constexpr std::uint8_t kTraceRecordAlt = 0x25;
}  // namespace notification

// The waits of the tester protocol. The instrument's values are the defaults; only tools that
// play the tester themselves (fuzzers) shorten them.
struct TesterTimeouts {
    std::chrono::milliseconds reply{500};
    std::chrono::milliseconds tracingReply{3000};
    std::chrono::milliseconds stepWrite{4000};
    std::chrono::milliseconds stepReply{6000};
    std::chrono::milliseconds settingsPause{100};  //!< after each of the first four writes
    std::chrono::milliseconds connectQuiet{50};    //!< silence that ends the drain at connect
    std::chrono::milliseconds connectDrainLimit{500};
};

// The program's one object for the tester: owns the serial link of the tester in use, runs the
// request/reply protocol over it, and keeps the tester's identity and a mirror of its settings.
//
// Threads: commands may be called from any thread; the connection lock serialises them (one
// request and its reply at a time). The receive side runs on the link worker and reaches the
// requester only through the write-done and reply events. connect() and disconnect() are called
// by one thread at a time (the caller's tester-selection lock).
class TesterConnection {
public:
    // Port notification codes 1..4: attached, detached, new profile, capability changed.
    using StatusCallback = std::function<void(int code)>;
    using TraceSink = std::function<void(const TraceRecord& record)>;

    static constexpr std::chrono::milliseconds kReplyTimeout{500};
    static constexpr std::chrono::milliseconds kTracingReplyTimeout{3000};

    using Timeouts = TesterTimeouts;

    explicit TesterConnection(PortOpener& opener, SerialLink::Options linkOptions = {},
                              Timeouts timeouts = {});
    TesterConnection(const TesterConnection&) = delete;
    TesterConnection& operator=(const TesterConnection&) = delete;
    ~TesterConnection();

    // Opens the tester, identifies it and reads its settings. On failure the link is stopped and
    // lastError() says why.
    bool connect(const std::string& serialNumber, StatusCallback statusCallback);
    void disconnect();
    std::string lastError() const;

    // True once the link of a connected tester has ended by itself: the device went away (USB
    // unplugged, the simulator's pty closed). Cleared by the next connect. Commands then fail,
    // each after its write time-out.
    bool linkLost() const { return linkLost_.load(); }
    // The device has gone (its USB bridge or announcement left the system) before its link
    // noticed: from now on linkLost() holds and commands fail, as when the link ends.
    void markLinkLost();

    // Identity (written only by connect).
    std::uint8_t modelCode() const { return modelCode_.load(); }
    std::uint8_t hardwareCode() const { return hardwareCode_.load(); }
    std::uint8_t hardwareSubRevision() const { return hardwareSubRevision_.load(); }
    std::uint8_t firmwareVersion() const { return firmwareVersion_.load(); }

    // Settings mirror.
    TesterSettings settings() const;
    void setSettings(const TesterSettings& settings);
    bool readAllSettings();
    bool writeAllSettings();

    // Commands. True when the reply arrived in time with the expected code (and a good status
    // where the command has one); out-values are written on success only unless noted.
    bool identify(std::uint8_t& modelCode, std::uint8_t& firmwareVersion);
    bool getHardwareSubRevision(std::uint8_t& subRevision);
    bool getPortStatus(PortStatusReply& status);
    // Fills all 14 slots the tester sent; the PD-AVS rewrite runs even when the second frame
    // is missing (the result is then false).
    bool getSourceProfiles(SourceProfiles& profiles);
    bool getMeasurements(Measurements& measurements);
    bool selectProfile(std::uint8_t profileIndex, std::uint16_t voltageMv);
    bool setLoad(std::uint16_t loadMa);
    bool setLoadRamped(std::uint16_t loadMa, std::uint16_t rampStep);
    // Samples that arrived stay in the buffer even when the result is false.
    bool stepResponse(std::uint16_t startMa, std::uint16_t endMa,
                      std::span<std::uint16_t, kStepResponseSamples> samples,
                      std::uint8_t* status = nullptr);
    bool setUsbCConnection(std::uint8_t connect);
    bool sendPdMessage(std::uint16_t messageCode, std::span<const std::uint8_t> data);
    bool sendRawMessage(std::span<const std::uint8_t> data);
    bool writeSetting(std::uint8_t index, std::span<const std::uint8_t> value);
    // value receives the reply's data bytes (up to 4).
    bool readSetting(std::uint8_t index, std::array<std::uint8_t, 4>& value);
    bool writeCalibration(std::uint8_t channel, int year, std::uint8_t month, std::int16_t r1,
                          std::int16_t t1, std::int16_t r2, std::int16_t t2);
    bool readCalibration(std::uint8_t channel, CalibrationRecord& record);
    bool resetCalibration(std::uint8_t channel);
    // On: stores the sink and lengthens the reply time-out; off: drops the sink and restores the
    // time-out whatever the outcome.
    bool setTraceMode(bool on, TraceSink sink = {});

    std::chrono::milliseconds replyTimeout() const {
        return std::chrono::milliseconds(replyTimeoutMs_.load());
    }
    std::uint32_t framesReceived() const { return framesReceived_.load(); }

private:
    // The last reply the receive side handed over: code and up to 63 data bytes.
    struct Reply {
        std::array<std::uint8_t, 64> payload{};
        std::size_t length = 0;
        std::uint8_t code() const { return payload[0]; }
        std::span<const std::uint8_t> data() const {
            return std::span<const std::uint8_t>(payload).subspan(1);
        }
    };

    // Caller holds connectionMutex_.
    bool sendLocked(std::span<const std::uint8_t> frame, std::chrono::milliseconds writeWait);
    enum class ReplyOutcome { Ok, TimedOut, WrongCode };
    ReplyOutcome awaitReplyLocked(std::uint8_t expectedCode, std::chrono::milliseconds wait,
                                  Reply& reply);
    bool exchangeLocked(std::span<const std::uint8_t> frame, std::uint8_t expectedCode,
                        Reply* reply = nullptr);
    bool exchange(std::span<const std::uint8_t> frame, std::uint8_t expectedCode,
                  Reply* reply = nullptr);
    bool readSettingLocked(std::uint8_t index, std::array<std::uint8_t, 4>& value);
    bool writeSettingLocked(std::uint8_t index, std::span<const std::uint8_t> value);
    bool readAllSettingsLocked(TesterSettings& mirror);
    void stopLink();
    void discardReplies();

    // Link worker side.
    void onLinkEvent(SerialLink& link, SerialLink::Code code);
    void dispatch(std::span<const std::uint8_t> payload);

    PortOpener& opener_;
    const SerialLink::Options linkOptions_;
    const Timeouts timeouts_;

    std::mutex connectionMutex_;  //!< Serialises exchanges and guards link_.
    std::unique_ptr<SerialLink> link_;
    // Links stopped while their worker was stuck in a callback (see stopLink); only touched by
    // the thread that connects and disconnects, and by the destructor.
    std::vector<std::unique_ptr<SerialLink>> abandonedLinks_;
    Event writeDone_{Event::Mode::AutoReset};
    std::atomic<bool> writeFailed_{false};
    std::atomic<bool> linkLost_{false};
    std::atomic<bool> stoppingLink_{false};
    std::atomic<std::uint32_t> replyTimeoutMs_;

    // Replies handed over by the link worker, oldest first. Multi-frame replies (profiles, step
    // response) can arrive back to back, faster than the requester takes them; a queue keeps
    // each one. The queue is emptied before every request, and a reply with another code than
    // the one awaited is dropped, so that a late reply never answers a later request.
    static constexpr std::size_t kMaxQueuedReplies = 8;
    mutable std::mutex replyMutex_;  //!< Guards replies_.
    std::condition_variable replyArrived_;
    std::deque<Reply> replies_;

    mutable std::mutex callbackMutex_;  //!< Guards statusCallback_ and traceSink_.
    StatusCallback statusCallback_;
    TraceSink traceSink_;

    FrameReceiver receiver_;  //!< Link worker only; persists across links.
    std::atomic<std::uint32_t> framesReceived_{0};

    std::atomic<std::uint8_t> modelCode_{0};
    std::atomic<std::uint8_t> hardwareCode_{0};
    std::atomic<std::uint8_t> hardwareSubRevision_{0};
    std::atomic<std::uint8_t> firmwareVersion_{0};

    mutable std::mutex settingsMutex_;  //!< Guards settings_.
    TesterSettings settings_;

    mutable std::mutex errorMutex_;
    std::string lastError_;
};

}  // namespace wattline
