// SPDX-License-Identifier: GPL-3.0-or-later
// The PD message model: header decoding, message codes and the two name tables.
#include "pdtrace/pd_message.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

using namespace wattline;

namespace {

// Every named code; true marks the decode-only table.
struct Named {
    // Message code as messageCodeOf forms it: control messages keep their 5-bit type, data
    // messages add 32 and extended messages add 64, so the type-1 data message is 33 and the
    // type-15 extended one is 79.
    std::uint32_t code;
    const char* name;
    // Chooses which of the two tables must hold this code; the test requires it to be absent from
    // the other one.
    bool decodeOnly;
};
// Lists the codes in ascending order, the same order both tables are expected to keep. Code 96
// lies above 95, the highest code a header can produce (64 + 31).
const Named kAllNames[] = {
    {1, "GoodCRC", true},
    {2, "GotoMin", true},
    {3, "Accept", false},
    {4, "Reject", false},
    {5, "Ping", true},
    {6, "PS_RDY", false},
    {7, "Get_Source_Cap", false},
    {8, "Get_Sink_Cap", true},
    {9, "DR_Swap", true},
    {10, "PR_Swap", true},
    {11, "VCONN_Swap", true},
    {12, "Wait", false},
    {13, "Soft_Reset", false},
    {14, "Data_Reset", false},
    {15, "Data_Reset_Complete", false},
    {16, "Not_Supported", false},
    {17, "Get_Source_Cap_Extended", false},
    {18, "Get_Status", false},
    {19, "FR_Swap", true},
    {20, "Get_PPS_Status", false},
    {21, "Get_Country_Codes", false},
    {22, "Get_Sink_Cap_Extended", true},
    {23, "Get_Source_Info", false},
    {24, "Get_Revision", false},
    {33, "Source_Capabilities", true},
    {34, "Request", false},
    {35, "BIST", false},
    {36, "Sink_Capabilities", false},
    {37, "Battery_Status", false},
    {38, "Alert", false},
    {39, "Get_Country_Info", false},
    {40, "Enter_USB", true},
    {41, "EPR_Request", false},
    {42, "EPR_Mode", false},
    {43, "Source_Info", true},
    {44, "Revision", false},
    {47, "Vendor_Defined", false},
    {65, "Source_Capabilities_Extended", true},
    {66, "Status", false},
    {67, "Get_Battery_Cap", false},
    {68, "Get_Battery_Status", false},
    {69, "Battery_Capabilities", false},
    {70, "Get_Manufacturer_Info", false},
    {71, "Manufacturer_Info", false},
    {72, "Security_Request", false},
    {73, "Security_Response", false},
    {74, "Firmware_Update_Request", false},
    {75, "Firmware_Update_Response", false},
    {76, "PPS_Status", true},
    {77, "Country_Info", false},
    {78, "Country_Codes", false},
    {79, "Sink_Capabilities_Extended", false},
    {80, "Extended_Control", false},
    {81, "EPR_Source_Capabilities", true},
    {82, "EPR_Sink_Capabilities", false},
    {94, "Vendor_Defined_Extended", false},
    {96, "Hard Reset", false},
};

// Keeps the table's order, so comparing with a literal vector checks order as well as membership.
std::vector<std::uint32_t> codesOf(std::span<const PdMessageName> table) {
    std::vector<std::uint32_t> codes;
    for (const auto& entry : table) {
        codes.push_back(entry.code);
    }
    return codes;
}

}  // namespace

