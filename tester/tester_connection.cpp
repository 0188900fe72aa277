// SPDX-License-Identifier: GPL-3.0-or-later
#include "tester/tester_connection.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "tester/frame.h"

namespace wattline {

TesterConnection::TesterConnection(PortOpener& opener, SerialLink::Options linkOptions,
                                   Timeouts timeouts)
    : opener_(opener),
      linkOptions_(linkOptions),
      timeouts_(timeouts),
      replyTimeoutMs_(static_cast<std::uint32_t>(timeouts.reply.count())) {}

namespace {

// Links whose worker was stuck in a callback when they were stopped. They are never freed: the
// worker may still be running on one, and waking, it must find it there.
void keepForever(std::unique_ptr<SerialLink> link) {
    static std::mutex keptMutex;
    static auto* kept = new std::vector<std::unique_ptr<SerialLink>>();
    std::lock_guard lock(keptMutex);
    kept->push_back(std::move(link));
}

}  // namespace

TesterConnection::~TesterConnection() {
    stopLink();
    // An abandoned worker calls back into this object until it leaves its callback; give it the
    // stop bound once more before this object goes.
    for (auto& link : abandonedLinks_) {
        link->waitEnded(linkOptions_.stopWait);
        keepForever(std::move(link));
    }
}

std::string TesterConnection::lastError() const {
    std::lock_guard lock(errorMutex_);
    return lastError_;
}

TesterSettings TesterConnection::settings() const {
    std::lock_guard lock(settingsMutex_);
    return settings_;
}

void TesterConnection::setSettings(const TesterSettings& settings) {
    std::lock_guard lock(settingsMutex_);
    settings_ = settings;
}

namespace {

// A program that gave up on the tester may have left a reply on its way (an Identify that came
// too late, say): whatever the port delivers until it has been quiet for a moment is not ours.
void drainPort(SerialPort& port, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::array<std::uint8_t, 256> scratch{};
    auto quietUntil = std::chrono::steady_clock::now() + quiet;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= quietUntil || now >= end) {
            return;
        }
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::min(quietUntil, end) - now);
        const auto ready = port.wait(true, false, wait + std::chrono::milliseconds(1));
        if (ready.failed) {
            return;
        }
        if (ready.readable) {
            const auto transfer = port.readSome(scratch);
            if (transfer.failed) {
                return;
            }
            if (transfer.count > 0) {
                quietUntil = std::chrono::steady_clock::now() + quiet;
            }
        }
    }
}

}  // namespace

void TesterConnection::stopLink() {
    std::unique_ptr<SerialLink> old;
    {
        std::lock_guard lock(connectionMutex_);
        old = std::move(link_);
    }
    if (old) {
        stoppingLink_ = true;
        if (!old->stop()) {
            // The worker is stuck in a callback. Waiting for it could hang disconnect and exit
            // for good; the link is left to it instead (kept, never freed, as its worker may
            // still run on it) and delivers nothing more.
            old->abandon();
            abandonedLinks_.push_back(std::move(old));
        }
        // Otherwise destroying the link joins its ended worker, so that no two workers ever
        // share the receive parser.
        old.reset();
        stoppingLink_ = false;
    }
}

void TesterConnection::discardReplies() {
    std::lock_guard lock(replyMutex_);
    replies_.clear();
}

void TesterConnection::markLinkLost() {
    {
        std::lock_guard lock(replyMutex_);
        linkLost_ = true;
    }
    replyArrived_.notify_all();
}

void TesterConnection::disconnect() {
    stopLink();
}

