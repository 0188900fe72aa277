// SPDX-License-Identifier: GPL-3.0-or-later
// Trace lines: formatting, the all-zero header rule, sent matching, reading a line back.
#include "pdtrace/trace_line.h"

#include <gtest/gtest.h>

#include <vector>

using namespace wattline;

namespace {

// Zero-fills a record and copies the bytes to its start. Callers must pass no more bytes than a
// TraceRecord holds, since the copy does not check its size.
TraceRecord record(std::initializer_list<std::uint8_t> bytes) {
    TraceRecord r{};
    std::copy(bytes.begin(), bytes.end(), r.begin());
    return r;
}

}  // namespace

TEST(TraceLineFormat, ExamplesByteForByte) {
    struct Case {
        std::vector<std::uint8_t> message;
        const char* line;
    };
    const Case cases[] = {
        {{0xA1, 0x21, 0x2C, 0x91, 0x01, 0x08, 0x2C, 0xD1, 0x02, 0x00},
         "0,Source_Capabilities,DFP,Source,3.0,0,2,0x0801912C 0x0002D12C,"
         "0xA1212C9101082CD10200"},
        {{0x41, 0x00}, "0,GoodCRC,UFP,Sink,2.0,0,0, ,0x4100"},
        {{0x8F, 0x93, 0x06, 0x80, 0x11, 0x22},
         "0,Sink_Capabilities_Extended,UFP,Source,3.0,1,1,0x1122,0x8F9306801122"},
        // An extended message without objects has a blank data field too.
        {{0x8F, 0x83}, "0,Sink_Capabilities_Extended,UFP,Source,3.0,1,0, ,0x8F83"},
        // Seven objects, the largest message; bytes past the announced objects are not read.
        {{0x82, 0x70, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,   14,
          15,   16,   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 0xEE, 0xEE},
         "0,Request,UFP,Sink,3.0,0,7,0x04030201 0x08070605 0x0C0B0A09 0x100F0E0D 0x14131211 "
         "0x18171615 0x1C1B1A19,0x82700102030405060708090A0B0C0D0E0F101112131415161718191A1B1C"},
    };
    // false marks the line as received, which gives the leading 0 in each expected line.
    for (const Case& c : cases) {
        EXPECT_EQ(formatTraceLine(c.message, false), c.line);
    }
    EXPECT_EQ(formatTraceLine(std::vector<std::uint8_t>{0x41, 0x00}, true),
              "1,GoodCRC,UFP,Sink,2.0,0,0, ,0x4100");
    // Drops only the leading sent field, even from a line marked sent, which leaves the eight
    // columns of the exported file.
    EXPECT_EQ(exportedTraceLine(formatTraceLine(cases[0].message, true)),
              "Source_Capabilities,DFP,Source,3.0,0,2,0x0801912C 0x0002D12C,"
              "0xA1212C9101082CD10200");
}

TEST(TraceHandlerRule, AllZeroHeaderIsDroppedUnlessTheLastCustomHeaderWasZero) {
    PendingSend pending;
    // A header of two zero bytes is dropped, whatever bytes follow it.
    EXPECT_FALSE(traceLineFor(record({0, 0, 5}), pending));
    // A single nonzero byte in either header byte is enough to keep the line.
    EXPECT_TRUE(traceLineFor(record({0, 1}), pending));
    EXPECT_TRUE(traceLineFor(record({1, 0}), pending));
    // Once the last custom header was 0, an all-zero header is kept. It is formatted like any
    // other message, here as a reserved type.
    pending.customHeader = 0;
    EXPECT_EQ(traceLineFor(record({0, 0}), pending),
              std::optional<std::string>("0,Reserved (Invalid Type),UFP,Sink,1.0,0,0, ,0x0000"));
}

