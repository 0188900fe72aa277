// SPDX-License-Identifier: GPL-3.0-or-later
// The tester's command set: request layouts and reply checks.
#include <algorithm>

#include "tester/frame.h"
#include "tester/tester_connection.h"

namespace wattline {

namespace {
constexpr std::size_t kLongMessageData = 24;  // above this, ten zero bytes follow the data
constexpr std::size_t kMessagePadding = 10;
// sendRawMessage cuts the data to this many bytes, but the padding test looks at the caller's
// original size. For example, 60 bytes in gives 50 data bytes followed by 10 zero bytes.
constexpr std::size_t kMaxRawMessageData = 50;
// Each source-profile frame begins with a count byte and a spare byte, then holds this many 8-byte
// entries. Entry i therefore starts at offset 2 + 8i, so the last one (i = 6) starts at offset 50.
constexpr std::size_t kProfilesPerFrame = 7;
constexpr std::size_t kProfileEntrySize = 8;
// AVS entries have their minMv replaced by this value. The value the tester sent is kept in
// avsHighMa for that slot.
constexpr std::uint16_t kAvsMinimumMv = 9000;
// Three replies of 25 samples each fill sample indices 0 to 74 in order.
constexpr int kStepReplies = 3;
constexpr std::size_t kSamplesPerStepReply = 25;
}  // namespace

// Unlike connect(), this makes a single attempt with no retry, and it does not update the cached
// model or firmware.
bool TesterConnection::identify(std::uint8_t& modelCode, std::uint8_t& firmwareVersion) {
    FrameBuilder builder(command::kIdentify);
    Reply reply;
    if (!exchange(builder.finish(), command::kIdentify, &reply)) {
        return false;
    }
    modelCode = reply.data()[0];
    firmwareVersion = reply.data()[1];
    return true;
}

bool TesterConnection::getHardwareSubRevision(std::uint8_t& subRevision) {
    FrameBuilder builder(command::kGetHardwareSubRevision);
    Reply reply;
    if (!exchange(builder.finish(), command::kGetHardwareSubRevision, &reply)) {
        return false;
    }
    subRevision = reply.data()[0];
    return true;
}

// attached is true only when the byte is exactly 1; any other nonzero value reads as detached.
bool TesterConnection::getPortStatus(PortStatusReply& status) {
    FrameBuilder builder(command::kGetPortStatus);
    Reply reply;
    if (!exchange(builder.finish(), command::kGetPortStatus, &reply)) {
        return false;
    }
    const auto d = reply.data();
    status.attached = d[0] == 1;
    status.profileIndex = d[1];
    status.family = d[2];
    status.subtype = d[3];
    status.requestedMv = readU16(d, 4);
    status.ratedMa = readU16(d, 6);
    status.reserved = readU32(d, 8);
    return true;
}

// The connection lock is held across both frames so that no other request can consume the
// unrequested second frame. For the same reason, only the Locked send and await are used inside
// this block.
bool TesterConnection::getSourceProfiles(SourceProfiles& profiles) {
    const auto copyEntries = [&](std::span<const std::uint8_t> d, std::size_t firstSlot) {
        for (std::size_t i = 0; i < kProfilesPerFrame; ++i) {
            const std::size_t at = 2 + i * kProfileEntrySize;
            ProfileEntry& entry = profiles.entries[firstSlot + i];
            entry.word = readU16(d, at);
            entry.minMv = readU16(d, at + 2);
            entry.maxMv = readU16(d, at + 4);
            entry.maxMa = readU16(d, at + 6);
        }
    };
    bool ok = false;
    {
        std::lock_guard lock(connectionMutex_);
        FrameBuilder builder(command::kGetSourceProfiles);
        Reply reply;
        if (!exchangeLocked(builder.finish(), command::kGetSourceProfiles, &reply)) {
            return false;
        }
        profiles.count = reply.data()[0];
        profiles.spare = reply.data()[1];
        copyEntries(reply.data(), 0);
        ok = true;
        // If the second frame does not arrive, the method returns false, but the entries from the
        // first frame stay filled and the AVS fix-up below still runs.
        if (profiles.count > kProfilesPerFrame) {
            // The tester sends entries 8..14 in a second frame without a new request.
            ok = awaitReplyLocked(command::kGetSourceProfiles, replyTimeout(), reply) ==
                 ReplyOutcome::Ok;
            if (ok) {
                copyEntries(reply.data(), kProfilesPerFrame);
            }
        }
    }
    // The fix-up covers every slot, including slots this call did not fill. It is skipped when the
    // first exchange fails, because that path returns early.
    for (std::size_t slot = 0; slot < SourceProfiles::kSlots; ++slot) {
        ProfileEntry& entry = profiles.entries[slot];
        if (entry.family() == kFamilyPd && entry.subtype() == kSubtypeAvs) {
            profiles.avsHighMa[slot] = entry.minMv;
            entry.minMv = kAvsMinimumMv;
        }
    }
    return ok;
}

bool TesterConnection::getMeasurements(Measurements& measurements) {
    FrameBuilder builder(command::kGetMeasurements);
    Reply reply;
    if (!exchange(builder.finish(), command::kGetMeasurements, &reply)) {
        return false;
    }
    const auto d = reply.data();
    // Byte 0 of the reply is not used.
    measurements.temperatureC = d[1];
    measurements.vbusMv = readU16(d, 2);
    measurements.loadSetpointMa = readU16(d, 4);
    measurements.loadCurrentMa = readU16(d, 6);
    measurements.loopbackCurrentMa = readU16(d, 8);
    return true;
}

bool TesterConnection::selectProfile(std::uint8_t profileIndex, std::uint16_t voltageMv) {
    FrameBuilder builder(command::kSelectProfile);
    builder.u8(profileIndex).u16(voltageMv);
    return exchange(builder.finish(), command::kSelectProfile);
}

bool TesterConnection::setLoad(std::uint16_t loadMa) {
    FrameBuilder builder(command::kSetLoad);
    builder.u16(loadMa);
    return exchange(builder.finish(), command::kSetLoad);
}

bool TesterConnection::setLoadRamped(std::uint16_t loadMa, std::uint16_t rampStep) {
    FrameBuilder builder(command::kSetLoadRamped);
    builder.u16(loadMa).u16(rampStep);
    // The tester acknowledges a ramped load change with the plain SetLoad code.
    return exchange(builder.finish(), command::kSetLoad);
}

// The frame is built before the lock is taken. Only the send and the three awaits are serialised
// against other requests.
bool TesterConnection::stepResponse(std::uint16_t startMa, std::uint16_t endMa,
                                    std::span<std::uint16_t, kStepResponseSamples> samples,
                                    std::uint8_t* status) {
    FrameBuilder builder(command::kStepResponse);
    builder.u16(startMa).u16(endMa);
    std::lock_guard lock(connectionMutex_);
    if (!sendLocked(builder.finish(), timeouts_.stepWrite)) {
        return false;
    }
    // If a reply fails partway through, the samples from the earlier replies remain written.
    // status is left holding the first byte of the last reply that arrived.
    for (int part = 0; part < kStepReplies; ++part) {
        Reply reply;
        if (awaitReplyLocked(command::kStepResponse, timeouts_.stepReply, reply) !=
            ReplyOutcome::Ok) {
            return false;
        }
        const auto d = reply.data();
        for (std::size_t i = 0; i < kSamplesPerStepReply; ++i) {
            // Reply 2, sample 0 lands at index 50 and is read from reply offset 1. Each reply must
            // therefore carry 51 data bytes.
            samples[static_cast<std::size_t>(part) * kSamplesPerStepReply + i] =
                readU16(d, 1 + 2 * i);
        }
        if (status) {
            *status = d[0];
        }
    }
    return true;
}

// Any nonzero value sends 1.
bool TesterConnection::setUsbCConnection(std::uint8_t connect) {
    FrameBuilder builder(command::kSetUsbCConnection);
    builder.u8(connect != 0 ? 1 : 0);
    return exchange(builder.finish(), command::kSetUsbCConnection);
}

bool TesterConnection::sendPdMessage(std::uint16_t messageCode,
                                     std::span<const std::uint8_t> data) {
    FrameBuilder builder(command::kSendPdMessage);
    // The low 5 bits of the code go in the first byte and the rest in the second. For example,
    // code 35 is sent as 3 then 1.
    builder.u8(static_cast<std::uint8_t>(messageCode & 0x1F))
        .u8(static_cast<std::uint8_t>(messageCode >> 5))
        .bytes(data);
    if (data.size() > kLongMessageData) {
        builder.zeros(kMessagePadding);
    }
    const auto frame = builder.finish();
    Reply reply;
    // An empty frame is refused here, before any request goes out.
    if (frame.empty() || !exchange(frame, command::kSendPdMessage, &reply)) {
        return false;
    }
    // A zero status byte from the tester counts as success; any other value is reported as
    // failure.
    return reply.data()[0] == 0;
}

bool TesterConnection::sendRawMessage(std::span<const std::uint8_t> data) {
    FrameBuilder builder(command::kSendRawMessage);
    builder.bytes(data.first(std::min(data.size(), kMaxRawMessageData)));
    if (data.size() > kLongMessageData) {
        builder.zeros(kMessagePadding);
    }
    Reply reply;
    if (!exchange(builder.finish(), command::kSendRawMessage, &reply)) {
        return false;
    }
    return reply.data()[0] == 0;
}

bool TesterConnection::writeCalibration(std::uint8_t channel, int year, std::uint8_t month,
                                        std::int16_t r1, std::int16_t t1, std::int16_t r2,
                                        std::int16_t t2) {
    FrameBuilder builder(command::kWriteCalibration);
    // The year goes out as (year + 28) mod 256, and readCalibration adds 2020 back. For example,
    // 2030 becomes 2058 mod 256 = 10, which reads back as 2030. This round trip holds for years
    // 2020 to 2275. Negative r/t values travel as their two's-complement 16-bit pattern and are
    // read back with readS16.
    builder.u8(channel)
        .u8(static_cast<std::uint8_t>((year + 28) % 256))
        .u8(month)
        .u16(static_cast<std::uint16_t>(r1))
        .u16(static_cast<std::uint16_t>(t1))
        .u16(static_cast<std::uint16_t>(r2))
        .u16(static_cast<std::uint16_t>(t2));
    return exchange(builder.finish(), command::kWriteCalibration);
}

bool TesterConnection::readCalibration(std::uint8_t channel, CalibrationRecord& record) {
    FrameBuilder builder(command::kReadCalibration);
    builder.u8(channel);
    Reply reply;
    if (!exchange(builder.finish(), command::kReadCalibration, &reply)) {
        return false;
    }
    const auto d = reply.data();
    record.calibrated = d[0] != 0;
    record.year = static_cast<std::uint16_t>(d[1] + 2020);
    record.month = d[2];
    record.r1 = readS16(d, 3);
    record.t1 = readS16(d, 5);
    record.r2 = readS16(d, 7);
    record.t2 = readS16(d, 9);
    return true;
}

bool TesterConnection::resetCalibration(std::uint8_t channel) {
    FrameBuilder builder(command::kResetCalibration);
    builder.u8(channel);
    return exchange(builder.finish(), command::kResetCalibration);
}

// When tracing is turned on, the sink is installed before the request, so records arriving right
// after the acknowledgement are not dropped. The tracing reply time-out is also in force from then
// on.
bool TesterConnection::setTraceMode(bool on, TraceSink sink) {
    FrameBuilder builder(command::kSetTraceMode);
    builder.u8(on ? 1 : 0);
    if (on) {
        {
            std::lock_guard lock(callbackMutex_);
            traceSink_ = std::move(sink);
        }
        replyTimeoutMs_ = static_cast<std::uint32_t>(timeouts_.tracingReply.count());
        return exchange(builder.finish(), command::kSetTraceMode);
    }
    bool gone = false;
    {
        // The connection lock is taken before the callback lock, so no exchange runs while the
        // sink is cleared and the link state is read.
        std::lock_guard connection(connectionMutex_);
        std::lock_guard lock(callbackMutex_);
        traceSink_ = nullptr;
        gone = (!link_ && !inlineOpen_) || linkLost_.load();
    }
    // With the tester gone there is nobody to tell; waiting out the (tracing) time-out would only
    // hold up whoever closes the tracer.
    const bool ok = !gone && exchange(builder.finish(), command::kSetTraceMode);
    // The normal reply time-out is restored whether the exchange succeeded, failed or was skipped.
    replyTimeoutMs_ = static_cast<std::uint32_t>(timeouts_.reply.count());
    return ok;
}

}  // namespace wattline