TEST(PdMessageNames, TablesHoldEveryNameInTheirOrder) {
    EXPECT_EQ(codesOf(generatorMessageTable()),
              (std::vector<std::uint32_t>{3,  4,  6,  7,  12, 13, 14, 15, 16, 17, 18, 20, 21, 23,
                                          24, 34, 35, 36, 37, 38, 39, 41, 42, 44, 47, 66, 67, 68,
                                          69, 70, 71, 72, 73, 74, 75, 77, 78, 79, 80, 82, 94, 96}));
    // Codes whose flag in kAllNames is true, in ascending order.
    EXPECT_EQ(codesOf(decodeOnlyMessageTable()),
              (std::vector<std::uint32_t>{1, 2, 5, 8, 9, 10, 11, 19, 22, 33, 40, 43, 65, 76, 81}));

    // Maps are keyed by code so that each kAllNames entry can be looked up whatever its position
    // in the table.
    std::map<std::uint32_t, std::string_view> generator;
    for (const auto& e : generatorMessageTable()) {
        generator[e.code] = e.name;
    }
    std::map<std::uint32_t, std::string_view> decodeOnly;
    for (const auto& e : decodeOnlyMessageTable()) {
        decodeOnly[e.code] = e.name;
    }
    // Each name must sit in exactly one table and must round-trip through both lookups, name to
    // code and code to name.
    for (const Named& n : kAllNames) {
        const auto& table = n.decodeOnly ? decodeOnly : generator;
        ASSERT_TRUE(table.contains(n.code)) << n.code;
        EXPECT_EQ(table.at(n.code), n.name) << n.code;
        EXPECT_FALSE((n.decodeOnly ? generator : decodeOnly).contains(n.code)) << n.code;
        EXPECT_EQ(messageNameOf(n.code), n.name);
        EXPECT_EQ(messageCodeFromName(n.name), n.code);
    }
}

// Unnamed codes fall back to one placeholder name, and unknown names give no code.
TEST(PdMessageNames, UnknownCodesAndNames) {
    std::set<std::uint32_t> named;
    for (const Named& n : kAllNames) {
        named.insert(n.code);
    }
    // Ranges past 96 to show that codes no header can produce also get the placeholder.
    for (std::uint32_t code = 0; code < 300; ++code) {
        if (!named.contains(code)) {
            EXPECT_EQ(messageNameOf(code), "Reserved (Invalid Type)") << code;
        }
    }
    EXPECT_FALSE(messageCodeFromName("accept"));  // case-sensitive
    // Only the spelling with a space, "Hard Reset", resolves.
    EXPECT_FALSE(messageCodeFromName("Hard_Reset"));
    // "Custom" is a generator choice, not a PD message, so it has no code.
    EXPECT_FALSE(messageCodeFromName("Custom"));
    EXPECT_FALSE(messageCodeFromName(""));
}

// Role texts cover the values 0 and 1. Revision value 3 has no PD revision and reads "Err".
TEST(PdMessageNames, RoleAndRevisionTexts) {
    EXPECT_EQ(dataRoleText(1), "DFP");
    EXPECT_EQ(dataRoleText(0), "UFP");
    EXPECT_EQ(powerRoleText(1), "Source");
    EXPECT_EQ(powerRoleText(0), "Sink");
    EXPECT_EQ(revisionText(0), "1.0");
    EXPECT_EQ(revisionText(1), "2.0");
    EXPECT_EQ(revisionText(2), "3.0");
    EXPECT_EQ(revisionText(3), "Err");
}