bool TesterConnection::connect(const std::string& serialNumber, StatusCallback statusCallback) {
    const auto fail = [this](std::string reason) {
        std::lock_guard lock(errorMutex_);
        lastError_ = std::move(reason);
        return false;
    };
    stopLink();
    {
        std::lock_guard lock(callbackMutex_);
        statusCallback_ = std::move(statusCallback);
    }
    std::string error;
    std::unique_ptr<SerialPort> port;
    if (serialNumber.empty()) {
        error = "no serial number given";
    } else {
        port = opener_.open(serialNumber, error);
    }
    if (!port) {
        return fail(error.empty() ? "cannot open " + serialNumber : error);
    }
    drainPort(*port, timeouts_.connectQuiet, timeouts_.connectDrainLimit);
    auto link = std::make_unique<SerialLink>(linkOptions_);
    link->setCallback([this](SerialLink& l, SerialLink::Code code) { onLinkEvent(l, code); });
    const std::string where = port->description();
    discardReplies();
    linkLost_ = false;
    if (!link->open(std::move(port))) {
        return fail("cannot start the link to " + where);
    }
    {
        std::lock_guard lock(connectionMutex_);
        link_ = std::move(link);
    }

    // Identify: a tester that does not answer is taken for a KT410 with firmware 0.
    {
        std::unique_lock lock(connectionMutex_);
        const std::array<std::uint8_t, 5> frame{0x02, 0x01, command::kIdentify, 0x01, 0x03};
        Reply reply;
        auto outcome = ReplyOutcome::TimedOut;
        // One frame lost on the line must not cost the connection: a request without a reply
        // is asked once more.
        for (int attempt = 0; attempt < 2 && outcome == ReplyOutcome::TimedOut; ++attempt) {
            if (!sendLocked(frame, replyTimeout())) {
                lock.unlock();
                stopLink();
                return fail("the tester on " + where + " did not take the Identify request");
            }
            outcome = awaitReplyLocked(command::kIdentify, replyTimeout(), reply);
        }
        if (outcome != ReplyOutcome::Ok) {
            if (outcome == ReplyOutcome::TimedOut) {
                modelCode_ = kModelKT410;
                firmwareVersion_ = 0;
            }
            lock.unlock();
            stopLink();
            return fail(outcome == ReplyOutcome::TimedOut
                            ? "no tester answers on " + where
                            : "the device on " + where + " gave a wrong answer to Identify");
        }
        modelCode_ = reply.data()[0];
        firmwareVersion_ = reply.data()[1];
    }
    std::uint8_t model = modelCode_.load();
    hardwareCode_ = model;
    const bool isKT450Family = model >= kFirstKT450Code && model <= kLastKT450Code;
    if (isKT450Family && firmwareVersion_.load() >= kFirmwareWithSubRevision) {
        std::unique_lock lock(connectionMutex_);
        FrameBuilder builder(command::kGetHardwareSubRevision);
        Reply reply;
        ReplyOutcome outcome = ReplyOutcome::TimedOut;
        if (sendLocked(builder.finish(), replyTimeout())) {
            outcome = awaitReplyLocked(command::kGetHardwareSubRevision, replyTimeout(), reply);
        }
        if (outcome == ReplyOutcome::Ok) {
            hardwareSubRevision_ = reply.data()[0];
        } else if (outcome == ReplyOutcome::TimedOut) {
            hardwareSubRevision_ = 0;
        }
        hardwareCode_ = static_cast<std::uint8_t>(hardwareSubRevision_.load() + model);
    }
    if (isKT450Family) {
        modelCode_ = kModelKT450;
    }
    readAllSettings();
    {
        std::lock_guard lock(errorMutex_);
        lastError_.clear();
    }
    return true;
}

bool TesterConnection::sendLocked(std::span<const std::uint8_t> frame,
                                  std::chrono::milliseconds writeWait) {
    if (frame.empty()) {
        return false;
    }
    // Whatever came before this request cannot be its reply.
    discardReplies();
    writeDone_.reset();
    writeFailed_ = false;
    if (!link_ || linkLost_.load() || !link_->write(frame)) {
        // A write the link refuses (another still pending, or the tester gone) is noticed as a
        // write-done time-out, as on the instrument: failing at once would let a polling loop
        // spin on a tester that is not there.
        std::this_thread::sleep_for(writeWait);
        return false;
    }
    if (!writeDone_.wait(writeWait)) {
        return false;
    }
    return !writeFailed_.exchange(false);
}

TesterConnection::ReplyOutcome TesterConnection::awaitReplyLocked(std::uint8_t expectedCode,
                                                                  std::chrono::milliseconds wait,
                                                                  Reply& reply) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool wrongCodeSeen = false;
    std::unique_lock lock(replyMutex_);
    for (;;) {
        // A link that ended brings no reply: the wait ends at once instead of at its time-out
        // (a step response capture would otherwise hold the connection lock for seconds).
        const bool woken = replyArrived_.wait_until(
            lock, deadline, [this] { return !replies_.empty() || linkLost_.load(); });
        if (!woken || replies_.empty()) {
            return wrongCodeSeen ? ReplyOutcome::WrongCode : ReplyOutcome::TimedOut;
        }
        reply = replies_.front();
        replies_.pop_front();
        if (reply.code() == expectedCode) {
            return ReplyOutcome::Ok;
        }
        // Not the reply to this request (a late answer to an earlier one, or a wrong code):
        // consumed, and the wait goes on for the real one until the time-out.
        wrongCodeSeen = true;
    }
}

bool TesterConnection::exchangeLocked(std::span<const std::uint8_t> frame,
                                      std::uint8_t expectedCode, Reply* reply) {
    const auto timeout = replyTimeout();
    if (!sendLocked(frame, timeout)) {
        return false;
    }
    Reply scratch;
    return awaitReplyLocked(expectedCode, timeout, reply ? *reply : scratch) == ReplyOutcome::Ok;
}

