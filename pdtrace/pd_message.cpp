// SPDX-License-Identifier: GPL-3.0-or-later
#include "pdtrace/pd_message.h"

#include <algorithm>

namespace wattline {

namespace {

// The standard's message names written with underscores; "Hard Reset" is ours and keeps its
// blank.
constexpr PdMessageName kGeneratorMessages[] = {
    {3, "Accept"},
    {4, "Reject"},
    {6, "PS_RDY"},
    {7, "Get_Source_Cap"},
    {12, "Wait"},
    {13, "Soft_Reset"},
    {14, "Data_Reset"},
    {15, "Data_Reset_Complete"},
    {16, "Not_Supported"},
    {17, "Get_Source_Cap_Extended"},
    {18, "Get_Status"},
    {20, "Get_PPS_Status"},
    {21, "Get_Country_Codes"},
    {23, "Get_Source_Info"},
    {24, "Get_Revision"},
    {34, "Request"},
    {35, "BIST"},
    {36, "Sink_Capabilities"},
    {37, "Battery_Status"},
    {38, "Alert"},
    {39, "Get_Country_Info"},
    {41, "EPR_Request"},
    {42, "EPR_Mode"},
    {44, "Revision"},
    {47, "Vendor_Defined"},
    {66, "Status"},
    {67, "Get_Battery_Cap"},
    {68, "Get_Battery_Status"},
    {69, "Battery_Capabilities"},
    {70, "Get_Manufacturer_Info"},
    {71, "Manufacturer_Info"},
    {72, "Security_Request"},
    {73, "Security_Response"},
    {74, "Firmware_Update_Request"},
    {75, "Firmware_Update_Response"},
    {77, "Country_Info"},
    {78, "Country_Codes"},
    {79, "Sink_Capabilities_Extended"},
    {80, "Extended_Control"},
    {82, "EPR_Sink_Capabilities"},
    {94, "Vendor_Defined_Extended"},
    {96, "Hard Reset"},
};

// Names the tracer shows but the generator does not send; findEntry searches this table only after
// the generator table misses.
constexpr PdMessageName kDecodeOnlyMessages[] = {
    {1, "GoodCRC"},
    {2, "GotoMin"},
    {5, "Ping"},
    {8, "Get_Sink_Cap"},
    {9, "DR_Swap"},
    {10, "PR_Swap"},
    {11, "VCONN_Swap"},
    {19, "FR_Swap"},
    {22, "Get_Sink_Cap_Extended"},
    {33, "Source_Capabilities"},
    {40, "Enter_USB"},
    {43, "Source_Info"},
    {65, "Source_Capabilities_Extended"},
    {76, "PPS_Status"},
    {81, "EPR_Source_Capabilities"},
};

// No name is longer than this; names are copied into 64-character buffers elsewhere.
constexpr std::size_t kMaxNameChars = 63;

// Scans the generator table, then the decode-only table, and returns the first entry the predicate
// accepts, or nullptr when neither holds one; the pointer refers into a static array, so it stays
// valid for the whole run.
template <typename Match>
const PdMessageName* findEntry(Match match) {
    for (const auto table : {generatorMessageTable(), decodeOnlyMessageTable()}) {
        const auto it = std::find_if(table.begin(), table.end(), match);
        if (it != table.end()) {
            return &*it;
        }
    }
    return nullptr;
}

}  // namespace

std::span<const PdMessageName> generatorMessageTable() {
    return kGeneratorMessages;
}

std::span<const PdMessageName> decodeOnlyMessageTable() {
    return kDecodeOnlyMessages;
}

PdHeader decodeHeader(std::span<const std::uint8_t> message) {
    const auto byteAt = [&](std::size_t i) -> unsigned {
        return i < message.size() ? message[i] : 0;
    };
    // The header travels least significant byte first. For example, bytes 0xA1 0x11 give 0x11A1:
    // type 1, data role 1, revision 2, power role 1, message ID 0 and one object, which
    // messageCodeOf turns into code 33.
    const unsigned header = byteAt(0) | (byteAt(1) << 8);
    PdHeader h;
    h.messageType = static_cast<std::uint8_t>(header & 0x1F);
    h.dataRole = static_cast<std::uint8_t>((header >> 5) & 0x1);
    h.revision = static_cast<std::uint8_t>((header >> 6) & 0x3);
    h.powerRole = static_cast<std::uint8_t>((header >> 8) & 0x1);
    h.messageId = static_cast<std::uint8_t>((header >> 9) & 0x7);
    h.objectCount = static_cast<std::uint8_t>((header >> 12) & 0x7);
    h.extended = (header & 0x8000) != 0;
    // objectCount is three bits, so at most 7 x 4 = 28 bytes are copied into the 32-byte array;
    // bytes past the end of a short message come in as zero through byteAt.
    for (std::size_t i = 0; i < std::size_t{h.objectCount} * kPdObjectBytes; ++i) {
        h.objects[i] = static_cast<std::uint8_t>(byteAt(kPdHeaderBytes + i));
    }
    return h;
}

// The extended bit is checked first, so an extended message with objects still maps to 64 + type.
// messageType is only five bits, so the result tops out at 95 and never reaches kHardResetCode.
PdMessageCode messageCodeOf(const PdHeader& header) {
    if (header.extended) {
        return static_cast<PdMessageCode>(header.messageType + 64);
    }
    if (header.objectCount != 0) {
        return static_cast<PdMessageCode>(header.messageType + 32);
    }
    return header.messageType;
}

std::string_view messageNameOf(std::uint32_t code) {
    const PdMessageName* entry =
        findEntry([code](const PdMessageName& e) { return e.code == code; });
    // Cuts the name to kMaxNameChars so it fits the 64-character buffers used elsewhere; an
    // unknown code gets the reserved name instead.
    return entry ? entry->name.substr(0, kMaxNameChars) : kReservedMessageName;
}

// The comparison is exact, so "hard reset" finds nothing, while "Hard Reset" gives 96.
std::optional<std::uint32_t> messageCodeFromName(std::string_view name) {
    const PdMessageName* entry =
        findEntry([name](const PdMessageName& e) { return e.name == name; });
    if (!entry) {
        return std::nullopt;
    }
    return entry->code;
}

std::string_view dataRoleText(std::uint8_t dataRole) {
    return dataRole == 1 ? "DFP" : "UFP";
}

std::string_view powerRoleText(std::uint8_t powerRole) {
    return powerRole == 1 ? "Source" : "Sink";
}

// decodeHeader keeps only two bits, so 3 is the only value that gives "Err".
std::string_view revisionText(std::uint8_t revision) {
    switch (revision) {
        case 0:
            return "1.0";
        case 1:
            return "2.0";
        case 2:
            return "3.0";
        default:
            return "Err";
    }
}

}  // namespace wattline
