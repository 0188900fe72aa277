// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/pd_trace.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace wattline::sim {

namespace {

// Seven is the most data objects any message here carries; build, dataMessage and
// sourceCapabilities all clip to it, and the header keeps the count in a 3-bit field.
constexpr std::size_t kMaxObjects = 7;
// Size of the message header and also of the extended header; both are written little-endian
// through putU16.
constexpr std::size_t kHeaderSize = 2;
constexpr std::size_t kObjectSize = 4;
// unanswered records the identical message this many times, all with one message ID.
constexpr std::uint8_t kRetries = 3;  // the first try and two retries
constexpr std::uint16_t kVendorId = 0x1D50;
constexpr std::uint16_t kProductId = 0x6150;

// Little-endian, low byte first: 0x1234 appends 0x34 and then 0x12.
void putU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Appends four bytes, least significant first, in the same byte order as putU16.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
    }
}

// Reads the first two bytes as a little-endian header; callers must pass at least two bytes.
std::uint16_t headerOf(std::span<const std::uint8_t> message) {
    return static_cast<std::uint16_t>(message[0] | (message[1] << 8));
}

// Rewrites only bits 9-11 in place and leaves type, roles, revision, object count and the extended
// flag alone; an ID above 7 keeps its low three bits, so 9 is stored as 1.
void setMessageId(std::vector<std::uint8_t>& message, std::uint8_t messageId) {
    const std::uint16_t h =
        static_cast<std::uint16_t>((headerOf(message) & ~0x0E00U) | ((messageId & 0x7U) << 9));
    message[0] = static_cast<std::uint8_t>(h & 0xFF);
    message[1] = static_cast<std::uint8_t>(h >> 8);
}

// The extended header: data size (bits 0-8), request chunk (10), chunk number (11-14) and
// chunked (15); this tester always chunks.
constexpr std::size_t kMaxChunkBytes = 26;
// Chunk numbers wrap at 16 and sizes at 512. chunked puts the whole data size, not the chunk's own
// size, in every chunk it sends, while a chunk request carries size 0 with bit 10 set.
std::uint16_t extendedHeader(std::size_t dataSize, unsigned chunkNumber, bool requestChunk) {
    return static_cast<std::uint16_t>(0x8000U | ((chunkNumber & 0xFU) << 11) |
                                      (requestChunk ? 0x400U : 0U) | (dataSize & 0x1FFU));
}

// Fourteen markets, two ASCII letters each: 30 bytes with the count, more than one chunk.
constexpr std::string_view kCountryCodes = "USCAMXGBDEFRITESNLSEJPKRCNAU";

// The request data object for an offer at its object position.
std::uint32_t requestObject(const SourceOffer& offer, std::uint8_t position, std::uint16_t mv,
                            std::uint16_t ma) {
    // The object position goes in bits 28-31, and only its low four bits are kept.
    const std::uint32_t base = static_cast<std::uint32_t>(position & 0x0F) << 28;
    // Bit 24 is set in every request built here, whatever kind of offer it is.
    constexpr std::uint32_t kNoUsbSuspend = 1U << 24;
    // PPS: voltage in 20 mV units from bit 9, current in 50 mA units in the low seven bits; 5000
    // mV at 3000 mA gives (250 << 9) | 60.
    if (offer.isPps()) {
        return base | kNoUsbSuspend | (static_cast<std::uint32_t>(mv / 20 & 0xFFF) << 9) |
               static_cast<std::uint32_t>(ma / 50 & 0x7F);
    }
    // AVS: voltage in 25 mV units with the field's low two bits masked, so it lands on a multiple
    // of 100 mV; 9030 mV gives 361 & 0xFFC = 360, which is 9000 mV.
    if (offer.isAvs()) {
        return base | kNoUsbSuspend | (static_cast<std::uint32_t>(mv / 25 & 0xFFC) << 9) |
               static_cast<std::uint32_t>(ma / 50 & 0x7F);
    }
    // Fixed and other supplies: the same current in 10 mA units fills both bits 10-19 and bits
    // 0-9; 3000 mA puts 300 in each.
    const std::uint32_t tens = ma / 10U & 0x3FF;
    return base | kNoUsbSuspend | (tens << 10) | tens;
}

