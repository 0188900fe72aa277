// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdtrace/pd_message.h"

namespace wattline {

// One named value of a decoded part, as `wattline-cli decode --json` writes it: quantities in
// integer units (mV, mA, mW), flags as booleans, codes and names as text.
struct DetailValue {
    enum class Type { Integer, Boolean, Text };
    std::string key;
    Type type = Type::Integer;
    std::int64_t integer = 0;
    bool flag = false;
    std::string text;
};

// One decoded piece of a message: a data object, or the data of an extended message.
struct DecodedPart {
    // fixed_supply, battery, variable_supply, pps, spr_avs, epr_avs, request, epr_request, bist,
    // vdm, other; "extended" for the data of an extended message.
    std::string kind = "other";
    std::optional<std::uint32_t> raw;   //!< the data object as sent
    std::string summary;                //!< plain words with units: "Fixed 9.00 V 3.00 A"
    std::vector<std::string> lines;     //!< further plain-words lines (flags, sub-fields)
    std::vector<std::string> problems;  //!< reserved values, malformed fields, mismatches
    std::vector<DetailValue> values;
    std::vector<DecodedPart> offered;  //!< a request's offered object, when known

    DecodedPart& integer(std::string key, std::int64_t value);
    DecodedPart& boolean(std::string key, bool value);
    DecodedPart& text(std::string key, std::string value);
    const DetailValue* value(std::string_view key) const;
};

// A message decoded for display: its header and every part that could be read.
struct MessageDetails {
    PdHeader header;
    std::string name;           //!< messageNameOf the message's code
    bool hardReset = false;     //!< the generator's own "Hard Reset" line, without a message
    std::size_t byteCount = 0;  //!< message bytes given
    std::vector<DecodedPart> objects;
    std::optional<DecodedPart> extended;
    std::vector<std::string> problems;  //!< about the message as a whole
};

// What decoding a message needs from the messages before it in the same trace: the latest
// capabilities each side offered (a request refers to the other side's) and extended messages
// being sent in chunks. A value: copied freely, so a trace can keep it at checkpoints.
class DecodeContext {
public:
    // At most 7 objects in a Source_Capabilities message and up to 15 addressable positions in
    // an EPR one.
    static constexpr std::size_t kMaxOffers = 15;
    // The largest extended message data (the 9-bit data size field).
    static constexpr std::size_t kMaxExtendedBytes = 511;

    struct Offers {
        bool seen = false;
        std::uint8_t count = 0;
        std::array<std::uint32_t, kMaxOffers> objects{};
    };
    // The latest capabilities sent by the side with this power role (1 Source, 0 Sink).
    const Offers& offersFrom(std::uint8_t powerRole) const { return offers_[powerRole & 1]; }
    void setOffers(std::uint8_t powerRole, std::span<const std::uint32_t> objects);

    // An extended message arriving in chunks from the side with this power role.
    struct Chunks {
        bool active = false;
        bool complete = false;  //!< the last one ended; its data is kept to spot a repeat
        PdMessageCode code = 0;
        std::uint16_t dataSize = 0;
        std::uint8_t nextChunk = 0;
        std::uint16_t received = 0;
        std::array<std::uint8_t, kMaxExtendedBytes> data{};
    };
    Chunks& chunksFrom(std::uint8_t powerRole) { return chunks_[powerRole & 1]; }

private:
    std::array<Offers, 2> offers_{};
    std::array<Chunks, 2> chunks_{};
};

// Decodes one message (wire order: header, then data objects or extended header and data)
// against the trace before it, and records in the context what later messages need. Reads only
// the bytes given: a message shorter than its header announces decodes what it holds and says
// what is missing; reserved and malformed values decode as such with their raw value.
MessageDetails decodeMessage(std::span<const std::uint8_t> message, DecodeContext& context);

// Whether decoding a message with this header can change the context for later messages
// (capabilities, extended messages and their chunks); others may be passed over when only the
// context is wanted.
bool changesDecodeContext(const PdHeader& header);

// The details of the generator's own "Hard Reset" line.
MessageDetails hardResetDetails();

// The message bytes of a trace line's raw field ("0x" and two hex digits per byte); nothing
// when the field is not that.
std::optional<std::vector<std::uint8_t>> rawMessageBytes(std::string_view rawField);

// The details of a trace line (as stored or exported): decoded from its raw field, or the hard
// reset line. Nothing when the line holds no message.
std::optional<MessageDetails> decodeTraceLine(std::string_view line, DecodeContext& context);

// The details as plain-words lines: a heading (name, roles, revision, message ID), then each
// part with its summary, further lines indented.
std::vector<std::string> detailLines(const MessageDetails& details);

}  // namespace wattline