TEST(TraceHandlerRule, OnlyTheFirstMatchingLineIsMarkedSent) {
    const TraceRecord getSourceCap = record({0x47, 0x00});
    const TraceRecord goodCrc = record({0x41, 0x00});
    const TraceRecord goodCrcFromSource = record({0x61, 0x01});
    struct Step {
        TraceRecord record;
        bool sent;
    };
    struct Case {
        const char* what;
        PendingSend pending;
        std::vector<Step> steps;
    };
    // PendingSend is {code, customHeader}. With code 7, the GoodCRC before the first
    // Get_Source_Cap is not marked, and a second Get_Source_Cap is not marked once the first has
    // matched. kPendingCustom matches goodCrc's header bytes, and it does not match the partner's
    // GoodCRC.
    const Case cases[] = {
        {"nothing pending", {kNoPendingSend, 0x1F}, {{getSourceCap, false}, {goodCrc, false}}},
        {"by name, first match only",
         {7, 0x1F},
         {{goodCrc, false}, {getSourceCap, true}, {getSourceCap, false}}},
        // Either side's message matches: the name is all that counts.
        {"by name from the partner", {1, 0x1F}, {{goodCrcFromSource, true}, {goodCrc, false}}},
        {"raw by header", {kPendingCustom, 0x0041}, {{goodCrcFromSource, false}, {goodCrc, true}}},
        {"a hard reset never matches", {kHardResetCode, 0x1F}, {{getSourceCap, false}}},
    };
    for (const Case& c : cases) {
        PendingSend pending = c.pending;
        for (const Step& step : c.steps) {
            // traceLineFor marks the line and updates pending in the same call, so each step sees
            // what the step before it left.
            const auto line = traceLineFor(step.record, pending);
            ASSERT_TRUE(line) << c.what;
            EXPECT_EQ(line->front(), step.sent ? '1' : '0') << c.what << ": " << *line;
        }
        // When a code was pending and then matched, it is cleared. The hard-reset and
        // nothing-pending cases match nothing, so they are not checked here.
        if (c.pending.code != kHardResetCode && c.pending.code != kNoPendingSend) {
            EXPECT_EQ(pending.code, kNoPendingSend) << c.what;
        }
        // The custom header is left unchanged by matching, in each case.
        EXPECT_EQ(pending.customHeader, c.pending.customHeader) << c.what;
    }
}

TEST(TraceLineReading, FieldsBackFromLines) {
    const auto caps = parseTraceLine(
        "0,Source_Capabilities,DFP,Source,3.0,0,2,0x0801912C 0x0002D12C,0xA1212C9101082CD10200");
    EXPECT_FALSE(caps.sent);
    EXPECT_EQ(caps.messageType, "Source_Capabilities");
    EXPECT_EQ(caps.powerRole, "Source");
    EXPECT_EQ(caps.objectCount, 2);
    EXPECT_FALSE(caps.extended);
    EXPECT_EQ(caps.dataObject(0), "0x0801912C");
    EXPECT_EQ(caps.dataObject(1), "0x0002D12C");
    EXPECT_EQ(caps.dataObject(2), "");

    const auto ext =
        parseTraceLine("0,Sink_Capabilities_Extended,UFP,Source,3.0,1,1,0x1122,0x8F9306801122");
    EXPECT_TRUE(ext.extended);
    EXPECT_EQ(ext.extendedHeader, 0x8006);
    EXPECT_EQ(ext.data, "0x1122");

    const auto hardReset = parseTraceLine(kHardResetTraceLine);
    EXPECT_TRUE(hardReset.sent);
    EXPECT_EQ(hardReset.messageType, "Hard Reset");
    // The blank count field of the hard reset line reads as 0 objects.
    EXPECT_EQ(hardReset.objectCountText, " ");
    EXPECT_EQ(hardReset.objectCount, 0);
    EXPECT_EQ(hardReset.data, " ");
    EXPECT_FALSE(hardReset.extended);

    // Whatever a line holds, reading it never runs past it.
    for (const char* odd : {"", "1", ",,,,", "0,x,y,z,w,9,9,abc,0x", "0,a,b,c,d,1,3,0x1,0xF"}) {
        // Each odd line has to stay within the 90-character raw limit and return "" for an object
        // it does not have.
        const auto f = parseTraceLine(odd);
        EXPECT_LE(f.raw.size(), 90U);
        EXPECT_EQ(f.dataObject(5), "") << odd;
    }
    // Display limits: 32 characters for names, 90 for data.
    const std::string longName(40, 'N');
    const std::string longData(120, 'D');
    // The name has 40 characters and the data 120, so both are past their display limits.
    const auto cut = parseTraceLine("0," + longName + ",a,b,c,1,2," + longData + ",0x");
    EXPECT_EQ(cut.messageType.size(), 32U);
    EXPECT_EQ(cut.data.size(), 90U);
}
