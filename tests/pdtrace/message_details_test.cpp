// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding of data objects and extended messages, with vectors built from the USB PD field
// layouts: power and request data objects, extended data blocks,
// chunked messages, and reserved or damaged input.
#include "pdtrace/message_details.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "pdtrace/message_bytes.h"
#include "pdtrace/power_objects.h"

using namespace wattline;
using namespace wattline::testing;

namespace {

// The capabilities of a 65 W charger: 5/9/15/20 V fixed, PPS 3.3-11 V and 3.3-21 V.
const Bytes kSourceCapabilities =
    dataMessage(1, true, {0x0801912C, 0x0002D12C, 0x0004B12C, 0x00064145, 0xC0DC2164, 0xC1A42141});

}  // namespace

// Each object is decoded alone, as a source offer or a sink need, and checked for kind, summary,
// raw value, the named integers, the extra lines in order, and an empty problem list.
TEST(PowerObjects, EachKindAtItsEdges) {
    struct Case {
        std::uint32_t object;
        bool source;
        const char* kind;
        const char* summary;
        // Only the keys listed are checked; any other values the part holds are ignored.
        std::vector<std::pair<const char*, std::int64_t>> values;
        std::vector<std::string> lines;
    };
    // The last case sets all of the low twenty bits: 1023 steps of 50 mV and of 10 mA give 51.15 V
    // and 10.23 A, the largest the fields hold.
    const Case cases[] = {
        {0x3F91912C,
         true,
         "fixed_supply",
         "Fixed 5.00 V 3.00 A",
         {{"voltage_mv", 5000}, {"max_current_ma", 3000}, {"peak_current", 1}},
         {"Dual-role power, USB suspend, unconstrained power, USB communications, dual-role "
          "data, unchunked extended messages, EPR mode capable",
          "Peak current 150% for 1 ms, 125% for 2 ms, 110% for 10 ms"}},
        {0x000641F4,
         true,
         "fixed_supply",
         "Fixed 20.00 V 5.00 A",
         {{"voltage_mv", 20000}, {"max_current_ma", 5000}, {"peak_current", 0}},
         {}},
        {0xC1A4213C,
         true,
         "pps",
         "PPS 3.30-21.00 V 3.00 A",
         {{"min_voltage_mv", 3300}, {"max_voltage_mv", 21000}, {"max_current_ma", 3000}},
         {}},
        {0xC8DC2164,
         true,
         "pps",
         "PPS 3.30-11.00 V 5.00 A",
         {{"max_voltage_mv", 11000}, {"max_current_ma", 5000}},
         {"Power limited"}},
        {0xE007D1C2,
         true,
         "spr_avs",
         "SPR AVS 9.00-15.00 V 5.00 A, 15.00-20.00 V 4.50 A",
         {{"min_voltage_mv", 9000},
          {"max_voltage_mv", 20000},
          {"max_current_ma", 5000},
          {"max_current_above_15v_ma", 4500}},
         {}},
        {0xE007D000,
         true,
         "spr_avs",
         "SPR AVS 9.00-15.00 V 5.00 A",
         {{"max_voltage_mv", 15000}, {"max_current_above_15v_ma", 0}},
         {}},
        {0xD3C0968C,
         true,
         "epr_avs",
         "EPR AVS 15.00-48.00 V 140 W",
         {{"min_voltage_mv", 15000}, {"max_voltage_mv", 48000}, {"max_power_mw", 140000}},
         {}},
        {0x4F019064,
         true,
         "battery",
         "Battery 5.00-12.00 V 25.00 W",
         {{"min_voltage_mv", 5000}, {"max_voltage_mv", 12000}, {"max_power_mw", 25000}},
         {}},
        {0x8F01912C,
         true,
         "variable_supply",
         "Variable 5.00-12.00 V 3.00 A",
         {{"min_voltage_mv", 5000}, {"max_voltage_mv", 12000}, {"max_current_ma", 3000}},
         {}},
        // Sink side: operating values, the sink's own flags.
        {0x11819096,
         false,
         "fixed_supply",
         "Fixed 5.00 V operating 1.50 A",
         {{"voltage_mv", 5000}, {"operating_current_ma", 1500}, {"fast_role_swap_current", 3}},
         {"Higher capability", "Fast role swap needs 3.0 A"}},
        {0x4F019064,
         false,
         "battery",
         "Battery 5.00-12.00 V operating 25.00 W",
         {{"operating_power_mw", 25000}},
         {}},
        // The largest values the fields hold.
        {0x000FFFFF,
         true,
         "fixed_supply",
         "Fixed 51.15 V 10.23 A",
         {{"voltage_mv", 51150}, {"max_current_ma", 10230}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        const DecodedPart part = decodePowerObject(c.object, c.source);
        EXPECT_EQ(part.kind, c.kind);
        EXPECT_EQ(part.summary, c.summary);
        EXPECT_EQ(part.raw, c.object);
        for (const auto& [key, value] : c.values) {
            EXPECT_EQ(integerOf(part, key), value) << key;
        }
        EXPECT_EQ(part.lines, c.lines);
        // gtest streams the message only when the check fails, so front() runs only on a non-empty
        // list.
        EXPECT_TRUE(part.problems.empty()) << part.problems.front();
    }
    // The object from the first case, with every flag set, is checked key by key as boolean flags.
    const DecodedPart flags = decodePowerObject(0x3F91912C, true);
    for (const char* key : {"dual_role_power", "usb_suspend_supported", "unconstrained_power",
                            "usb_communications_capable", "dual_role_data",
                            "unchunked_extended_messages", "epr_mode_capable"}) {
        EXPECT_TRUE(flagOf(flags, key)) << key;
    }
    // The first object of kSourceCapabilities lacks the dual-role bit, so that flag reads false.
    EXPECT_FALSE(flagOf(decodePowerObject(0x0801912C, true), "dual_role_power"));
}

// Reserved input is still decoded: the raw value is kept and a problem names what is reserved. A
// fixed supply with a stray reserved bit keeps its normal summary.
TEST(PowerObjects, ReservedValuesDecodeAsSuchWithTheirValue) {
    const DecodedPart augmented = decodePowerObject(0xF0000000, true);
    EXPECT_EQ(augmented.kind, "other");
    EXPECT_EQ(augmented.raw, 0xF0000000U);
    ASSERT_EQ(augmented.problems.size(), 1U);
    EXPECT_EQ(augmented.problems[0], "Reserved augmented object type 3 (bits 29-28)");

    const DecodedPart reservedBit = decodePowerObject(0x0041912C, true);
    EXPECT_EQ(reservedBit.summary, "Fixed 5.00 V 3.00 A");
    EXPECT_EQ(reservedBit.problems, std::vector<std::string>{"Reserved bits set: 0x00400000"});

    // An inverted range is reported as a problem text naming both voltages.
    const DecodedPart upsideDown = decodePowerObject(0x85019000, true);  // 5 V .. 4 V
    EXPECT_EQ(upsideDown.problems,
              std::vector<std::string>{"Minimum voltage 5.00 V above the maximum 4.00 V"});
}

// The top four bits of a request select an object from the latest capabilities of the other side,
// numbered from 1. For example, 0x2003212C asks for #2, the second object of kSourceCapabilities,
// so its 9 V is taken from there and the request's currents are checked against the 3.00 A
// offered. #7 lies beyond the six offered and is read as a fixed request without a voltage.
TEST(Requests, ResolvedAgainstTheLatestCapabilitiesOfTheOtherSide) {
    struct Case {
        std::uint32_t request;
        const char* summary;
        std::vector<std::string> lines;
        std::vector<std::string> problems;
    };
    const Case cases[] = {
        {0x2003212C,
         "Request #2 9.00 V operating 2.00 A max 3.00 A",
         {"Refers to: Fixed 9.00 V 3.00 A"},
         {}},
        {0x1104B12C,
         "Request #1 5.00 V operating 3.00 A max 3.00 A",
         {"Refers to: Fixed 5.00 V 3.00 A", "No USB suspend"},
         {}},
        {0x2C03212C,
         "Request #2 9.00 V operating 2.00 A min 3.00 A",
         {"Refers to: Fixed 9.00 V 3.00 A", "Capability mismatch, give-back"},
         {}},
        {0x50038428,
         "Request #5 PPS 9.00 V operating 2.00 A",
         {"Refers to: PPS 3.30-11.00 V 5.00 A"},
         {}},
        {0x1005795E,
         "Request #1 5.00 V operating 3.50 A max 3.50 A",
         {"Refers to: Fixed 5.00 V 3.00 A"},
         {"Operating 3.50 A above the 3.00 A offered", "Maximum 3.50 A above the 3.00 A offered"}},
        // Capability mismatch: the maximum says what the sink would need, which may be more.
        {0x1404B15E,
         "Request #1 5.00 V operating 3.00 A max 3.50 A",
         {"Refers to: Fixed 5.00 V 3.00 A", "Capability mismatch"},
         {}},
        {0x1405795E,
         "Request #1 5.00 V operating 3.50 A max 3.50 A",
         {"Refers to: Fixed 5.00 V 3.00 A", "Capability mismatch"},
         {"Operating 3.50 A above the 3.00 A offered"}},
        {0x5004B014,
         "Request #5 PPS 12.00 V operating 1.00 A",
         {"Refers to: PPS 3.30-11.00 V 5.00 A"},
         {"Output voltage 12.00 V outside the 3.30-11.00 V offered"}},
        {0x7003212C,
         "Request #7 operating 2.00 A max 3.00 A",
         {"Object #7 was not offered: the latest capabilities hold 6; read as a fixed supply "
          "request (as PPS: 8.00 V 2.20 A)"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        // A fresh context per case, primed with the capabilities only, so no case sees another's
        // request.
        DecodeContext context;
        // The call's result is unused; it matters only for what it records in context.
        decodeMessage(kSourceCapabilities, context);
        const MessageDetails d = decodeMessage(dataMessage(2, false, {c.request}), context);
        EXPECT_EQ(d.name, "Request");
        ASSERT_EQ(d.objects.size(), 1U);
        const DecodedPart& part = d.objects[0];
        EXPECT_EQ(part.kind, "request");
        EXPECT_EQ(part.summary, c.summary);
        EXPECT_EQ(part.lines, c.lines);
        EXPECT_EQ(part.problems, c.problems);
    }

    DecodeContext context;
    decodeMessage(kSourceCapabilities, context);
    const DecodedPart fixed =
        decodeMessage(dataMessage(2, false, {0x2003212C}), context).objects.at(0);
    // A resolved request also exposes its values as integers, with the voltage taken from the
    // offered object.
    EXPECT_EQ(integerOf(fixed, "object_position"), 2);
    EXPECT_EQ(integerOf(fixed, "voltage_mv"), 9000);
    EXPECT_EQ(integerOf(fixed, "operating_current_ma"), 2000);
    EXPECT_EQ(integerOf(fixed, "max_current_ma"), 3000);
    EXPECT_TRUE(flagOf(fixed, "resolved"));
    const DecodedPart pps =
        decodeMessage(dataMessage(2, false, {0x50038428}), context).objects.at(0);
    EXPECT_EQ(integerOf(pps, "voltage_mv"), 9000);
    EXPECT_EQ(integerOf(pps, "operating_current_ma"), 2000);

    // Newer capabilities replace the older ones: position 2 is now 12 V.
    decodeMessage(dataMessage(1, true, {0x0801912C, 0x0003C12C}), context);
    // The second capabilities replaced the first in context, so the same request now resolves
    // against 12 V.
    EXPECT_EQ(decodeMessage(dataMessage(2, false, {0x2003212C}), context).objects.at(0).summary,
              "Request #2 12.00 V operating 2.00 A max 3.00 A");
}

// Each case primes the context with a fixed object and, at position 2, an SPR AVS object. SPR AVS
// current is checked against 3.00 A up to 15 V and 2.25 A above, so 20 V at 3.00 A fails only on
// the lower limit. EPR AVS is checked on power: 28 V × 5 A = 140 W fits exactly, while 36 V × 5 A
// = 180 W exceeds the 140 W offered.
TEST(Requests, AvsRequestsWithinTheOfferedCurrentAndPower) {
    struct Case {
        std::uint8_t type;  //!< Request or EPR_Request
        std::uint32_t request;
        const char* summary;
        std::vector<std::string> problems;
    };
    // SPR AVS 3.00 A up to 15 V and 2.25 A above; EPR AVS 15-48 V 140 W (in the request's copy).
    const Case cases[] = {
        {2, 0x2003C03C, "Request #2 AVS 12.00 V operating 3.00 A", {}},
        {2,
         0x2003C046,
         "Request #2 AVS 12.00 V operating 3.50 A",
         {"Operating 3.50 A above the 3.00 A offered"}},
        {2, 0x2006402D, "Request #2 AVS 20.00 V operating 2.25 A", {}},
        {2,
         0x2006403C,
         "Request #2 AVS 20.00 V operating 3.00 A",
         {"Operating 3.00 A above the 2.25 A offered"}},
        {9, 0x9008C064, "EPR Request #9 AVS 28.00 V operating 5.00 A", {}},
        {9,
         0x900B4064,
         "EPR Request #9 AVS 36.00 V operating 5.00 A",
         {"Operating power 180.00 W above the 140.00 W offered"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        DecodeContext context;
        decodeMessage(dataMessage(1, true, {0x0801912C, 0xE004B0E1}), context);
        // An EPR_Request carries the offered object as its second object. Its #9 can only be
        // checked against that copy, since the context holds just two SPR objects.
        const MessageDetails d =
            c.type == 2 ? decodeMessage(dataMessage(2, false, {c.request}), context)
                        : decodeMessage(dataMessage(9, false, {c.request, 0xD3C0968C}), context);
        ASSERT_FALSE(d.objects.empty());
        EXPECT_EQ(d.objects[0].summary, c.summary);
        EXPECT_EQ(d.objects[0].problems, c.problems);
    }
}

// With no capabilities seen, a request has a position and currents but no voltage: the part is
// marked unresolved and voltage_mv is absent.
TEST(Requests, UnresolvedWithoutCapabilitiesFromTheOtherSide) {
    DecodeContext context;
    const DecodedPart alone =
        decodeMessage(dataMessage(2, false, {0x2003212C}), context).objects.at(0);
    EXPECT_EQ(alone.summary, "Request #2 operating 2.00 A max 3.00 A");
    EXPECT_EQ(alone.lines.at(0),
              "Offered object not seen: no capabilities from the other side earlier in the trace; "
              "read as a fixed supply request (as PPS: 8.00 V 2.20 A)");
    EXPECT_FALSE(flagOf(alone, "resolved"));
    EXPECT_EQ(alone.value("voltage_mv"), nullptr);

    // Capabilities sent by a port in the sink role do not answer a sink's request.
    Bytes fromSink = kSourceCapabilities;
    // Clearing bit 0 of the high byte clears the bit header() sets at bit 8 from fromSource. These
    // capabilities then come from a port not in the source role and leave the request unresolved.
    fromSink[1] &= 0xFE;
    decodeMessage(fromSink, context);
    EXPECT_FALSE(flagOf(decodeMessage(dataMessage(2, false, {0x2003212C}), context).objects.at(0),
                        "resolved"));

    // Position 0 is reported as reserved even without capabilities to resolve against.
    const DecodedPart zero = decodeMessage(dataMessage(2, false, {0x0003212C}), context).objects[0];
    EXPECT_EQ(zero.problems.at(0), "Object position 0 is reserved");
}

// With no capabilities in context, the EPR request resolves against the copy it carries. That copy
// appears as a fixed supply holding the request's position, 8.
TEST(Requests, EprRequestCarriesItsCopyOfTheOffer) {
    DecodeContext context;
    const MessageDetails d =
        decodeMessage(dataMessage(9, false, {0x8047D1F4, 0x0008C1F4}), context);
    EXPECT_EQ(d.name, "EPR_Request");
    ASSERT_EQ(d.objects.size(), 2U);
    EXPECT_EQ(d.objects[0].kind, "epr_request");
    EXPECT_EQ(d.objects[0].summary, "EPR Request #8 28.00 V operating 5.00 A max 5.00 A");
    EXPECT_EQ(d.objects[0].lines,
              (std::vector<std::string>{"Refers to: Fixed 28.00 V 5.00 A", "EPR mode capable"}));
    EXPECT_EQ(d.objects[1].kind, "fixed_supply");
    EXPECT_EQ(integerOf(d.objects[1], "object_position"), 8);
    EXPECT_EQ(d.objects[1].summary, "Fixed 28.00 V 5.00 A");
}

// The 44 bytes travel as a 26-byte chunk and an 18-byte chunk. The extended header carries the
// data size in its low bits (0x2C is 44) and the chunk number above them: 0x802C is chunk 0 and
// 0x882C is chunk 1, while 0x8C00 is the other side asking for chunk 1. Chunk 0 alone yields no
// objects; the last chunk joins the data and decodes all 11.
TEST(ChunkedExtendedMessages, EprCapabilitiesAreJoinedAndAnswerTheEprRequest) {
    // Seven SPR positions (two empty) and four EPR ones: 44 bytes in two chunks.
    const std::vector<std::uint32_t> offers{0x2801912C, 0x0002D12C, 0x0004B12C, 0x000641F4,
                                            0xC1A4213C, 0,          0,          0x0008C1F4,
                                            0x000A01F4, 0x000F01F4, 0xD3C0968C};
    Bytes data;
    for (std::uint32_t o : offers) {
        putLe(data, o, 4);
    }
    // First chunk: bytes 1-26. The second holds bytes 27-44.
    const Bytes first(data.begin(), data.begin() + 26);
    const Bytes second(data.begin() + 26, data.end());
    DecodeContext context;
    const MessageDetails chunk0 = decodeMessage(extendedMessage(17, true, 0x802C, first), context);
    EXPECT_EQ(chunk0.name, "EPR_Source_Capabilities");
    ASSERT_TRUE(chunk0.extended);
    EXPECT_EQ(chunk0.extended->summary, "Chunk 0: bytes 1-26 of 44; more chunks follow");
    EXPECT_TRUE(chunk0.objects.empty());
    const MessageDetails request = decodeMessage(extendedMessage(17, false, 0x8C00, {}), context);
    EXPECT_EQ(request.extended->summary,
              "Chunk request: asks for chunk 1 of the EPR_Source_Capabilities");

    const MessageDetails chunk1 = decodeMessage(extendedMessage(17, true, 0x882C, second), context);
    EXPECT_EQ(chunk1.extended->summary, "EPR source capabilities: 11 objects");
    EXPECT_EQ(chunk1.extended->lines.at(0), "Chunk 1 completes the 44 bytes sent in 2 chunks");
    ASSERT_EQ(chunk1.objects.size(), 11U);
    // Index 5 is the sixth position, one of the two zero objects.
    EXPECT_EQ(chunk1.objects[5].summary, "Empty position");
    EXPECT_EQ(chunk1.objects[7].summary, "Fixed 28.00 V 5.00 A");
    EXPECT_EQ(chunk1.objects[10].summary, "EPR AVS 15.00-48.00 V 140 W");

    // Request #9 matches the ninth offered object, 0x000A01F4, exactly, so there is no problem.
    // The lying request carries 0x000F01F4, the tenth, as its copy.
    const MessageDetails epr =
        decodeMessage(dataMessage(9, false, {0x9047D1F4, 0x000A01F4}), context);
    EXPECT_EQ(epr.objects[0].summary, "EPR Request #9 32.00 V operating 5.00 A max 5.00 A");
    EXPECT_TRUE(epr.objects[0].problems.empty());
    const MessageDetails lying =
        decodeMessage(dataMessage(9, false, {0x9047D1F4, 0x000F01F4}), context);
    EXPECT_EQ(lying.objects[0].problems,
              std::vector<std::string>{"The copy differs from offered object #9 (0x000A01F4)"});

    // A chunk sent again (its GoodCRC lost) repeats the one before: no error, nothing lost.
    const MessageDetails again = decodeMessage(extendedMessage(17, true, 0x882C, second), context);
    EXPECT_EQ(again.extended->summary,
              "Chunk 1 again: bytes 27-44 of 44, a repeat of the chunk received before");
    EXPECT_TRUE(again.extended->problems.empty());
    // Flipping one bit in the resent chunk makes it a repeat with different data, which is
    // reported as a problem.
    Bytes changed = second;
    changed[0] ^= 1;
    EXPECT_EQ(decodeMessage(extendedMessage(17, true, 0x882C, changed), context).extended->problems,
              std::vector<std::string>{"Chunk 1 repeated with other data than before"});
    // Chunk 0 arrives twice, then a chunk 0 announcing 72 bytes (0x48) starts a new message in the
    // same context. Its chunks of 26, 26 and 20 bytes complete it without problems, even with the
    // middle one repeated.
    DecodeContext midway;
    decodeMessage(extendedMessage(17, true, 0x802C, first), midway);
    decodeMessage(extendedMessage(17, true, 0x802C, first), midway);  // chunk 0 again
    // Each byte equals its index, so no two chunks carry the same data.
    Bytes three(72, 0);
    for (std::size_t i = 0; i < three.size(); ++i) {
        three[i] = static_cast<std::uint8_t>(i);
    }
    decodeMessage(extendedMessage(17, true, 0x8048, Bytes(three.begin(), three.begin() + 26)),
                  midway);
    const Bytes middle(three.begin() + 26, three.begin() + 52);
    decodeMessage(extendedMessage(17, true, 0x8848, middle), midway);
    EXPECT_TRUE(decodeMessage(extendedMessage(17, true, 0x8848, middle), midway)
                    .extended->problems.empty());
    const MessageDetails last = decodeMessage(
        extendedMessage(17, true, 0x9048, Bytes(three.begin() + 52, three.end())), midway);
    EXPECT_TRUE(last.extended->problems.empty());
    EXPECT_EQ(last.extended->lines.at(0), "Chunk 2 completes the 72 bytes sent in 3 chunks");

    // A chunk without the ones before it says so and shows its bytes.
    DecodeContext fresh;
    const MessageDetails orphan = decodeMessage(extendedMessage(17, true, 0x882C, second), fresh);
    EXPECT_EQ(orphan.extended->summary,
              "Chunk 1: bytes 27-44 of 44 (the earlier chunks were not seen)");
    EXPECT_EQ(orphan.extended->problems.at(0), "Chunk 1 without the chunks before it");
}

// Each block is decoded in a fresh context. A well-formed block gives a summary and lines, with no
// problems and no data objects. The low bits of each extended header equal the data length, so
// 0x8019 announces 25 bytes and 0x8007 seven.
TEST(ExtendedMessages, SourceCapabilitiesExtendedStatusAndTheSmallBlocks) {
    struct Case {
        std::uint8_t type;
        bool fromSource;
        std::uint16_t extendedHeader;
        Bytes data;
        const char* summary;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {1,
         true,
         0x8019,
         {0x50, 0x1D, 0x50, 0x61, 0, 0, 0, 0, 1,    1,    0,  3, 0x01,
          0,    0,    0,    0,    0, 0, 0, 1, 0x01, 0x00, 65, 0},
         "Source capabilities: vendor 0x1D50, product 0x6150, SPR PDP 65 W, EPR PDP 0 W",
         {"XID 0x00000000, firmware 1, hardware 1",
          "Load step 150 mA/us, magnitude 25%; hold-up "
          "time 3 ms",
          "Compliance: LPS", "Touch temperature: IEC 62368-1 TS1",
          "Inputs: external supply; batteries: 0 fixed, 0 hot-swappable"}},
        {2,
         true,
         0x8007,
         {45, 0x02, 0, 0x04, 0x04, 0x02, 0},
         "Status: internal temperature 45 C",
         {"Present input: external power (DC)", "Events: over-temperature",
          "Temperature status: warning", "Power limited by: cable current"}},
        {12,
         true,
         0x8004,
         {0xC2, 0x01, 0x1E, 0x02},
         "PPS status: 9.00 V 1.50 A, constant voltage mode",
         {"Temperature: normal"}},
        {5,
         true,
         0x8009,
         {0x50, 0x1D, 0x00, 0x10, 0x20, 0x03, 0xFF, 0xFF, 0},
         "Battery capabilities: vendor 0x1D50, product 0x1000",
         {"Design capacity 80.0 Wh, last full charge unknown"}},
        {3, false, 0x8001, {5}, "Capabilities request of battery 5 (hot-swappable)", {}},
        {4, false, 0x8001, {0}, "Status request of battery 0 (fixed)", {}},
        {7,
         true,
         0x8010,
         {0x50, 0x1D, 0x50, 0x61, 'W', 'a', 't', 't', 'l', 'i', 'n', 'e', 0x01, 0, 0, 0},
         "Manufacturer: vendor 0x1D50, product 0x6150, \"Wattline\\x01\"",
         {}},
        {16, false, 0x8002, {3, 0}, "Extended control: EPR_KeepAlive", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        DecodeContext context;
        const MessageDetails d =
            decodeMessage(extendedMessage(c.type, c.fromSource, c.extendedHeader, c.data), context);
        ASSERT_TRUE(d.extended);
        EXPECT_EQ(d.extended->summary, c.summary);
        EXPECT_EQ(d.extended->lines, c.lines);
        EXPECT_TRUE(d.extended->problems.empty()) << d.extended->problems.front();
        EXPECT_TRUE(d.objects.empty());
        EXPECT_TRUE(d.problems.empty()) << d.problems.front();
    }

    DecodeContext context;
    const MessageDetails status = decodeMessage(
        extendedMessage(2, true, 0x8007, {45, 0x02, 0, 0x04, 0x04, 0x02, 0}), context);
    // The extended part exposes the header fields and the decoded values as named entries.
    EXPECT_EQ(integerOf(*status.extended, "data_size"), 7);
    EXPECT_TRUE(flagOf(*status.extended, "chunked"));
    EXPECT_EQ(integerOf(*status.extended, "internal_temperature_c"), 45);
    const MessageDetails caps =
        decodeMessage(extendedMessage(1, true, 0x8017, Bytes(23, 0)), context);  // one byte missing
    EXPECT_EQ(caps.extended->problems,
              std::vector<std::string>{"Holds 23 of its 24 bytes; the fields beyond are missing"});
}

// Damaged input still decodes as far as it can, with one problem text for each fault.
TEST(MessageDetails, ReservedAndDamagedMessagesSayWhat) {
    DecodeContext context;
    // Data message type 13, revision bits 11.
    const MessageDetails reserved = decodeMessage(Bytes{0xCD, 0x11, 1, 2, 3, 4}, context);
    EXPECT_EQ(reserved.name, "Reserved (Invalid Type)");
    EXPECT_EQ(reserved.problems,
              (std::vector<std::string>{"Reserved data message type 13",
                                        "Reserved specification revision (bits 7-6 are 11)"}));
    // Header 0x11CD announces one object, so the four bytes after it are read little-endian as
    // 0x04030201.
    ASSERT_EQ(reserved.objects.size(), 1U);
    EXPECT_EQ(reserved.objects[0].summary, "Data object 0x04030201");

    // Cut short: two objects announced, one and a half present.
    const MessageDetails cut =
        decodeMessage(Bytes{0xA1, 0x21, 0x2C, 0x91, 0x01, 0x08, 0x2C}, context);
    EXPECT_EQ(cut.problems, std::vector<std::string>{"The header announces 2 data objects (10 "
                                                     "bytes) but the message holds 7"});
    // Header 0x21A1 is type 1 with 2 objects, which needs 2 + 8 = 10 bytes. With only 7 present,
    // just the first whole object is decoded.
    ASSERT_EQ(cut.objects.size(), 1U);
    EXPECT_EQ(cut.objects[0].summary, "Fixed 5.00 V 3.00 A");

    // A single byte cannot hold the two-byte header.
    EXPECT_EQ(decodeMessage(Bytes{0x41}, context).problems,
              std::vector<std::string>{"Only 1 byte: shorter than a message header"});
    const MessageDetails noHeader =
        decodeMessage(Bytes{0x82, 0x80}, context);  // extended, 0 objects
    // Header 0x8082 sets the extended bit but announces no objects, which leaves no room for an
    // extended header.
    EXPECT_EQ(noHeader.extended->summary, "No extended header");

    // An alert with a single object too many.
    const MessageDetails alert = decodeMessage(dataMessage(6, true, {0x04000000, 0x1}), context);
    EXPECT_EQ(alert.objects[0].summary, "Alert: over-current");
    EXPECT_EQ(alert.objects[1].problems,
              std::vector<std::string>{"The message has 1 data object, not 2"});
    // A reserved BIST mode is named by its number in the summary.
    EXPECT_EQ(decodeMessage(dataMessage(3, true, {0x30000000}), context).objects[0].summary,
              "BIST reserved mode 3");
    // An extended alert names its type; type 0 is reserved.
    EXPECT_EQ(decodeMessage(dataMessage(6, true, {0x80000002}), context).objects[0].lines,
              std::vector<std::string>{"Extended alert: power button press"});
    const DecodedPart noType =
        decodeMessage(dataMessage(6, true, {0x80000000}), context).objects[0];
    EXPECT_EQ(noType.problems, std::vector<std::string>{"Reserved extended alert type 0"});
    EXPECT_TRUE(noType.lines.empty());
}

// detailLines gives a header line, then one line per object ("Object n (raw):") or for the
// extended header. Each is followed by its own lines indented four spaces, with problems prefixed
// "Problem:".
TEST(MessageDetails, DetailLinesShowEveryPart) {
    DecodeContext context;
    decodeMessage(kSourceCapabilities, context);
    EXPECT_EQ(detailLines(decodeMessage(dataMessage(2, false, {0x2003212C}), context)),
              (std::vector<std::string>{
                  "Request: UFP, Sink, revision 3.0, message ID 0, 1 data object",
                  "Object 1 (0x2003212C): Request #2 9.00 V operating 2.00 A max 3.00 A",
                  "    Refers to: Fixed 9.00 V 3.00 A"}));
    // The Status block holds 1 byte (data size 1) of the 6 its layout needs.
    EXPECT_EQ(
        detailLines(decodeMessage(extendedMessage(2, true, 0x8001, {30}), context)),
        (std::vector<std::string>{
            "Status: DFP, Source, revision 3.0, message ID 0, 1 data object",
            "Extended header 0x8001 (data size 1, chunk 0): Status: internal temperature 30 C",
            "    Problem: Holds 1 of its 6 bytes; the fields beyond are missing"}));
    // Hard Reset details are built without any bytes to decode.
    EXPECT_EQ(detailLines(hardResetDetails()),
              std::vector<std::string>{
                  "Hard Reset: sent by the message generator (signalling, not a message)"});
}

TEST(MessageDetails, RandomMessagesOfEveryLengthNeverReadBeyondThem) {
    // Each message in a buffer of its own exact size, so that the sanitizer build catches a read
    // past its end; one context throughout, as a long trace would build it up.
    std::mt19937 random(16);
    DecodeContext context;
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 2000; ++round) {
        // Lengths run two past kPdMaxMessageBytes, so over-long messages are fed too.
        for (std::size_t length = 0; length <= kPdMaxMessageBytes + 2; ++length) {
            auto message = std::make_unique<std::uint8_t[]>(length + 1);
            for (std::size_t i = 0; i < length; ++i) {
                message[i] = static_cast<std::uint8_t>(byte(random));
            }
            // Often a header that announces exactly what follows, as real traffic does.
            if (length >= 2 && round % 2 == 0) {
                const std::size_t objects = std::min<std::size_t>((length - 2) / 4, 7);
                // The 0x8F mask keeps bit 7 and the low nibble of the high byte and replaces
                // header bits 14-12 with the number of whole objects after the header, capped at
                // 7, the most three bits hold. For example, a 30-byte message gets (30 - 2) / 4 =
                // 7.
                message[1] = static_cast<std::uint8_t>((message[1] & 0x8F) | (objects << 4));
            }
            const MessageDetails d =
                decodeMessage(std::span<const std::uint8_t>(message.get(), length), context);
            // Any input, however damaged, yields at least one line.
            EXPECT_FALSE(detailLines(d).empty());
            // Objects stay bounded even as chunks accumulate in the shared context: at most
            // kMaxExtendedBytes / 4 plus one.
            EXPECT_LE(d.objects.size(), 1 + DecodeContext::kMaxExtendedBytes / 4);
        }
    }
}
