// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace wattline {

// A PD message kind: message type + 32 x class (0 control, 1 data, 2 extended, 3 hard reset).
// The same code names a message and asks the tester to send one (low five bits the type, high
// three bits the class).
using PdMessageCode = std::uint8_t;

inline constexpr PdMessageCode kHardResetCode = 96;
inline constexpr std::string_view kReservedMessageName = "Reserved (Invalid Type)";

// Message bytes travel in wire order: the 16-bit header least significant byte first, then the
// data objects (four bytes each, least significant first) or, for an extended message, the
// extended header and its data.
inline constexpr std::size_t kPdHeaderBytes = 2;
inline constexpr std::size_t kPdObjectBytes = 4;
inline constexpr std::size_t kPdMaxObjects = 7;
inline constexpr std::size_t kPdMaxMessageBytes = kPdHeaderBytes + kPdMaxObjects * kPdObjectBytes;

// The decoded message header.
struct PdHeader {
    std::uint8_t messageType = 0;  //!< bits 0-4
    std::uint8_t dataRole = 0;     //!< bit 5: 1 DFP, 0 UFP
    std::uint8_t powerRole = 0;    //!< bit 8: 1 Source, 0 Sink
    std::uint8_t revision = 0;     //!< bits 6-7: 0 "1.0", 1 "2.0", 2 "3.0", 3 "Err"
    std::uint8_t messageId = 0;    //!< bits 9-11
    std::uint8_t objectCount = 0;  //!< bits 12-14
    // The 4 x objectCount bytes that follow the header; the rest is zero.
    std::array<std::uint8_t, 32> objects{};
    bool extended = false;  //!< bit 15
};

// Decodes bytes 0 and 1 and copies the data objects that follow. Bytes missing from a short
// message read as zero.
PdHeader decodeHeader(std::span<const std::uint8_t> message);

// The code of a received message: extended messages from the extended table whatever their
// object count, then data messages (objects present), then control messages. Never 96.
PdMessageCode messageCodeOf(const PdHeader& header);

struct PdMessageName {
    std::uint32_t code;
    std::string_view name;
};

// The 42 messages the generator offers, in the order they are added to its list.
std::span<const PdMessageName> generatorMessageTable();
// The 15 further messages the tracer names but the generator does not offer, in code order.
std::span<const PdMessageName> decodeOnlyMessageTable();

// The name of a code: the generator's table first, then the decode-only table; a code in
// neither gives kReservedMessageName.
std::string_view messageNameOf(std::uint32_t code);

// The code of an exact (case-sensitive) name, the generator's table searched first.
std::optional<std::uint32_t> messageCodeFromName(std::string_view name);

std::string_view dataRoleText(std::uint8_t dataRole);    // "DFP" / "UFP"
std::string_view powerRoleText(std::uint8_t powerRole);  // "Source" / "Sink"
std::string_view revisionText(std::uint8_t revision);    // "1.0" "2.0" "3.0" "Err"

}  // namespace wattline