bool TesterConnection::exchange(std::span<const std::uint8_t> frame, std::uint8_t expectedCode,
                                Reply* reply) {
    std::lock_guard lock(connectionMutex_);
    return exchangeLocked(frame, expectedCode, reply);
}

// ---- Receive side (link worker) ----

void TesterConnection::onLinkEvent(SerialLink& link, SerialLink::Code code) {
    switch (code) {
        case SerialLink::Code::Started:
            // A frame cut off on an earlier link (an unplug mid-frame) must not swallow the first
            // bytes of this one.
            receiver_.reset();
            link.setReadSize(1);
            link.requestRead();
            break;
        case SerialLink::Code::WriteCompleted:
            writeDone_.set();
            break;
        case SerialLink::Code::WriteFailed:
            writeFailed_ = true;
            writeDone_.set();
            break;
        case SerialLink::Code::ReadCompleted:
            if (link.bytesRead() == 0) {
                receiver_.pushEmptyRead();
            } else {
                receiver_.push(link.readData(), [this](std::span<const std::uint8_t> payload) {
                    dispatch(payload);
                });
                framesReceived_ = receiver_.framesReceived();
            }
            link.setReadSize(receiver_.bytesExpected());
            link.requestRead();
            break;
        case SerialLink::Code::Ended:
            if (!stoppingLink_.load()) {
                {
                    std::lock_guard lock(replyMutex_);
                    linkLost_ = true;
                }
                replyArrived_.notify_all();
            }
            break;
    }
}

void TesterConnection::dispatch(std::span<const std::uint8_t> payload) {
    if (payload.empty()) {
        return;
    }
    const std::uint8_t code = payload[0];
    if (code >= notification::kPortAttached && code <= notification::kCapabilityChanged) {
        std::lock_guard lock(callbackMutex_);
        if (statusCallback_) {
            statusCallback_(code - notification::kPortAttached + 1);
        }
        return;
    }
    if (code == notification::kTraceRecord || code == notification::kTraceRecordAlt) {
        std::lock_guard lock(callbackMutex_);
        if (traceSink_) {
            // A short frame leaves the rest of the record zero rather than stale.
            TraceRecord record{};
            const auto body = payload.subspan(1);
            std::copy_n(body.begin(), std::min(body.size(), record.size()), record.begin());
            traceSink_(record);
        }
        return;
    }
    Reply reply;
    reply.length = std::min(payload.size(), reply.payload.size());
    std::copy_n(payload.begin(), reply.length, reply.payload.begin());
    {
        std::lock_guard lock(replyMutex_);
        if (replies_.size() == kMaxQueuedReplies) {
            replies_.pop_front();
        }
        replies_.push_back(reply);
    }
    replyArrived_.notify_one();
}

// ---- Settings ----

namespace {

// Settings whose wire value is one byte read back as a 0/1 flag.
bool isFlagSetting(std::uint8_t index) {
    return index == 0 || index == 3 || (index >= 22 && index <= 26);
}

}  // namespace

bool TesterConnection::readSetting(std::uint8_t index, std::array<std::uint8_t, 4>& value) {
    std::lock_guard lock(connectionMutex_);
    return readSettingLocked(index, value);
}

bool TesterConnection::readSettingLocked(std::uint8_t index, std::array<std::uint8_t, 4>& value) {
    FrameBuilder builder(command::kReadSetting);
    builder.u8(index);
    Reply reply;
    if (!exchangeLocked(builder.finish(), command::kReadSetting, &reply)) {
        return false;
    }
    if (index >= 6 && reply.length < 2) {
        return false;
    }
    std::copy_n(reply.data().begin(), value.size(), value.begin());
    return true;
}

bool TesterConnection::writeSetting(std::uint8_t index, std::span<const std::uint8_t> value) {
    std::lock_guard lock(connectionMutex_);
    return writeSettingLocked(index, value);
}

bool TesterConnection::writeSettingLocked(std::uint8_t index, std::span<const std::uint8_t> value) {
    FrameBuilder builder(command::kWriteSetting);
    builder.u8(index).bytes(value);
    return exchangeLocked(builder.finish(), command::kWriteSetting);
}

bool TesterConnection::readAllSettings() {
    std::unique_lock lock(connectionMutex_);
    TesterSettings mirror = settings();
    const bool complete = readAllSettingsLocked(mirror);
    setSettings(mirror);
    return complete;
}