// Header bytes are little-endian. Bits 0-4 hold the type, bit 5 the data role, bits 6-7 the
// revision, bit 8 the power role, bits 9-11 the message ID, bits 12-14 the object count and bit 15
// the extended flag. For 0xA1 0x61: type 1, data role 1, revision 2, power role 1, ID 0, six
// objects, so the code is 32 + 1 = 33.
TEST(PdHeaderDecoding, FieldsCodesAndNames) {
    struct Case {
        std::uint8_t byte0, byte1;
        PdHeader expected;  // objects left out
        PdMessageCode code;
        const char* name;
    };
    // Builds the expected header without objects; the loop compares fields only, never the object
    // bytes.
    const auto header = [](std::uint8_t type, std::uint8_t dataRole, std::uint8_t powerRole,
                           std::uint8_t revision, std::uint8_t id, std::uint8_t objects,
                           bool extended) {
        PdHeader h;
        h.messageType = type;
        h.dataRole = dataRole;
        h.powerRole = powerRole;
        h.revision = revision;
        h.messageId = id;
        h.objectCount = objects;
        h.extended = extended;
        return h;
    };
    // Each case gives a header word low byte first. For example, 0x8F 0x93 has type 15, one object
    // and bit 15 set, so the code is 64 + 15 = 79.
    const Case cases[] = {
        {0xA1, 0x61, header(1, 1, 1, 2, 0, 6, false), 33, "Source_Capabilities"},
        {0x41, 0x00, header(1, 0, 0, 1, 0, 0, false), 1, "GoodCRC"},
        {0x8F, 0x93, header(15, 0, 1, 2, 1, 1, true), 79, "Sink_Capabilities_Extended"},
        // A data message of type 13, control messages of types 0 and 25..31 and extended
        // messages of types 19..29 and 31 have no name.
        {0x4D, 0x10, header(13, 0, 0, 1, 0, 1, false), 45, "Reserved (Invalid Type)"},
        {0x40, 0x00, header(0, 0, 0, 1, 0, 0, false), 0, "Reserved (Invalid Type)"},
        {0x59, 0x00, header(25, 0, 0, 1, 0, 0, false), 25, "Reserved (Invalid Type)"},
        {0x5F, 0x00, header(31, 0, 0, 1, 0, 0, false), 31, "Reserved (Invalid Type)"},
        {0x53, 0x80, header(19, 0, 0, 1, 0, 0, true), 83, "Reserved (Invalid Type)"},
        {0x5D, 0x90, header(29, 0, 0, 1, 0, 1, true), 93, "Reserved (Invalid Type)"},
        {0x5F, 0xF0, header(31, 0, 0, 1, 0, 7, true), 95, "Reserved (Invalid Type)"},
        // The extended bit wins over the object count; type 30 extended is named.
        {0x5E, 0xF0, header(30, 0, 0, 1, 0, 7, true), 94, "Vendor_Defined_Extended"},
        // Revision bits 11 read "Err"; message ID bits 9-11.
        {0xC3, 0x0E, header(3, 0, 0, 3, 7, 0, false), 3, "Accept"},
    };
    for (const Case& c : cases) {
        // Pads to 30 bytes, the 2-byte header plus 28 object bytes, so decoding never runs short
        // here.
        const std::uint8_t message[30] = {c.byte0, c.byte1};
        const PdHeader h = decodeHeader(message);
        const PdHeader& e = c.expected;
        // Labels each failure with the two header bytes in hex.
        const auto at = ::testing::Message() << std::hex << int{c.byte0} << " " << int{c.byte1};
        EXPECT_EQ(h.messageType, e.messageType) << at;
        EXPECT_EQ(h.dataRole, e.dataRole) << at;
        EXPECT_EQ(h.powerRole, e.powerRole) << at;
        EXPECT_EQ(h.revision, e.revision) << at;
        EXPECT_EQ(h.messageId, e.messageId) << at;
        EXPECT_EQ(h.objectCount, e.objectCount) << at;
        EXPECT_EQ(h.extended, e.extended) << at;
        // The code is checked through the decoded header, which ties the field split to the naming
        // rules.
        EXPECT_EQ(messageCodeOf(h), c.code) << at;
        EXPECT_EQ(messageNameOf(messageCodeOf(h)), c.name) << at;
    }
}

// 0x20 announces two objects, which is 8 bytes, so only bytes 1 to 8 of the 28 appended are
// copied. Every later object byte stays zero.
TEST(PdHeaderDecoding, CopiesTheAnnouncedObjectsOnly) {
    std::vector<std::uint8_t> message{0x82, 0x20};  // two objects
    for (std::uint8_t i = 1; i <= 28; ++i) {
        message.push_back(i);
    }
    const PdHeader h = decodeHeader(message);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(h.objects[i], i + 1);
    }
    for (std::size_t i = 8; i < h.objects.size(); ++i) {
        EXPECT_EQ(h.objects[i], 0) << i;
    }
    // A message cut short reads the missing bytes as zero instead of past its end.
    const std::uint8_t shortMessage[] = {0x82, 0x70, 0xAA};
    const PdHeader cut = decodeHeader(shortMessage);
    EXPECT_EQ(cut.objectCount, 7);
    EXPECT_EQ(cut.objects[0], 0xAA);
    EXPECT_EQ(cut.objects[1], 0);
}

// Walks all 65536 header words. The highest code reachable is 64 + 31 = 95, so kHardResetCode is
// reserved for the reset that is not a message.
TEST(PdHeaderDecoding, NoReceivedMessageIsAHardReset) {
    for (unsigned header = 0; header <= 0xFFFF; ++header) {
        const std::uint8_t bytes[30] = {static_cast<std::uint8_t>(header & 0xFF),
                                        static_cast<std::uint8_t>(header >> 8)};
        ASSERT_NE(messageCodeOf(decodeHeader(bytes)), kHardResetCode) << header;
    }
    // The reset code still has a name for trace lines.
    EXPECT_EQ(messageNameOf(kHardResetCode), "Hard Reset");
}
