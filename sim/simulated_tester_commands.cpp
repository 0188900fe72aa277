// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated tester's command set: what it answers to each request.
#include <algorithm>
#include <cmath>

#include "sim/simulated_tester.h"
#include "tester/frame.h"
#include "tester/tester_connection.h"

namespace wattline::sim {

namespace {

// Each profiles frame carries this many entries, so two frames cover up to fourteen profiles.
constexpr std::size_t kProfilesPerFrame = 7;
constexpr std::size_t kPaddingBytes = 10;  // what the program appends to long message data
// Incoming message data is taken to carry the appended padding only above this length; see
// withoutPadding.
constexpr std::size_t kLongData = 24;
// Status byte of the acknowledgement to a PD or raw message send: a PD partner was present, or it
// was not.
constexpr std::uint8_t kSendOk = 0;
constexpr std::uint8_t kSendNoPartner = 1;
// Status byte of every step-response reply: the source stayed attached for all samples, or it was
// lost before the last one.
constexpr std::uint8_t kStepOk = 0;
constexpr std::uint8_t kStepNoSource = 1;
// A step capture is returned as three replies of 25 samples each.
constexpr std::size_t kStepReplies = 3;
constexpr std::size_t kSamplesPerReply = 25;
constexpr std::size_t kStepSamples = kStepResponseSamples;
constexpr std::size_t kStepAtSample = 10;  // the load switches 1 ms into the capture
// Sample spacing of the capture; sample n after the switch lies (n - 10) * 0.1 ms past it.
constexpr double kSampleMs = 0.1;
// Period of the cosine ringing after the step; at t = 1.2 ms, half a period, the ringing has
// reversed sign.
constexpr double kRingPeriodMs = 2.4;
// The uncalibrated front end: a small gain error on each channel.
constexpr double kVbusRawGain = 1.0025;
constexpr double kVbusRawOffsetMv = -12.0;
constexpr double kCurrentRawGain = 0.997;

// Little-endian: 0x1388 (5000) is pushed as 0x88, then 0x13.
void putU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Rounds to the nearest integer and saturates, so -3.4 gives 0 and 70000.2 gives 65535 instead of
// wrapping.
std::uint16_t toU16(double value) {
    return static_cast<std::uint16_t>(std::clamp(std::lround(value), 0L, 65535L));
}

// Message data without the ten zero bytes the program appends to data longer than 24 bytes.
std::span<const std::uint8_t> withoutPadding(std::span<const std::uint8_t> data) {
    // Only data longer than 34 bytes is trimmed: 40 bytes become 30, while 30 bytes, too short to
    // hold 24 bytes plus padding, pass unchanged.
    if (data.size() > kLongData + kPaddingBytes) {
        return data.first(data.size() - kPaddingBytes);
    }
    return data;
}

}  // namespace

// Dispatches one request by its leading code byte and returns the frames to send, replies and
// notifications in order. The payload must hold at least the code byte. Unknown codes and a step
// response return an empty list.
SimulatedTester::Frames SimulatedTester::handle(std::span<const std::uint8_t> payload) {
    // Advances the port model to the current time first, so every answer and event reflects the
    // state at the moment of the request.
    model_.advanceTo(now());
    const std::uint8_t code = payload[0];
    const auto data = payload.subspan(1);
    // Frames flagged true are replies to this request; the notification frames built elsewhere
    // carry false.
    const auto reply = [](std::vector<std::uint8_t> bytes) {
        return OutFrame{std::move(bytes), true};
    };
    // The firmware thresholds for load speeds differ between the two model lines, which are split
    // by the model code.
    const bool kt450 = options_.modelCode >= kFirstKT450Code;
    Frames out;
    switch (code) {
        case command::kIdentify:
            out.push_back(reply({code, options_.modelCode, options_.firmwareVersion}));
            break;
        case command::kGetHardwareSubRevision:
            // Older firmware sends no reply at all to this request.
            if (options_.firmwareVersion >= kFirmwareWithSubRevision) {
                out.push_back(reply({code, options_.hardwareSubRevision}));
            }
            break;
        case command::kGetPortStatus:
            out = portStatus();
            break;
        case command::kGetSourceProfiles:
            out = sourceProfiles();
            break;
        case command::kGetMeasurements:
            out = measurements();
            break;
        case command::kSelectProfile:
            // The acknowledgement goes first, so any notifications the selection raises follow it.
            out.push_back(reply({code}));
            model_.selectProfile(data.empty() ? 0 : data[0], readU16(data, 1));
            appendEvents(out);
            break;
        case command::kSetLoad:
            // A plain load change passes speed 0; the acknowledgement follows the change.
            model_.setLoad(readU16(data, 0), 0);
            out.push_back(reply({command::kSetLoad}));
            break;
        case command::kSetLoadRamped: {
            // On firmware without ramp support the speed field is ignored and the change is made
            // with speed 0.
            const bool speeds = options_.firmwareVersion >= (kt450 ? kKT450FirmwareWithLoadSpeeds
                                                                   : kKT410FirmwareWithLoadSpeeds);
            model_.setLoad(readU16(data, 0), speeds ? readU16(data, 2) : std::uint16_t{0});
            // The tester acknowledges a ramped load change with the SetLoad code.
            out.push_back(reply({command::kSetLoad}));
            break;
        }
        case command::kStepResponse:
            // The replies follow when the capture is done (tick()).
            startStepCapture(readU16(data, 0), readU16(data, 2));
            break;
        case command::kSetUsbCConnection:
            out.push_back(reply({code}));
            // A missing data byte counts as a disconnect.
            model_.setUsbCConnection(!data.empty() && data[0] != 0);
            appendEvents(out);
            break;
        case command::kSendPdMessage:
            // The full request, code included, is recorded before it is answered.
            recordMessageRequest(payload);
            out = sendPdMessage(data);
            break;
        case command::kSendRawMessage:
            recordMessageRequest(payload);
            out = sendRawMessage(data);
            break;
        case command::kWriteSetting:
            recordSettingRequest(payload);
            // A write without a setting id is still acknowledged but stores nothing.
            if (!data.empty()) {
                settings_.write(data[0], data.subspan(1));
            }
            out.push_back(reply({code}));
            break;
        case command::kReadSetting: {
            recordSettingRequest(payload);
            std::vector<std::uint8_t> bytes{code};
            if (!data.empty()) {
                // The setting's bytes follow the code; without an id the reply is the code alone.
                const auto value = settings_.read(data[0]);
                bytes.insert(bytes.end(), value.begin(), value.end());
            }
            out.push_back(reply(std::move(bytes)));
            break;
        }
        case command::kWriteCalibration:
            recordCalibrationRequest(payload);
            writeCalibration(data);
            out.push_back(reply({code}));
            break;
        case command::kReadCalibration:
            recordCalibrationRequest(payload);
            // A missing channel byte is read as channel 0xFF; readCalibration answers a default
            // record for any channel that calibration_ does not report valid.
            out = readCalibration(data.empty() ? 0xFF : data[0]);
            break;
        case command::kResetCalibration:
            recordCalibrationRequest(payload);
            if (!data.empty()) {
                calibration_.reset(data[0]);
            }
            out.push_back(reply({code}));
            break;
        case command::kSetTraceMode:
            // The trace mode also gates appendTrace for every later send and event.
            tracing_ = !data.empty() && data[0] != 0;
            out.push_back(reply({code}));
            break;
        default:
            break;  // unknown requests go unanswered, as on the instrument
    }
    return out;
}

// Drains the model's pending events. For each event, its trace records (only while tracing) come
// before its notification frame. Event kinds outside the four listed produce trace records only.
// The partner view is taken once, before the loop, so every record of the batch describes the same
// state.
void SimulatedTester::appendEvents(Frames& out) {
    const PdPartnerView partner = partnerView();
    for (const PortEvent& event : model_.takeEvents()) {
        appendTrace(out, trace_.forEvent(event, partner));
        switch (event.kind) {
            case PortEvent::Kind::Attached:
                out.push_back({{notification::kPortAttached}, false});
                break;
            case PortEvent::Kind::Detached:
                out.push_back({{notification::kPortDetached}, false});
                break;
            case PortEvent::Kind::NewProfile:
                out.push_back({{notification::kNewProfile}, false});
                break;
            case PortEvent::Kind::CapabilityChanged:
                out.push_back({{notification::kCapabilityChanged}, false});
                break;
            default:
                break;
        }
    }
}

// Each trace record becomes its own notification frame: the trace code byte followed by the
// record's bytes.
void SimulatedTester::appendTrace(Frames& out, const std::vector<TraceRecord>& records) const {
    if (!tracing_) {
        return;
    }
    for (const TraceRecord& record : records) {
        std::vector<std::uint8_t> payload{notification::kTraceRecord};
        payload.insert(payload.end(), record.begin(), record.end());
        out.push_back({std::move(payload), false});
    }
}

// Gathers what the trace builder needs about the source: its PD offers, the active profile, the
// requested voltage, and the present load current and temperature.
PdPartnerView SimulatedTester::partnerView() const {
    PdPartnerView view;
    view.offers = model_.pdOffers();
    view.active = model_.activeProfile();
    view.requestedMv = model_.requestedMv();
    const PortSnapshot s = model_.snapshot();
    view.loadMa = s.loadMa;
    view.temperatureC = s.temperatureC;
    return view;
}

// Reply layout: code, active flag, profile position, family, subtype, then requested mV and rated
// mA as little-endian 16-bit values, then four zero bytes. Without an active profile the four
// descriptive bytes are 0.
SimulatedTester::Frames SimulatedTester::portStatus() const {
    std::vector<std::uint8_t> bytes{command::kGetPortStatus};
    const ListedProfile* active = model_.activeProfile();
    const PortSnapshot s = model_.snapshot();
    bytes.push_back(active ? 1 : 0);
    bytes.push_back(active ? s.activePosition : 0);
    bytes.push_back(active ? active->offer.family : 0);
    bytes.push_back(active ? active->offer.subtype : 0);
    putU16(bytes, model_.requestedMv());
    putU16(bytes, model_.ratedMa());
    bytes.insert(bytes.end(), 4, 0);
    return {{std::move(bytes), true}};
}

// Answers with one frame of seven entries, or with two frames when more than seven profiles are
// reported; each frame repeats the total count. When detached, the count is 0 and the single frame
// holds only empty entries.
SimulatedTester::Frames SimulatedTester::sourceProfiles() const {
    const auto& list = model_.profiles();
    // The count is capped at the slot count, so profiles beyond it are never reported.
    const std::size_t count = model_.attached() ? std::min(list.size(), SourceProfiles::kSlots) : 0;
    const auto frameFrom = [&](std::size_t first) {
        std::vector<std::uint8_t> bytes{command::kGetSourceProfiles,
                                        static_cast<std::uint8_t>(count), 0};
        // Slots past the count are filled with default entries; with 10 profiles, the second frame
        // holds entries 7 to 9 and four empty ones.
        for (std::size_t i = first; i < first + kProfilesPerFrame; ++i) {
            const ProfileEntry entry = i < count ? list[i].entry() : ProfileEntry{};
            putU16(bytes, entry.word);
            putU16(bytes, entry.minMv);
            putU16(bytes, entry.maxMv);
            putU16(bytes, entry.maxMa);
        }
        return OutFrame{std::move(bytes), true};
    };
    Frames out{frameFrom(0)};
    if (count > kProfilesPerFrame) {
        out.push_back(frameFrom(kProfilesPerFrame));
    }
    return out;
}

// Takes one raw reading and passes it through the simulated front-end error, then through the
// stored calibration of that channel (0 for VBUS, 1 for current).
SimulatedTester::Frames SimulatedTester::measurements() {
    const RawReadings raw = model_.sample();
    const double vbus =
        raw.vbusMv > 0 ? calibration_.apply(0, raw.vbusMv * kVbusRawGain + kVbusRawOffsetMv) : 0.0;
    // A raw 3000 mA becomes 2991 mA before calibration.
    const double load = raw.loadMa > 0 ? calibration_.apply(1, raw.loadMa * kCurrentRawGain) : 0.0;
    // Reply layout: code, a zero byte, the temperature clamped to 0..255 °C, then VBUS, setpoint,
    // measured load and loopback current as little-endian 16-bit values.
    std::vector<std::uint8_t> bytes{
        command::kGetMeasurements, 0,
        static_cast<std::uint8_t>(std::clamp(std::lround(raw.temperatureC), 0L, 255L))};
    putU16(bytes, toU16(vbus));
    putU16(bytes, raw.setpointMa);
    putU16(bytes, toU16(load));
    putU16(bytes, toU16(raw.loopbackMa));
    return {{std::move(bytes), true}};
}

// Only records the capture. The samples are built by finishStepCapture once the capture time has
// passed, and a new request replaces a capture that is still pending.
void SimulatedTester::startStepCapture(std::uint16_t startMa, std::uint16_t endMa) {
    // Before the switch VBUS sits at the start current's level; after it the source moves
    // against the step by its transient response and rings back to the end current's level. A
    // weak source dips deeper and recovers slower.
    const SourcePreset& source = model_.preset();
    const double limit = model_.loadLimitMa();
    // Both currents are clamped to the model's load limit for the voltage levels, so asking for
    // more than the limit shows no larger step.
    const double from = std::min<double>(startMa, limit);
    const double to = std::min<double>(endMa, limit);
    StepCapture capture;
    // The unclamped end current is kept; it is the load set when the capture finishes.
    capture.endMa = endMa;
    capture.beforeMv = model_.vbusAtMv(from);
    capture.afterMv = model_.vbusAtMv(to);
    // Example: a step from 1000 to 3000 mA at the default 0.22 mV/mA gives a 440 mV dip. A falling
    // step gives a negative value, so VBUS first rises.
    capture.undershootMv = (to - from) * source.stepUndershootMvPerMa;
    capture.recoveryMs = source.stepRecoveryMs;
    capture.started = std::chrono::steady_clock::now();
    // Detached at the start: sourceLostAt 0 makes every sample read 0 V, and the replies report no
    // source.
    if (!model_.attached()) {
        capture.sourceLostAt = 0;
    }
    stepCapture_ = capture;
}

// Polled repeatedly. Returns nothing until the capture time has elapsed, then returns the three
// replies and clears the capture, so later calls return nothing. A negative capture time counts as
// 0.
SimulatedTester::Frames SimulatedTester::finishStepCapture() {
    if (!stepCapture_) {
        return {};
    }
    StepCapture& capture = *stepCapture_;
    const auto captureTime = std::chrono::milliseconds(std::max<std::int64_t>(stepCaptureMs_, 0));
    const auto elapsed = std::chrono::steady_clock::now() - capture.started;
    // A sourceLostAt of kStepSamples means the source is still present; only the first poll after
    // a detach records the loss point.
    if (!model_.attached() && capture.sourceLostAt == kStepSamples) {
        // The source went away during the capture: from the sample being taken now on, VBUS
        // reads 0 V.
        const double done = captureTime.count() > 0 ? std::chrono::duration<double>(elapsed) /
                                                          std::chrono::duration<double>(captureTime)
                                                    : 1.0;
        capture.sourceLostAt =
            std::min(kStepSamples, static_cast<std::size_t>(std::max(0.0, done) * kStepSamples));
    }
    if (elapsed < captureTime) {
        return {};
    }

    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    const double noise = options_.noiseMv / 4.0;
    Frames out;
    for (std::size_t part = 0; part < kStepReplies; ++part) {
        std::vector<std::uint8_t> bytes{
            command::kStepResponse, capture.sourceLostAt == kStepSamples ? kStepOk : kStepNoSource};
        for (std::size_t i = 0; i < kSamplesPerReply; ++i) {
            const std::size_t n = part * kSamplesPerReply + i;
            double mv = 0;
            // Samples from the loss point on stay at 0 and get no noise.
            if (n < capture.sourceLostAt) {
                if (n < kStepAtSample) {
                    mv = capture.beforeMv;
                } else {
                    // The first sample after the switch has t = 0, so it reads afterMv minus the
                    // full undershoot. At n = 22, t = 1.2 ms, the cosine is -1 and VBUS overshoots
                    // by the undershoot times exp(-1.2 / recoveryMs).
                    const double t = static_cast<double>(n - kStepAtSample) * kSampleMs;
                    mv = capture.afterMv - capture.undershootMv *
                                               std::exp(-t / capture.recoveryMs) *
                                               std::cos(2.0 * 3.14159265358979 * t / kRingPeriodMs);
                }
                // Uniform noise within plus or minus a quarter of the configured noise.
                mv += jitter(stepNoise_) * noise;
            }
            putU16(bytes, toU16(mv));
        }
        out.push_back({std::move(bytes), true});
    }
    // The load moves to the end current only if the source is still attached, and it moves without
    // ramping.
    if (model_.attached()) {
        model_.setLoad(capture.endMa, PortModel::kInstantRampStep);
    }
    stepCapture_.reset();
    return out;
}

// Acknowledges first, with the partner status. Without a PD partner, only a trace of the
// unanswered message is added, and only when a non-PD profile is active. A hard reset clears the
// trace counters and resets the model without tracing. Any other message is traced with its
// answer, and a data Request also attempts a contract.
SimulatedTester::Frames SimulatedTester::sendPdMessage(std::span<const std::uint8_t> data) {
    const std::uint8_t type = data.size() > 0 ? data[0] : 0;
    const std::uint8_t messageClass = data.size() > 1 ? data[1] : 0;
    // The body starts after the type and class bytes; with fewer than three bytes it is empty.
    const auto body = withoutPadding(data.size() > 2 ? data.subspan(2) : data.subspan(0, 0));
    const ListedProfile* active = model_.activeProfile();
    const bool pdPartner = active && active->offer.isPd();
    Frames out{{{command::kSendPdMessage, pdPartner ? kSendOk : kSendNoPartner}, true}};
    if (!pdPartner) {
        if (active) {
            appendTrace(out, trace_.unanswered(type, messageClass, body));
        }
        return out;
    }
    if (messageClass == pd::kClassHardReset) {
        // The renegotiation follows once the source has recovered (the worker's ticks).
        trace_.resetCounters();
        model_.hardReset();
        return out;
    }
    // The trace is built from the partner view before the request changes the contract.
    appendTrace(out, trace_.sendFromTester(type, messageClass, body, partnerView()));
    if (type == pd::kRequest && messageClass == pd::kClassData) {
        takeContract(body, out);
    }
    return out;
}

// Follows the same flow as sendPdMessage for a complete message. The first two bytes are the
// little-endian PD header, and fewer than two bytes count as no partner.
SimulatedTester::Frames SimulatedTester::sendRawMessage(std::span<const std::uint8_t> data) {
    const auto message = withoutPadding(data);
    const ListedProfile* active = model_.activeProfile();
    const bool pdPartner = active && active->offer.isPd() && message.size() >= 2;
    Frames out{{{command::kSendRawMessage, pdPartner ? kSendOk : kSendNoPartner}, true}};
    if (pdPartner) {
        appendTrace(out, trace_.sendRaw(message, partnerView()));
        const unsigned header =
            static_cast<unsigned>(message[0]) | static_cast<unsigned>(message[1]) << 8U;
        // A Request has the Request type number, the extended bit clear and a nonzero data object
        // count; a zero count would make it the control message that shares that type number.
        const bool request = (header & 0x1FU) == pd::kRequest && (header & 0x8000U) == 0 &&
                             ((header >> 12) & 0x7U) != 0;
        if (request) {
            // The request data object follows the two header bytes.
            takeContract(message.subspan(2), out);
        }
    }
    return out;
}

// Reads the little-endian request data object. If its object position names an offer, the model
// accepts it and the resulting events are emitted; short or out-of-range requests change nothing.
void SimulatedTester::takeContract(std::span<const std::uint8_t> requestObject, Frames& out) {
    if (requestObject.size() < 4) {
        return;
    }
    const std::uint32_t rdo = static_cast<std::uint32_t>(requestObject[0]) |
                              static_cast<std::uint32_t>(requestObject[1]) << 8U |
                              static_cast<std::uint32_t>(requestObject[2]) << 16U |
                              static_cast<std::uint32_t>(requestObject[3]) << 24U;
    // The object position sits in the top four bits: 0x2000012C names the second offer.
    const auto position = static_cast<std::uint8_t>(rdo >> 28);
    // The same rule as the source's answer in the trace: a position it offers is accepted.
    if (position == 0 || position > model_.pdOffers().size()) {
        return;
    }
    model_.acceptRequest(position, rdo);
    appendEvents(out);
}

// Keeps the latest 256 raw requests, dropping the oldest first.
void SimulatedTester::recordMessageRequest(std::span<const std::uint8_t> payload) {
    constexpr std::size_t kKept = 256;
    if (messageRequests_.size() >= kKept) {
        messageRequests_.erase(messageRequests_.begin());
    }
    messageRequests_.emplace_back(payload.begin(), payload.end());
}

// Reply: code, calibrated flag, year as an offset from 2020 in one byte, month, then the four
// signed values sent as their 16-bit two's-complement pattern, little-endian. A channel that is
// not valid reads as a default record.
SimulatedTester::Frames SimulatedTester::readCalibration(std::uint8_t channel) const {
    const CalibrationRecord c =
        calibration_.valid(channel) ? calibration_.record(channel) : CalibrationRecord{};
    std::vector<std::uint8_t> bytes{command::kReadCalibration,
                                    static_cast<std::uint8_t>(c.calibrated ? 1 : 0),
                                    static_cast<std::uint8_t>((c.year - 2020) & 0xFF), c.month};
    for (std::int16_t value : {c.r1, c.t1, c.r2, c.t2}) {
        putU16(bytes, static_cast<std::uint16_t>(value));
    }
    return {{std::move(bytes), true}};
}

// Expects the channel, the year offset from 2020, the month, and four 16-bit signed values at
// offsets 3, 5, 7 and 9. Fewer than 11 bytes are ignored, though the request is still
// acknowledged.
void SimulatedTester::writeCalibration(std::span<const std::uint8_t> data) {
    if (data.size() < 11) {
        return;
    }
    CalibrationRecord c;
    c.calibrated = true;
    // A year offset of 4 stores 2024; any byte maps into 2020..2275.
    c.year = static_cast<std::uint16_t>(2020 + data[1]);
    c.month = data[2];
    c.r1 = readS16(data, 3);
    c.t1 = readS16(data, 5);
    c.r2 = readS16(data, 7);
    c.t2 = readS16(data, 9);
    calibration_.store(data[0], c);
}

}  // namespace wattline::sim