// Takes the largest volts-times-amps over all offers, using the larger of maxMa and avsHighMa for
// each, rounds it to whole watts and caps it at 255 so it fits one byte; 20 V at 3250 mA gives 65,
// and an empty list gives 0.
std::uint8_t sourcePowerWatts(const std::vector<SourceOffer>& offers) {
    double watts = 0;
    for (const SourceOffer& o : offers) {
        watts = std::max(watts, o.maxMv / 1000.0 * std::max(o.maxMa, o.avsHighMa) / 1000.0);
    }
    return static_cast<std::uint8_t>(std::min(255.0, std::round(watts)));
}

}  // namespace

// Packs type (bits 0-4), spec revision (6-7), message ID (9-11), object count (12-14) and the
// extended flag (15); fromSource sets both bit 5 and bit 8 together.
std::uint16_t pd::header(std::uint8_t type, bool fromSource, std::uint8_t messageId,
                         std::uint8_t objectCount, bool extended) {
    const unsigned role = fromSource ? 1U : 0U;  // DFP/Source or UFP/Sink
    return static_cast<std::uint16_t>((type & 0x1FU) | (role << 5) | (kRevision30 << 6) |
                                      (role << 8) | ((messageId & 0x7U) << 9) |
                                      ((objectCount & 0x7U) << 12) | (extended ? 0x8000U : 0U));
}

// The record starts zeroed and takes at most record.size() bytes, so shorter messages are
// zero-filled and longer ones are cut off.
TraceRecord toRecord(std::span<const std::uint8_t> message) {
    TraceRecord record{};
    std::copy_n(message.begin(), std::min(message.size(), record.size()), record.begin());
    return record;
}

// Both senders start again at ID 0; forEvent calls this on Detached, but nothing here clears a
// retry state.
void PdTrace::resetCounters() {
    testerId_ = 0;
    sourceId_ = 0;
}

// Extended class becomes a single chunk of at most 26 bytes with the requested ID patched in. Data
// class takes whole 4-byte objects, up to seven. Every other class, hard reset included, sends a
// bare header and ignores the data.
PdTrace::Bytes PdTrace::build(std::uint8_t type, bool fromSource, std::uint8_t messageClass,
                              std::span<const std::uint8_t> data, std::uint8_t messageId) const {
    if (messageClass == pd::kClassExtended) {
        // One chunk: the extended header gives the data size.
        const std::size_t size = std::min(data.size(), kMaxChunkBytes);
        Bytes message =
            extendedMessage(type, fromSource, extendedHeader(size, 0, false), data.first(size));
        // extendedMessage always writes ID 0, so the caller's ID has to be stamped in afterwards.
        setMessageId(message, messageId);
        return message;
    }
    Bytes message;
    // Only whole objects count: 10 bytes of data give 2 objects, and the last 2 bytes are dropped.
    const auto objects =
        messageClass == pd::kClassData
            ? static_cast<std::uint8_t>(std::min(kMaxObjects, data.size() / kObjectSize))
            : std::uint8_t{0};
    putU16(message, pd::header(type, fromSource, messageId, objects, false));
    message.insert(message.end(), data.begin(),
                   data.begin() + static_cast<std::ptrdiff_t>(objects * kObjectSize));
    return message;
}