bool TesterConnection::readAllSettingsLocked(TesterSettings& mirror) {
    const std::uint8_t firmware = firmwareVersion_.load();
    std::array<std::uint8_t, 4> v{};
    const auto read = [&](std::uint8_t index) {
        if (!readSettingLocked(index, v)) {
            return false;
        }
        if (isFlagSetting(index)) {
            v[0] = v[0] != 0 ? 1 : 0;
        }
        return true;
    };
    const auto u16 = [&](std::size_t offset) { return readU16(v, offset); };

    if (!read(0))
        return false;
    mirror.loopbackEnabled = v[0];
    if (!read(2))
        return false;
    mirror.standardPortLimit = u16(0);
    if (!read(3))
        return false;
    mirror.estimateUpstreamVbus = v[0];
    if (!read(4))
        return false;
    mirror.cableResistance = u16(0);
    if (firmware < 38)
        return false;
    if (!read(5))
        return false;
    mirror.profileTypeCode = v[0];
    if (!read(6))
        return false;
    mirror.defaultVoltage = u16(0);
    if (!read(7))
        return false;
    mirror.defaultLoad = u16(0);
    if (!read(8))
        return false;
    mirror.operatingCurrent = u16(0);
    if (firmware < 41)
        return false;
    if (!read(9))
        return false;
    mirror.sinkCap2Voltage = u16(0);
    mirror.sinkCap2Current = u16(2);
    for (std::uint8_t i = 0; i < mirror.modeLimits.size(); ++i) {
        if (!read(static_cast<std::uint8_t>(10 + i)))
            return false;
        mirror.modeLimits[i] = u16(0);
    }
    if (firmware < 42)
        return false;
    std::uint8_t* const flags[] = {&mirror.holdLoad, &mirror.ppsEnabled,
                                   &mirror.automaticManagement, &mirror.whenVoltageNotSupported,
                                   &mirror.whenLoadNotSupported};
    for (std::uint8_t i = 0; i < 5; ++i) {
        if (!read(static_cast<std::uint8_t>(22 + i)))
            return false;
        *flags[i] = v[0];
    }
    return true;
}

bool TesterConnection::writeAllSettings() {
    std::lock_guard lock(connectionMutex_);
    const TesterSettings s = settings();
    const auto le16 = [](std::uint16_t value) {
        return std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(value & 0xFF),
                                           static_cast<std::uint8_t>(value >> 8)};
    };
    const auto pause = timeouts_.settingsPause;
    bool ok = true;
    // The first four writes are followed by a pause each, taken even after a failure: the tester
    // needs the time to apply them.
    const auto writeThenPause = [&](std::uint8_t index, std::span<const std::uint8_t> value) {
        ok = ok && writeSettingLocked(index, value);
        std::this_thread::sleep_for(pause);
    };
    const auto write = [&](std::uint8_t index, std::span<const std::uint8_t> value) {
        ok = ok && writeSettingLocked(index, value);
    };
    const std::array<std::uint8_t, 1> loopback{s.loopbackEnabled};
    writeThenPause(0, loopback);
    const auto limit = le16(s.currentLimit);
    const std::array<std::uint8_t, 3> forcedMode{2, limit[0], limit[1]};
    const std::array<std::uint8_t, 1> plainMode{static_cast<std::uint8_t>(s.currentLimitMode)};
    if (s.currentLimitMode == 2) {
        writeThenPause(1, forcedMode);
    } else {
        writeThenPause(1, plainMode);
    }
    writeThenPause(2, le16(s.standardPortLimit));
    const std::array<std::uint8_t, 1> estimate{s.estimateUpstreamVbus};
    writeThenPause(3, estimate);
    write(4, le16(s.cableResistance));
    const std::array<std::uint8_t, 1> profileType{s.profileTypeCode};
    write(5, profileType);
    write(6, le16(s.defaultVoltage));
    write(7, le16(s.defaultLoad));
    write(8, le16(s.operatingCurrent));
    const auto v9 = le16(s.sinkCap2Voltage);
    const auto c9 = le16(s.sinkCap2Current);
    const std::array<std::uint8_t, 4> sinkCap2{v9[0], v9[1], c9[0], c9[1]};
    write(9, sinkCap2);
    for (std::uint8_t i = 0; i < s.modeLimits.size(); ++i) {
        write(static_cast<std::uint8_t>(10 + i), le16(s.modeLimits[i]));
    }
    const std::uint8_t flags[] = {s.holdLoad, s.ppsEnabled, s.automaticManagement,
                                  s.whenVoltageNotSupported, s.whenLoadNotSupported};
    for (std::uint8_t i = 0; i < 5; ++i) {
        write(static_cast<std::uint8_t>(22 + i), std::span<const std::uint8_t>(&flags[i], 1));
    }
    return ok;
}

}  // namespace wattline
