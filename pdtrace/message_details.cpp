// SPDX-License-Identifier: GPL-3.0-or-later
#include "pdtrace/message_details.h"

#include <algorithm>

#include "common/hex_digit.h"
#include "common/text_format.h"
#include "pdtrace/data_objects.h"
#include "pdtrace/extended_data.h"
#include "pdtrace/power_objects.h"
#include "pdtrace/trace_line.h"
#include "pdtrace/vdm_objects.h"

namespace wattline {

namespace {

// Data message types.
enum DataType : std::uint8_t {
    kSourceCapabilities = 1,
    kRequest = 2,
    kBist = 3,
    kSinkCapabilities = 4,
    kBatteryStatus = 5,
    kAlert = 6,
    kGetCountryInfo = 7,
    kEnterUsb = 8,
    kEprRequest = 9,
    kEprMode = 10,
    kSourceInfo = 11,
    kRevision = 12,
    kVendorDefined = 15,
};

// These two extended message codes carry power data objects, so extendedData decodes them as EPR
// capabilities instead of passing them to decodeExtendedData.
constexpr PdMessageCode kEprSourceCapabilities = 81;
constexpr PdMessageCode kEprSinkCapabilities = 82;
// One chunk carries at most this many data bytes; a message at most this many in all.
constexpr std::size_t kChunkBytes = 26;
// The extended header's data size field has 9 bits and can announce up to 511; a size above this
// limit is only reported as a problem, and the decoding still goes on.
constexpr std::size_t kLargestData = 260;

// Reads one object least significant byte first, so the bytes 0x78 0x56 0x34 0x12 give 0x12345678;
// the caller must make sure that four bytes are there from first on.
std::uint32_t objectAt(std::span<const std::uint8_t> bytes, std::size_t first) {
    return static_cast<std::uint32_t>(bytes[first]) |
           (static_cast<std::uint32_t>(bytes[first + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[first + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[first + 3]) << 24);
}

// Whole 4-byte objects, least significant byte first; a last partial one is left out.
std::vector<std::uint32_t> objectsOf(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint32_t> objects;
    // The condition stops before a partial object: 10 bytes give two objects, and bytes 8 and 9
    // are dropped.
    for (std::size_t at = 0; at + kPdObjectBytes <= bytes.size(); at += kPdObjectBytes) {
        objects.push_back(objectAt(bytes, at));
    }
    return objects;
}

void unexpectedObjects(MessageDetails& d, std::span<const std::uint32_t> objects,
                       std::size_t expected) {
    // Every object from index expected on is shown raw and carries the count problem; when there
    // are no more objects than expected, nothing is added.
    for (std::size_t i = expected; i < objects.size(); ++i) {
        DecodedPart part = rawObject(objects[i], "unexpected", "Unexpected object");
        part.problems.push_back(formatText("The message has %zu data object%s, not %zu", expected,
                                           expected == 1 ? "" : "s", objects.size()));
        d.objects.push_back(std::move(part));
    }
}

// The offered object a request position refers to, or why it is not known.
std::optional<std::uint32_t> offeredAt(const DecodeContext::Offers& offers, unsigned position,
                                       std::string& reason) {
    // seen stays false until setOffers has run for that power role, so a request before any
    // capabilities cannot be resolved.
    if (!offers.seen) {
        reason =
            "Offered object not seen: no capabilities from the other side earlier in "
            "the trace";
        return std::nullopt;
    }
    // Positions are counted from 1, so 0 is never valid, and neither is a position past the count
    // stored by setOffers.
    if (position == 0 || position > offers.count) {
        reason = formatText("Object #%u was not offered: the latest capabilities hold %u", position,
                            offers.count);
        return std::nullopt;
    }
    const std::uint32_t object = offers.objects[position - 1];
    // A zero within the count can only come from capabilities that held a zero object, such as an
    // empty position of EPR capabilities.
    if (object == 0) {
        reason = formatText("Object #%u is an empty position of the latest capabilities", position);
        return std::nullopt;
    }
    return object;
}

DecodedPart capabilityObject(std::uint32_t object, bool source, unsigned position, bool epr) {
    // Only EPR capabilities treat a zero object as an empty position; in ordinary capabilities a
    // zero goes to decodePowerObject like any other object. The position is inserted as the first
    // value.
    if (epr && object == 0) {
        DecodedPart part = rawObject(object, "empty", "Empty position");
        part.summary = "Empty position";
        part.values.insert(
            part.values.begin(),
            DetailValue{"object_position", DetailValue::Type::Integer, position, false, {}});
        return part;
    }
    return decodePowerObject(object, source, position);
}

void capabilities(MessageDetails& d, std::span<const std::uint32_t> objects, bool source,
                  bool epr) {
    for (std::size_t i = 0; i < objects.size(); ++i) {
        d.objects.push_back(
            capabilityObject(objects[i], source, static_cast<unsigned>(i + 1), epr));
    }
    if (!objects.empty()) {
        const std::uint32_t first = objects[0];
        // Bits 19-10 of a fixed supply object give its voltage in 50 mV units, so 100 means 5 V;
        // the problem is attached to object 1 of the message.
        if (powerObjectType(first) != PowerObjectType::Fixed || bitField(first, 19, 10) != 100) {
            d.objects[0].problems.push_back("The first object should be a fixed 5 V supply");
        }
    }
}

void request(MessageDetails& d, std::span<const std::uint32_t> objects,
             const DecodeContext& context) {
    // dataMessage only calls this with at least one object. Bits 31-28 give the requested
    // position, 0 to 15.
    const std::uint32_t rdo = objects[0];
    const auto position = static_cast<unsigned>(bitField(rdo, 31, 28));
    std::string reason;
    // The offer is looked up for the opposite power role (powerRole ^ 1), because the capabilities
    // that this request answers were sent by the other side.
    const auto offered = offeredAt(context.offersFrom(d.header.powerRole ^ 1U), position, reason);
    d.objects.push_back(decodeRequestObject(rdo, offered, reason, false));
    unexpectedObjects(d, objects, 1);
}

void eprRequest(MessageDetails& d, std::span<const std::uint32_t> objects,
                const DecodeContext& context) {
    const std::uint32_t rdo = objects[0];
    const auto position = static_cast<unsigned>(bitField(rdo, 31, 28));
    std::string reason;
    const auto known = offeredAt(context.offersFrom(d.header.powerRole ^ 1U), position, reason);
    // Without the copy, the request is decoded against the offer recorded earlier, if there is
    // one, and the missing copy is noted.
    if (objects.size() < 2) {
        d.objects.push_back(decodeRequestObject(rdo, known, reason, true));
        d.objects.back().problems.push_back("No copy of the offered object");
        return;
    }
    const std::uint32_t copy = objects[1];
    // With a copy present, the request is decoded against the copy itself. The recorded offer is
    // only used to check that the two agree, and the copy is then shown as a source power object
    // at the requested position.
    d.objects.push_back(decodeRequestObject(rdo, copy, {}, true));
    if (known && *known != copy) {
        d.objects.back().problems.push_back(
            formatText("The copy differs from offered object #%u (0x%08X)", position, *known));
    }
    d.objects.push_back(decodePowerObject(copy, true, position));
    unexpectedObjects(d, objects, 2);
}

void dataMessage(MessageDetails& d, std::span<const std::uint32_t> objects,
                 DecodeContext& context) {
    // Control messages have no objects and leave d.objects empty.
    if (objects.empty()) {
        return;
    }
    using Single = DecodedPart (*)(std::uint32_t);
    // Serves every type that has exactly one object: the first object is decoded, and any further
    // ones are flagged.
    const auto single = [&](Single decode) {
        d.objects.push_back(decode(objects[0]));
        unexpectedObjects(d, objects, 1);
    };
    switch (d.header.messageType) {
        case kSourceCapabilities:
            capabilities(d, objects, true, false);
            // Offers are recorded after the decoding, so that a later Request can resolve its
            // position against them. Sink capabilities are not recorded.
            context.setOffers(d.header.powerRole, objects);
            return;
        case kRequest:
            request(d, objects, context);
            return;
        case kBist:
            d.objects.push_back(decodeBistObject(objects[0]));
            // BIST takes any number of test data objects after the first, without a count check.
            for (std::size_t i = 1; i < objects.size(); ++i) {
                d.objects.push_back(rawObject(objects[i], "test_data", "Test data"));
            }
            return;
        case kSinkCapabilities:
            capabilities(d, objects, false, false);
            return;
        case kBatteryStatus:
            return single(decodeBatteryStatusObject);
        case kAlert:
            return single(decodeAlertObject);
        case kGetCountryInfo:
            return single(decodeCountryCodeObject);
        case kEnterUsb:
            return single(decodeEnterUsbObject);
        case kEprRequest:
            eprRequest(d, objects, context);
            return;
        case kEprMode:
            return single(decodeEprModeObject);
        case kSourceInfo:
            return single(decodeSourceInfoObject);
        case kRevision:
            return single(decodeRevisionObject);
        case kVendorDefined:
            // decodeVendorDefined builds the whole object list, so this assignment replaces
            // d.objects.
            d.objects = decodeVendorDefined(objects, d.header);
            return;
        default:
            // Types 13 and 14, and any other type not listed, show their objects raw.
            for (std::uint32_t object : objects) {
                d.objects.push_back(rawObject(object, "unknown", "Data object"));
            }
            return;
    }
}

// The data of a whole extended message.
void extendedData(MessageDetails& d, PdMessageCode code, std::span<const std::uint8_t> data,
                  DecodeContext& context) {
    // extendedMessage must already have emplaced d.extended before this call.
    DecodedPart& part = *d.extended;
    if (code == kEprSourceCapabilities || code == kEprSinkCapabilities) {
        const bool source = code == kEprSourceCapabilities;
        // The capability objects go to d.objects, while the summary and any size problem go to the
        // extended part; trailing bytes that do not fill an object are not decoded.
        const std::vector<std::uint32_t> objects = objectsOf(data);
        capabilities(d, objects, source, true);
        part.summary = formatText("%s capabilities: %zu objects",
                                  source ? "EPR source" : "EPR sink", objects.size());
        if (data.size() % kPdObjectBytes != 0) {
            part.problems.push_back("Data size is not a whole number of objects");
        }
        if (source) {
            // EPR source capabilities replace the offers that later requests, including EPR
            // requests, are checked against.
            context.setOffers(d.header.powerRole, objects);
        }
        return;
    }
    decodeExtendedData(code, data, part);
}

void extendedMessage(MessageDetails& d, PdMessageCode code, std::span<const std::uint8_t> payload,
                     DecodeContext& context) {
    // The extended part is emplaced first, so detailLines shows an extended section even when the
    // header is missing.
    d.extended.emplace();
    DecodedPart& part = *d.extended;
    part.kind = "extended";
    if (payload.size() < 2) {
        part.summary = "No extended header";
        part.problems.push_back(
            "An extended message needs at least one data object for its "
            "extended header");
        return;
    }
    // Bits 8-0 hold the data size, bit 9 is reserved, bit 10 is the chunk request, bits 14-11 the
    // chunk number and bit 15 the chunked flag. For example, 0x8834 is chunk 1 of a 52-byte
    // chunked message.
    const std::uint32_t header = payload[0] | (static_cast<std::uint32_t>(payload[1]) << 8);
    const std::uint32_t dataSize = bitField(header, 8, 0);
    const bool requestChunk = bitSet(header, 10);
    const std::uint32_t chunkNumber = bitField(header, 14, 11);
    const bool chunked = bitSet(header, 15);
    const std::span<const std::uint8_t> held = payload.subspan(2);
    part.raw = header;
    part.integer("data_size", dataSize)
        .boolean("chunked", chunked)
        .integer("chunk_number", chunkNumber)
        .boolean("request_chunk", requestChunk);
    checkReservedBits(part, header, 1U << 9);
    if (dataSize > kLargestData) {
        part.problems.push_back(
            formatText("Data size %u above the largest %zu", dataSize, kLargestData));
    }
    // A chunk request carries no data and leaves the chunk state untouched.
    if (requestChunk) {
        part.summary =
            formatText("Chunk request: asks for chunk %u of the %s", chunkNumber, d.name.c_str());
        if (dataSize != 0) {
            part.problems.push_back(
                formatText("A chunk request has data size 0, not %u", dataSize));
        }
        return;
    }
    if (!chunked) {
        if (held.size() < dataSize) {
            part.problems.push_back(formatText(
                "Holds %zu of its %u data bytes: the rest is beyond what one message carries",
                held.size(), dataSize));
        }
        // Bytes past the data size are padding up to whole objects and are cut off. A shortfall is
        // reported, and what is held still gets decoded.
        extendedData(d, code, held.first(std::min<std::size_t>(held.size(), dataSize)), context);
        return;
    }
    // Chunk n carries bytes 26n on of the data; the last chunk is padded to whole objects.
    const std::size_t first = std::size_t{chunkNumber} * kChunkBytes;
    // Example: with a data size of 60, chunk 2 starts at byte 52 and expects min(26, 8) = 8 bytes,
    // while chunk 3 starts at 78, past the size, and expects 0.
    const std::size_t expected =
        dataSize > first ? std::min(kChunkBytes, std::size_t{dataSize} - first) : 0;
    // The padding after the expected bytes is dropped, and a shorter chunk keeps only what it
    // holds.
    const std::span<const std::uint8_t> bytes = held.first(std::min(held.size(), expected));
    if (held.size() < expected) {
        part.problems.push_back(
            formatText("Chunk holds %zu of its %zu data bytes", held.size(), expected));
    }
    // Chunks are tracked separately for each sender's power role, so chunked messages from the two
    // sides do not mix.
    DecodeContext::Chunks& chunks = context.chunksFrom(d.header.powerRole);
    // A chunk sent again (its GoodCRC lost, or asked for again) repeats the one before.
    if (chunkNumber > 0 && (chunks.active || chunks.complete) && chunks.code == code &&
        chunks.dataSize == dataSize && chunkNumber + 1U == chunks.nextChunk) {
        // nextChunk is one past the chunk stored last, so this matches a resend of that same
        // chunk, even after the message has completed. A resent chunk 0 is excluded and starts
        // over instead. The repeat is not stored again and triggers no decoding.
        const bool same = first + bytes.size() <= chunks.received &&
                          std::equal(bytes.begin(), bytes.end(), chunks.data.begin() + first);
        part.summary = formatText(
            "Chunk %u again: bytes %zu-%zu of %u, a repeat of the chunk "
            "received before",
            chunkNumber, first + 1, first + bytes.size(), dataSize);
        if (!same) {
            part.problems.push_back(
                formatText("Chunk %u repeated with other data than before", chunkNumber));
            part.lines.push_back("Data: " + hexBytes(bytes));
        }
        return;
    }
    // Chunk 0 always starts a new assembly and drops any unfinished one.
    if (chunkNumber == 0) {
        chunks.active = true;
        chunks.complete = false;
        chunks.code = code;
        chunks.dataSize = static_cast<std::uint16_t>(dataSize);
        chunks.nextChunk = 0;
        chunks.received = 0;
    } else if (!chunks.active || chunks.code != code || chunks.nextChunk != chunkNumber ||
               chunks.dataSize != dataSize) {
        part.summary = formatText(
            "Chunk %u: bytes %zu-%zu of %u (the earlier chunks were not "
            "seen)",
            chunkNumber, first + 1, first + bytes.size(), dataSize);
        part.problems.push_back(formatText("Chunk %u without the chunks before it", chunkNumber));
        part.lines.push_back("Data: " + hexBytes(bytes));
        // A chunk out of order or from another message is shown raw and ends the assembly, so
        // every later chunk fails too until a new chunk 0 arrives.
        chunks.active = false;
        chunks.complete = false;
        return;
    }
    // The copy is clipped to what the buffer can still hold, and received counts only the bytes
    // actually stored.
    const std::size_t room = chunks.data.size() - chunks.received;
    std::copy_n(bytes.begin(), std::min(room, bytes.size()), chunks.data.begin() + chunks.received);
    chunks.received = static_cast<std::uint16_t>(chunks.received + std::min(room, bytes.size()));
    chunks.nextChunk = static_cast<std::uint8_t>(chunkNumber + 1);
    // More chunks are expected only while the size is not yet reached and this chunk was full; a
    // short chunk ends the assembly with what has arrived.
    if (chunks.received < dataSize && bytes.size() == expected) {
        part.summary = formatText("Chunk %u: bytes %zu-%zu of %u; more chunks follow", chunkNumber,
                                  first + 1, first + bytes.size(), dataSize);
        return;
    }
    // Complete, or cut short by a damaged chunk: what arrived is decoded either way.
    chunks.active = false;
    chunks.complete = true;
    // Example: 60 bytes arrive as 26, 26 and 8. The third chunk brings received to 60 and adds the
    // line "Chunk 2 completes the 60 bytes sent in 3 chunks". A message that fits in chunk 0 gets
    // no such line.
    if (chunkNumber > 0) {
        part.lines.push_back(formatText("Chunk %u completes the %u bytes sent in %u chunks",
                                        chunkNumber, dataSize, chunkNumber + 1));
    }
    // complete stays true after this, so a resend of the final chunk is recognised as a repeat
    // instead of a chunk without its predecessors.
    extendedData(d, code, std::span<const std::uint8_t>(chunks.data).first(chunks.received),
                 context);
}

std::string trimmed(std::string_view text) {
    // Only spaces are trimmed. An empty or all-space text gives an empty string.
    const std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
        return {};
    }
    const std::size_t end = text.find_last_not_of(' ');
    return std::string(text.substr(begin, end - begin + 1));
}

void partLines(std::vector<std::string>& out, const DecodedPart& part, const std::string& title,
               const std::string& indent) {
    // The title is followed directly by the summary. Lines come next, then problems, each with the
    // indent in front.
    out.push_back(title + part.summary);
    for (const std::string& line : part.lines) {
        out.push_back(indent + line);
    }
    for (const std::string& problem : part.problems) {
        out.push_back(indent + "Problem: " + problem);
    }
}

}  // namespace

// Each builder appends a value and returns the part, so calls can be chained as extendedMessage
// does.
DecodedPart& DecodedPart::integer(std::string key, std::int64_t value) {
    values.push_back({std::move(key), DetailValue::Type::Integer, value, false, {}});
    return *this;
}

DecodedPart& DecodedPart::boolean(std::string key, bool value) {
    values.push_back({std::move(key), DetailValue::Type::Boolean, 0, value, {}});
    return *this;
}

DecodedPart& DecodedPart::text(std::string key, std::string value) {
    values.push_back({std::move(key), DetailValue::Type::Text, 0, false, std::move(value)});
    return *this;
}

const DetailValue* DecodedPart::value(std::string_view key) const {
    // Returns the first value with the key, or nullptr when there is none. The pointer points into
    // values, so later appends can invalidate it.
    const auto it = std::find_if(values.begin(), values.end(),
                                 [key](const DetailValue& v) { return v.key == key; });
    return it == values.end() ? nullptr : &*it;
}

void DecodeContext::setOffers(std::uint8_t powerRole, std::span<const std::uint32_t> objects) {
    // The role is masked to one bit, so it always selects one of two slots.
    Offers& offers = offers_[powerRole & 1];
    offers.seen = true;
    // Objects past kMaxOffers are dropped, and the slots past the count are zeroed, so no object
    // from older capabilities remains.
    offers.count = static_cast<std::uint8_t>(std::min(objects.size(), kMaxOffers));
    offers.objects.fill(0);
    std::copy_n(objects.begin(), offers.count, offers.objects.begin());
}

MessageDetails decodeMessage(std::span<const std::uint8_t> message, DecodeContext& context) {
    MessageDetails d;
    d.byteCount = message.size();
    // The header and name are decoded before the length check, so a message that is too short
    // still has a name for detailLines.
    d.header = decodeHeader(message);
    const PdMessageCode code = messageCodeOf(d.header);
    d.name = std::string(messageNameOf(code));
    if (message.size() < kPdHeaderBytes) {
        d.problems.push_back(formatText("Only %zu byte%s: shorter than a message header",
                                        message.size(), message.size() == 1 ? "" : "s"));
        return d;
    }
    if (d.name == kReservedMessageName) {
        d.problems.push_back(formatText("Reserved %s message type %u",
                                        d.header.extended           ? "extended"
                                        : d.header.objectCount != 0 ? "data"
                                                                    : "control",
                                        d.header.messageType));
    }
    if (d.header.revision == 3) {
        d.problems.push_back("Reserved specification revision (bits 7-6 are 11)");
    }
    // The byte count that the header's object count implies. A shortfall and an excess are both
    // reported, and an excess is ignored.
    const std::size_t announced =
        kPdHeaderBytes + std::size_t{d.header.objectCount} * kPdObjectBytes;
    if (message.size() < announced) {
        d.problems.push_back(formatText(
            "The header announces %u data object%s (%zu bytes) but the message holds %zu",
            d.header.objectCount, d.header.objectCount == 1 ? "" : "s", announced, message.size()));
    } else if (message.size() > announced) {
        d.problems.push_back(formatText("%zu bytes after the announced data objects ignored",
                                        message.size() - announced));
    }
    // The payload ends at whichever comes first, the message's end or the announced objects. The
    // earlier return guarantees that the subtraction cannot go below zero.
    const std::span<const std::uint8_t> payload =
        message.subspan(kPdHeaderBytes, std::min(message.size(), announced) - kPdHeaderBytes);
    if (d.header.extended) {
        extendedMessage(d, code, payload, context);
    } else {
        const std::vector<std::uint32_t> objects = objectsOf(payload);
        dataMessage(d, objects, context);
    }
    return d;
}

bool changesDecodeContext(const PdHeader& header) {
    // These are the messages whose decoding writes to the context: every extended one, because its
    // chunk state is tracked, and Source_Capabilities with objects. A Request only reads the
    // context.
    return header.extended ||
           (header.objectCount != 0 && header.messageType == kSourceCapabilities);
}

MessageDetails hardResetDetails() {
    // A hard reset has no header or objects; the flag makes detailLines print one line only.
    MessageDetails d;
    d.name = std::string(messageNameOf(kHardResetCode));
    d.hardReset = true;
    return d;
}

std::optional<std::vector<std::uint8_t>> rawMessageBytes(std::string_view rawField) {
    // Only a lowercase "0x" followed by whole bytes is accepted. "0x" alone gives an empty vector,
    // which decodeMessage then reports as shorter than a header.
    if (!rawField.starts_with("0x") || rawField.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 2; i < rawField.size(); i += 2) {
        const int high = hexDigitValue(rawField[i]);
        const int low = hexDigitValue(rawField[i + 1]);
        // Any character that is not a hex digit refuses the whole field.
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::optional<MessageDetails> decodeTraceLine(std::string_view line, DecodeContext& context) {
    // The raw message is the field after the last comma; a line without a comma is not a message
    // line.
    const std::size_t comma = line.rfind(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string raw = trimmed(line.substr(comma + 1));
    if (raw.empty()) {
        // An empty raw field is a message only when Hard Reset is the first field or a field in
        // the middle; any other line with an empty raw field gives nothing.
        const bool hardReset =
            line.starts_with("Hard Reset,") || line.find(",Hard Reset,") != std::string_view::npos;
        return hardReset ? std::optional(hardResetDetails()) : std::nullopt;
    }
    const auto bytes = rawMessageBytes(raw);
    if (!bytes) {
        return std::nullopt;
    }
    return decodeMessage(*bytes, context);
}

std::vector<std::string> detailLines(const MessageDetails& d) {
    std::vector<std::string> out;
    // A hard reset has no header to describe, so its single line is the whole output.
    if (d.hardReset) {
        out.push_back(d.name + ": sent by the message generator (signalling, not a message)");
        return out;
    }
    std::string heading = d.name + ": " + std::string(dataRoleText(d.header.dataRole)) + ", " +
                          std::string(powerRoleText(d.header.powerRole)) + ", revision " +
                          std::string(revisionText(d.header.revision)) +
                          formatText(", message ID %u", d.header.messageId);
    if (d.header.objectCount != 0) {
        heading += formatText(", %u data object%s", d.header.objectCount,
                              d.header.objectCount == 1 ? "" : "s");
    }
    out.push_back(heading);
    for (const std::string& problem : d.problems) {
        out.push_back("Problem: " + problem);
    }
    if (d.extended) {
        const DecodedPart& e = *d.extended;
        std::string title = "Extended data: ";
        // raw is set once the payload holds the extended header. Without it, the plain title is
        // used, and the summary says that the header is missing.
        if (e.raw) {
            const DetailValue* size = e.value("data_size");
            // The chunk text is a temporary string that lives until the end of this statement,
            // which is long enough for the call that formats it.
            title = formatText("Extended header 0x%04X (data size %lld%s%s): ", *e.raw,
                               static_cast<long long>(size ? size->integer : 0),
                               bitSet(*e.raw, 15)
                                   ? formatText(", chunk %u", bitField(*e.raw, 14, 11)).c_str()
                                   : ", unchunked",
                               bitSet(*e.raw, 10) ? ", chunk request" : "");
        }
        partLines(out, e, title, "    ");
    }
    // Objects are numbered from 1 in their order in d.objects, and their raw value is shown when
    // one is set.
    for (std::size_t i = 0; i < d.objects.size(); ++i) {
        const DecodedPart& part = d.objects[i];
        std::string title = formatText("Object %zu", i + 1);
        if (part.raw) {
            title += formatText(" (0x%08X)", *part.raw);
        }
        partLines(out, part, title + ": ", "    ");
    }
    return out;
}

}  // namespace wattline