// Lays out the header, the extended header, up to 26 data bytes and zero padding up to a whole
// number of objects.
PdTrace::Bytes PdTrace::extendedMessage(std::uint8_t type, bool fromSource,
                                        std::uint16_t extendedHeader,
                                        std::span<const std::uint8_t> data) const {
    // The data objects cover the extended header and the data, zero-padded.
    const std::size_t size = std::min(data.size(), kMaxChunkBytes);
    // The object count covers the extended header plus data, rounded up: 26 bytes give (2 + 26 +
    // 3) / 4 = 7 objects, and 5 bytes give 2 objects with 1 byte of padding.
    const auto objects =
        static_cast<std::uint8_t>((kHeaderSize + size + kObjectSize - 1) / kObjectSize);
    Bytes message;
    putU16(message, pd::header(type, fromSource, 0, objects, true));
    putU16(message, extendedHeader);
    message.insert(message.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
    // Pads with zeros to 2 + objects × 4 bytes; 26 data bytes already fill 30 bytes, so nothing is
    // added.
    message.resize(kHeaderSize + objects * kObjectSize, 0);
    return message;
}

// The source sends one chunk per 26-byte slice, and from the second chunk on the tester first
// sends a request naming that chunk. A 30-byte body gives chunk 0 (26 bytes), a request for chunk
// 1, then chunk 1 (4 bytes). Empty data sends nothing. Every message goes through transmit, so it
// gets a GoodCRC and advances its sender's ID.
void PdTrace::chunked(std::vector<TraceRecord>& out, std::uint8_t type,
                      std::span<const std::uint8_t> data) {
    for (unsigned chunk = 0; chunk * kMaxChunkBytes < data.size(); ++chunk) {
        if (chunk > 0) {
            transmit(out, extendedMessage(type, false, extendedHeader(0, chunk, true), {}), false);
        }
        const std::size_t first = chunk * kMaxChunkBytes;
        transmit(
            out,
            extendedMessage(type, true, extendedHeader(data.size(), chunk, false),
                            data.subspan(first, std::min(kMaxChunkBytes, data.size() - first))),
            true);
    }
}

// Serializes up to seven objects little-endian; an empty span makes a control message with no
// objects, which is how Accept, PS_RDY, Reject and Not_Supported go out. The ID is left at 0 for
// transmit to stamp.
PdTrace::Bytes PdTrace::dataMessage(std::uint8_t type, bool fromSource,
                                    std::span<const std::uint32_t> objects) {
    Bytes data;
    for (std::uint32_t object : objects.first(std::min(objects.size(), kMaxObjects))) {
        putU32(data, object);
    }
    return build(type, fromSource, objects.empty() ? pd::kClassControl : pd::kClassData, data, 0);
}

// Stamps the sender's current ID and records the message, then records the receiver's GoodCRC
// echoing that ID with the roles flipped, then steps the sender's ID modulo 8, so 7 wraps to 0.
// The receiver's counter is never touched.
void PdTrace::transmit(std::vector<TraceRecord>& out, Bytes message, bool fromSource) {
    std::uint8_t& counter = fromSource ? sourceId_ : testerId_;
    setMessageId(message, counter);
    out.push_back(toRecord(message));
    Bytes crc;
    putU16(crc, pd::header(pd::kGoodCrc, !fromSource, counter, 0, false));
    out.push_back(toRecord(crc));
    counter = static_cast<std::uint8_t>((counter + 1) & 0x7);
}

// Offers past the seventh are left out, and the second argument of powerDataObject is true only
// for the first offer. A partner with no offers produces no message at all.
void PdTrace::sourceCapabilities(std::vector<TraceRecord>& out, const PdPartnerView& partner) {
    std::vector<std::uint32_t> objects;
    for (std::size_t i = 0; i < partner.offers.size() && i < kMaxObjects; ++i) {
        objects.push_back(powerDataObject(partner.offers[i], i == 0));
    }
    if (!objects.empty()) {
        transmit(out, dataMessage(pd::kSourceCapabilities, true, objects), true);
    }
}

// position is 1-based into partner.offers, and 0 or a value past the end sends nothing. Otherwise
// it emits the tester's Request and then the source's Accept and PS_RDY, six records with their
// GoodCRCs.
void PdTrace::contract(std::vector<TraceRecord>& out, std::uint8_t position, std::uint16_t mv,
                       std::uint16_t ma, const PdPartnerView& partner) {
    if (position == 0 || position > partner.offers.size()) {
        return;
    }
    const std::array<std::uint32_t, 1> rdo{
        requestObject(partner.offers[position - 1U], position, mv, ma)};
    transmit(out, dataMessage(pd::kRequest, false, rdo), false);
    transmit(out, dataMessage(pd::kAccept, true, {}), true);
    transmit(out, dataMessage(pd::kPsRdy, true, {}), true);
}

// Only three kinds act: SourceCapabilities and Contract produce records, while Detached only
// resets the counters and returns nothing.
std::vector<TraceRecord> PdTrace::forEvent(const PortEvent& event, const PdPartnerView& partner) {
    std::vector<TraceRecord> out;
    switch (event.kind) {
        case PortEvent::Kind::SourceCapabilities:
            sourceCapabilities(out, partner);
            break;
        case PortEvent::Kind::Contract:
            contract(out, event.objectPosition, event.mv, event.ma, partner);
            break;
        case PortEvent::Kind::Detached:
            resetCounters();
            break;
        default:
            break;
    }
    return out;
}

// The message is built with ID 0 and then restamped by transmit. answer tells replies apart by
// type + 32 × class, so a data Request (class 1, type 2) gives 34, which is distinct from control
// type 2.
std::vector<TraceRecord> PdTrace::sendFromTester(std::uint8_t type, std::uint8_t messageClass,
                                                 std::span<const std::uint8_t> data,
                                                 const PdPartnerView& partner) {
    std::vector<TraceRecord> out;
    const Bytes message = build(type, false, messageClass, data, 0);
    const auto code = static_cast<std::uint16_t>(type + 32U * messageClass);
    if (code == pd::kSoftReset) {
        testerId_ = 0;  // a soft reset goes out with the sender's counter cleared
    }
    transmit(out, message, false);
    // answer gets only the bytes after the 2-byte header.
    answer(out, code, std::span(message).subspan(kHeaderSize), partner);
    return out;
}

// The message keeps its own ID, and neither counter is used or advanced. Fewer than two bytes
// produce no records.
std::vector<TraceRecord> PdTrace::sendRaw(std::span<const std::uint8_t> message,
                                          const PdPartnerView& partner) {
    std::vector<TraceRecord> out;
    if (message.size() < kHeaderSize) {
        return out;
    }
    const std::uint16_t h = headerOf(message);
    const std::size_t objects = (h >> 12) & 0x7U;
    const bool extended = (h & 0x8000U) != 0;
    // Bytes beyond header + objects × 4 are not recorded, and a message shorter than its count
    // claims keeps only what it has.
    const std::size_t length = std::min(message.size(), kHeaderSize + objects * kObjectSize);
    out.push_back(toRecord(message.first(length)));
    const std::uint16_t type = h & 0x1FU;
    // Extended messages map to type + 64, messages with objects to type + 32, and the rest to the
    // bare control type.
    const auto code = static_cast<std::uint16_t>(extended       ? type + 64U
                                                 : objects != 0 ? type + 32U
                                                                : type);
    // The source acknowledges with the raw message's own ID; a GoodCRC sent raw gets no
    // acknowledgement of its own.
    if (code != pd::kGoodCrc) {
        Bytes crc;
        putU16(crc, pd::header(pd::kGoodCrc, true, static_cast<std::uint8_t>((h >> 9) & 0x7U), 0,
                               false));
        out.push_back(toRecord(crc));
    }
    // For extended messages the body passed on still begins with the extended header.
    answer(out, code, message.subspan(kHeaderSize, length - kHeaderSize), partner);
    return out;
}

// There is no GoodCRC and no answer. Each copy carries the tester's current ID, which is not
// advanced afterwards.
std::vector<TraceRecord> PdTrace::unanswered(std::uint8_t type, std::uint8_t messageClass,
                                             std::span<const std::uint8_t> data) {
    std::vector<TraceRecord> out;
    const Bytes message = build(type, false, messageClass, data, testerId_);
    for (std::uint8_t i = 0; i < kRetries; ++i) {
        out.push_back(toRecord(message));
    }
    return out;
}

void PdTrace::answer(std::vector<TraceRecord>& out, std::uint16_t code,
                     std::span<const std::uint8_t> body, const PdPartnerView& partner) {
    const auto control = [&](std::uint8_t type) {
        transmit(out, dataMessage(type, true, {}), true);
    };
    // Replies go out as a single chunk through build, so data beyond 26 bytes would be cut off.
    const auto extendedReply = [&](std::uint8_t type, const Bytes& data) {
        transmit(out, build(type, true, pd::kClassExtended, data, 0), true);
    };
    // active can be null when no profile is listed as active, so each use checks it first.
    const ListedProfile* active = partner.active;
    switch (code) {
        case pd::kGetSourceCap:
            sourceCapabilities(out, partner);
            return;
        case pd::kSoftReset:
            // Because sourceId_ is cleared first, the Accept goes out with ID 0. Source
            // capabilities follow, and when the active profile is PD the contract is agreed again
            // at its position and requested voltage.
            sourceId_ = 0;  // the receiver clears its counter too before it accepts
            control(pd::kAccept);
            sourceCapabilities(out, partner);
            if (active && active->offer.isPd()) {
                contract(out, active->pdoPosition, partner.requestedMv,
                         active->offer.ratedMaAt(partner.requestedMv), partner);
            }
            return;
        case pd::kDataReset:
            control(pd::kAccept);
            control(pd::kDataResetComplete);
            return;
        // 4 ID bytes, 4 XID bytes and 6 more come to 14, padded to 23, and the watts byte makes
        // 24, which fits one chunk.
        case pd::kGetSourceCapExtended: {
            Bytes data;
            putU16(data, kVendorId);
            putU16(data, kProductId);
            putU32(data, 0);                              // XID
            data.insert(data.end(), {1, 1, 0, 3, 0, 0});  // fw, hw, regulation, hold-up ...
            data.resize(23, 0);  // peak currents, touch temperature, inputs, batteries
            data.push_back(sourcePowerWatts(partner.offers));
            extendedReply(pd::kSourceCapabilitiesExtended, data);
            return;
        }
        case pd::kGetStatus: {
            // The first byte is the temperature rounded to whole degrees; seven bytes in all.
            const Bytes data{
                static_cast<std::uint8_t>(std::lround(partner.temperatureC)), 0x02, 0, 0, 0, 0, 0};
            extendedReply(pd::kStatus, data);
            return;
        }
        // With a PPS profile active: voltage as 16 bits in 20 mV units, then current in 50 mA
        // units capped at 254, then a zero byte; 5000 mV at 1000 mA gives 250 and 20. Any other
        // case draws Not_Supported.
        case pd::kGetPpsStatus:
            if (active && active->offer.isPps()) {
                Bytes data;
                putU16(data, static_cast<std::uint16_t>(partner.requestedMv / 20));
                data.push_back(static_cast<std::uint8_t>(std::min(254.0, partner.loadMa / 50)));
                data.push_back(0);
                extendedReply(pd::kPpsStatus, data);
            } else {
                control(pd::kNotSupported);
            }
            return;
        case pd::kGetSourceInfo: {
            // One watt value fills bits 0-7, 8-15 and 16-23, with bit 31 set; 65 W gives
            // 0x80414141.
            const std::uint32_t watts = sourcePowerWatts(partner.offers);
            const std::array<std::uint32_t, 1> sido{(1U << 31) | (watts << 16) | (watts << 8) |
                                                    watts};
            transmit(out, dataMessage(pd::kSourceInfo, true, sido), true);
            return;
        }
        case pd::kGetRevision: {
            const std::array<std::uint32_t, 1> rmdo{0x31100000U};  // revision 3.1, version 1.0
            transmit(out, dataMessage(pd::kRevision, true, rmdo), true);
            return;
        }
        // The object position is the top nibble of the fourth body byte, which is bits 28-31 of
        // the little-endian object. A body shorter than four bytes counts as position 0 and is
        // rejected. Acceptance changes no partner state here.
        case 32 + pd::kRequest: {
            const std::uint8_t position =
                body.size() >= 4 ? static_cast<std::uint8_t>(body[3] >> 4) : std::uint8_t{0};
            if (position == 0 || position > partner.offers.size()) {
                control(pd::kReject);
                return;
            }
            control(pd::kAccept);
            control(pd::kPsRdy);
            return;
        }
        // 14 codes give a count byte of 14, a zero byte and 28 letters, 30 bytes in all, which
        // chunked sends in two chunks.
        case pd::kGetCountryCodes: {
            Bytes data{static_cast<std::uint8_t>(kCountryCodes.size() / 2), 0};
            data.insert(data.end(), kCountryCodes.begin(), kCountryCodes.end());
            chunked(out, pd::kCountryCodes, data);
            return;
        }
        // The IDs plus the 12-character name without a terminator make 16 bytes, which fits one
        // chunk.
        case 64 + pd::kGetManufacturerInfo: {
            Bytes data;
            putU16(data, kVendorId);
            putU16(data, kProductId);
            constexpr std::string_view kName = "Wattline PSU";
            data.insert(data.end(), kName.begin(), kName.end());
            extendedReply(pd::kManufacturerInfo, data);
            return;
        }
        case pd::kNotSupported:
        case 32 + 3:  // BIST
        case 32 + 4:  // Sink_Capabilities
        case 32 + 5:  // Battery_Status
        case 32 + 6:  // Alert
        case pd::kGoodCrc:
            return;  // taken without an answer
        // Every code not listed above, including any other extended message, draws Not_Supported
        // from the source.
        default:
            control(pd::kNotSupported);
            return;
    }
}

}  // namespace wattline::sim
