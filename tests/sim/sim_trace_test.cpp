// SPDX-License-Identifier: GPL-3.0-or-later
// PD trace records of the simulated tester and the messages the program has it send.
#include <gtest/gtest.h>

#include "sim/pd_trace.h"
#include "sim_fixture.h"
#include "tester/frame.h"

using namespace wattline;
using namespace wattline::testing;

namespace {

// Decoded header fields, for readable expectations.
struct Header {
    // Bit fields of the 16-bit message header, from low to high: type 0-4, data role 5, revision
    // 6-7, power role 8, message id 9-11, object count 12-14, extended 15.
    unsigned type, dataRole, revision, powerRole, id, objects, extended;
    bool operator==(const Header&) const = default;
};

Header decode(const TraceRecord& record) {
    // Worked example: bytes A1 61 give h = 0x61A1, which decodes to type 1, data role 1, revision
    // 2, power role 1, id 0, 6 objects and not extended, which is fromSource(1, 0, 6).
    const unsigned h = headerOf(record);
    return {h & 0x1F,     (h >> 5) & 1,  (h >> 6) & 3, (h >> 8) & 1,
            (h >> 9) & 7, (h >> 12) & 7, (h >> 15) & 1};
}

// The revision field value expected in every header.
constexpr unsigned kRev30 = 2;
// Source messages set both role bits to 1, and fromTester below sets both to 0.
Header fromSource(unsigned type, unsigned id, unsigned objects = 0) {
    return {type, 1, kRev30, 1, id, objects, 0};
}
Header fromTester(unsigned type, unsigned id, unsigned objects = 0) {
    return {type, 0, kRev30, 0, id, objects, 0};
}
// Lets gtest print a mismatched Header field by field.
std::ostream& operator<<(std::ostream& os, const Header& h) {
    return os << "type " << h.type << " data " << h.dataRole << " rev " << h.revision << " power "
              << h.powerRole << " id " << h.id << " objects " << h.objects << " ext " << h.extended;
}

std::vector<Header> headers(const std::vector<TraceRecord>& records) {
    std::vector<Header> out;
    for (const TraceRecord& r : records) {
        out.push_back(decode(r));
    }
    return out;
}

std::uint32_t object(const TraceRecord& record, std::size_t i) {
    // Data objects follow the 2-byte header, 4 bytes each; bytes 2C B1 04 13 read back as
    // 0x1304B12C, so readU32 takes the low byte first.
    return readU32(record, 2 + 4 * i);
}

class TraceTest : public SimFixture {
protected:
    void startTracing(sim::SimulatedTesterOptions options = quietOptions()) {
        startAndConnect(std::move(options));
        // Tracing is switched on only after connect, so the start-up negotiation is never
        // recorded; the sim's own flag is checked as well as the reply.
        ASSERT_TRUE(connection->setTraceMode(true, traceSink()));
        ASSERT_TRUE(sim->tracing());
    }
};

TEST_F(TraceTest, AttachReportsTheWholeNegotiation) {
    startTracing();
    // Unplugging and replugging repeats the negotiation with tracing on. Each GoodCRC carries the
    // id of the message it acknowledges, so the ids run 0, 0, 0, 0, 1, 1, 2, 2.
    sim->unplugSource();
    sim->plugSource();
    const auto records = waitForRecords(8);
    ASSERT_EQ(records.size(), 8U);
    EXPECT_EQ(headers(records),
              (std::vector<Header>{fromSource(1, 0, 6), fromTester(1, 0), fromTester(2, 0, 1),
                                   fromSource(1, 0), fromSource(3, 1), fromTester(1, 1),
                                   fromSource(6, 2), fromTester(1, 2)}));
    // Source_Capabilities bytes as on the wire: header A1 61, then 5 V 3 A fixed with the
    // unconstrained-power flag.
    EXPECT_EQ(records[0][0], 0xA1);
    EXPECT_EQ(records[0][1], 0x61);
    // Worked numbers: 0x12C = 300 x 10 mA = 3 A in the low ten bits and 100 x 50 mV = 5 V in bits
    // 10-19; for the fourth object 400 x 50 mV = 20 V and 325 x 10 mA = 3.25 A; for the PPS object
    // 210 and 33 give 21 V and 3.3 V, and 65 x 50 mA gives 3.25 A.
    EXPECT_EQ(object(records[0], 0), 0x0801912CU);
    EXPECT_EQ(object(records[0], 3), (400U << 10) | 325U);  // 20 V 3.25 A
    // PPS 3.3-21 V 3.25 A: augmented object, 100 mV and 50 mA units.
    EXPECT_EQ(object(records[0], 5), (3U << 30) | (210U << 17) | (33U << 8) | 65U);
    // The request names object 1 at 3 A; the rest of each record is zero.
    EXPECT_EQ(object(records[2], 0) >> 28, 1U);
    // Bits 28 and up hold the object position, and bits 10-19 hold 300 x 10 mA = 3 A.
    EXPECT_EQ((object(records[2], 0) >> 10) & 0x3FF, 300U);
    // records[1] is the tester's GoodCRC: past its header the fixed-length record is zero-filled.
    EXPECT_TRUE(
        std::all_of(records[1].begin() + 2, records[1].end(), [](auto b) { return b == 0; }));
}

TEST_F(TraceTest, ProfileChangeContinuesTheMessageIds) {
    startTracing();
    // Each select yields six records: Request, GoodCRC, Accept, GoodCRC, PS_RDY, GoodCRC. Start-up
    // used tester id 0 and source ids 0-2, so the first Request is tester id 1 with Accept 3 and
    // PS_RDY 4, and the second round uses tester id 2 with source ids 5 and 6.
    ASSERT_TRUE(connection->selectProfile(5, 9000));  // PPS 3.3-11 V
    ASSERT_TRUE(connection->selectProfile(2, 9000));  // fixed 9 V
    const auto records = waitForRecords(12);
    ASSERT_EQ(records.size(), 12U);
    // The start-up contract used tester id 0 and source ids 0..2 before tracing began.
    EXPECT_EQ(decode(records[0]), fromTester(2, 1, 1));
    EXPECT_EQ(decode(records[4]), fromSource(6, 4));
    EXPECT_EQ(decode(records[6]), fromTester(2, 2, 1));
    EXPECT_EQ(decode(records[10]), fromSource(6, 6));
    // PPS request: object 5, 9000 mV in 20 mV units, 5 A in 50 mA units.
    const std::uint32_t pps = object(records[0], 0);
    EXPECT_EQ(pps >> 28, 5U);
    EXPECT_EQ((pps >> 9) & 0xFFF, 450U);
    EXPECT_EQ(pps & 0x7F, 100U);
}

TEST_F(TraceTest, AvsChargerAdvertisesAnSprAvsObject) {
    auto options = quietOptions();
    options.source = "pd140w-avs";
    startTracing(options);
    // The cap change brings a fresh Source_Capabilities, so the first record carries the six
    // objects.
    sim->setSourceCurrentCap(0);  // a capability change re-advertises
    const auto records = waitForRecords(1);
    ASSERT_FALSE(records.empty());
    ASSERT_EQ(decode(records[0]).objects, 6U);
    // Read in 10 mA units, 500 and 450 match the 5000 and 4500 mA the tester reports for this
    // entry's 9-15 V and 15-20 V ranges.
    EXPECT_EQ(object(records[0], 5), (3U << 30) | (2U << 28) | (500U << 10) | 450U);
}

TEST_F(TraceTest, MessagesTheProgramSendsAreAnswered) {
    startTracing();
    // An empty payload: the message is header only.
    const std::array<std::uint8_t, 0> none{};
    ASSERT_TRUE(connection->sendPdMessage(7, none));  // Get_Source_Cap
    auto records = waitForRecords(4);
    ASSERT_EQ(records.size(), 4U);
    // Start-up took tester id 0 and source ids 0-2, so Get_Source_Cap goes out as tester id 1 and
    // the answering Source_Capabilities as source id 3.
    EXPECT_EQ(headers(records), (std::vector<Header>{fromTester(7, 1), fromSource(1, 1),
                                                     fromSource(1, 3, 6), fromTester(1, 3)}));
    // Clearing between the sub-steps makes each waitForRecords count only the next exchange.
    takeRecords();

    // Extended Get_Manufacturer_Info (class 2) with no data gets Manufacturer_Info.
    ASSERT_TRUE(connection->sendPdMessage(64 + 6, none));
    records = waitForRecords(4);
    ASSERT_EQ(records.size(), 4U);
    EXPECT_EQ(decode(records[0]).extended, 1U);
    EXPECT_EQ(decode(records[2]).type, 7U);
    EXPECT_EQ(decode(records[2]).extended, 1U);
    // The extended header sits at bytes 2-3, right after the message header; its low nine bits are
    // the data size.
    EXPECT_EQ(readU16(records[2], 2) & 0x1FF, 16U) << "data size in the extended header";
    takeRecords();

    // What the source does not have gets Not_Supported.
    ASSERT_TRUE(connection->sendPdMessage(8, none));  // Get_Sink_Cap
    records = waitForRecords(4);
    ASSERT_EQ(records.size(), 4U);
    // As before, the answer is records[2], after the source's GoodCRC.
    EXPECT_EQ(decode(records[2]).type, 16U);
}

TEST_F(TraceTest, LongExtendedAnswersComeInChunks) {
    startTracing();
    const std::array<std::uint8_t, 0> none{};
    ASSERT_TRUE(connection->sendPdMessage(21, none));  // Get_Country_Codes
    const auto records = waitForRecords(8);
    ASSERT_EQ(records.size(), 8U);
    // Builds an extended header with the same role bits as fromSource or fromTester and the
    // extended bit set.
    const auto extended = [](unsigned type, bool source, unsigned id, unsigned objects) {
        return Header{type, source ? 1U : 0U, kRev30, source ? 1U : 0U, id, objects, 1};
    };
    // Country_Codes (extended type 14): 30 bytes, chunk 0 with 26 of them, the tester's
    // request for chunk 1, then chunk 1; each acknowledged.
    EXPECT_EQ(headers(records),
              (std::vector<Header>{fromTester(21, 1), fromSource(1, 1), extended(14, true, 3, 7),
                                   fromTester(1, 3), extended(14, false, 2, 1), fromSource(1, 2),
                                   extended(14, true, 4, 2), fromTester(1, 4)}));
    // Object counts: chunk 0 holds 2 + 26 = 28 bytes in 7 objects, the 2-byte chunk request fills
    // one object, and chunk 1 holds 2 + 4 = 6 bytes in two objects. In the extended header, bit 15
    // marks chunking, bits 11-14 give the chunk number, bit 10 marks a request and the low nine
    // bits give the size.
    EXPECT_EQ(readU16(records[2], 2), 0x801E) << "chunked, chunk 0, 30 bytes";
    // Data begins at byte 4, after the message and extended headers.
    EXPECT_EQ(records[2][4], 14) << "fourteen country codes";
    EXPECT_EQ(records[2][6], 'U');
    EXPECT_EQ(readU16(records[4], 2), 0x8C00) << "chunked, chunk 1 requested, no data";
    EXPECT_EQ(readU16(records[6], 2), 0x881E) << "chunked, chunk 1, 30 bytes";
    // 26 + 4 = 30: chunk 1 carries the last four bytes, and two zero bytes fill its second object.
    EXPECT_EQ(std::string(records[6].begin() + 4, records[6].begin() + 10),
              std::string("CNAU\0\0", 6))
        << "the last four bytes, padded";
}

TEST_F(TraceTest, RawMessagesGoOutExactlyAsGiven) {
    startTracing();
    // Get_Revision with a header the program chose (message id 5).
    const std::array<std::uint8_t, 2> raw{0x98, 0x0A};
    ASSERT_TRUE(connection->sendRawMessage(raw));
    const auto records = waitForRecords(4);
    ASSERT_EQ(records.size(), 4U);
    EXPECT_EQ(records[0][0], 0x98);
    EXPECT_EQ(records[0][1], 0x0A);
    EXPECT_EQ(decode(records[1]), fromSource(1, 5)) << "GoodCRC echoes the raw message's id";
    EXPECT_EQ(decode(records[2]).type, 12U);  // Revision
    EXPECT_EQ(object(records[2], 0) >> 28, 3U);

    // A long raw message with its ten padding bytes: only header + objects are reported.
    std::vector<std::uint8_t> request{0x82, 0x10, 0x2C, 0xB1, 0x04, 0x13};  // Request, 1 object
    // Header 0x1082 gives type 2, id 0 and one object; the record keeps those 6 bytes and zeroes
    // the rest, so byte 6 reads 0 and not 0xEE.
    request.resize(26, 0xEE);
    takeRecords();
    ASSERT_TRUE(connection->sendRawMessage(request));
    const auto more = waitForRecords(6);
    // Only the Request, its GoodCRC and the answer are needed, hence at least three of up to six
    // records.
    ASSERT_GE(more.size(), 3U);
    EXPECT_EQ(readU32(more[0], 2), 0x1304B12CU);
    EXPECT_EQ(more[0][6], 0) << "bytes past the announced object are not reported";
    EXPECT_EQ(decode(more[2]).type, 3U) << "the source accepts object 1";
}

TEST_F(TraceTest, AnAcceptedRequestMovesTheTestersContract) {
    startTracing();
    // Splits a request object into four little-endian bytes, the payload that sendPdMessage
    // carries.
    const auto objectBytes = [](std::uint32_t rdo) {
        return std::array<std::uint8_t, 4>{
            static_cast<std::uint8_t>(rdo), static_cast<std::uint8_t>(rdo >> 8),
            static_cast<std::uint8_t>(rdo >> 16), static_cast<std::uint8_t>(rdo >> 24)};
    };
    struct Case {
        const char* what;
        std::uint32_t rdo;
        unsigned answer;   // Accept or Reject
        std::uint16_t mv;  // the contract afterwards
    };
    // The cases run in order on one connection: the rejected third case must leave the second
    // case's 7200 mV contract in place. Worked numbers: 300 x 10 mA = 3 A for the fixed request;
    // 360 x 20 mV = 7200 mV and 60 x 50 mA = 3 A for the PPS one.
    const Case cases[] = {
        {"fixed 15 V (object 3, 3 A)", (3U << 28) | (300U << 10) | 300U, 3, 15000},
        {"PPS 3.3-11 V (object 5) at 7.2 V", (5U << 28) | (360U << 9) | 60U, 3, 7200},
        {"object 7 is not offered", (7U << 28) | (300U << 10) | 300U, 4, 7200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        takeRecords();
        clearStatusCodes();
        // 32 + 2 sends data message type 2, the Request, carrying the given object unchanged.
        ASSERT_TRUE(connection->sendPdMessage(32 + 2, objectBytes(c.rdo)));
        const bool accepted = c.answer == 3;
        // An Accept adds PS_RDY and its GoodCRC: six records, against four for a Reject.
        const auto records = waitForRecords(accepted ? 6 : 4);
        ASSERT_EQ(records.size(), accepted ? 6U : 4U);
        EXPECT_EQ(decode(records[0]).type, 2U);
        EXPECT_EQ(object(records[0], 0), c.rdo) << "the request as given";
        EXPECT_EQ(decode(records[2]).type, c.answer);
        if (accepted) {
            EXPECT_EQ(decode(records[4]).type, 6U) << "PS_RDY";
            // Only an accepted request brings code 3; the codes were cleared above, so only this
            // one counts.
            EXPECT_TRUE(waitForStatusCodes({3})) << "a new profile";
        }
        PortStatusReply status;
        ASSERT_TRUE(connection->getPortStatus(status));
        EXPECT_EQ(status.requestedMv, c.mv);
    }
}

TEST_F(TraceTest, SoftResetClearsBothCountersAndRestatesTheContract) {
    startTracing();
    ASSERT_TRUE(connection->selectProfile(2, 9000));
    // Waiting for code 3 puts the 9 V contract in place before the reset's records are collected.
    ASSERT_TRUE(waitForStatusCodes({3}));
    takeRecords();
    const std::array<std::uint8_t, 0> none{};
    // After the Accept both counters restart, so the renegotiation's Source_Capabilities is source
    // id 1 and the tester's Request is id 1, asking for object 2 again.
    ASSERT_TRUE(connection->sendPdMessage(13, none));
    const auto records = waitForRecords(12);
    ASSERT_EQ(records.size(), 12U);
    EXPECT_EQ(headers(records),
              (std::vector<Header>{fromTester(13, 0), fromSource(1, 0), fromSource(3, 0),
                                   fromTester(1, 0), fromSource(1, 1, 6), fromTester(1, 1),
                                   fromTester(2, 1, 1), fromSource(1, 1), fromSource(3, 2),
                                   fromTester(1, 2), fromSource(6, 3), fromTester(1, 3)}));
    EXPECT_EQ(object(records[6], 0) >> 28, 2U) << "the 9 V contract again";
}

TEST_F(TraceTest, HardResetRenegotiatesAtFiveVolts) {
    startTracing();
    ASSERT_TRUE(connection->selectProfile(4, 20000));
    ASSERT_TRUE(waitForStatusCodes({3}));  // sent after the contract's records
    takeRecords();
    clearStatusCodes();
    const std::array<std::uint8_t, 0> none{};
    // Eight records follow: a negotiation from scratch, as on attach, with both counters back at
    // 0.
    ASSERT_TRUE(connection->sendPdMessage(96, none));
    const auto records = waitForRecords(8);
    ASSERT_EQ(records.size(), 8U);
    EXPECT_EQ(decode(records[0]), fromSource(1, 0, 6)) << "message ids start over";
    // Code 3 marks the new contract, which the status below shows at 5000 mV.
    EXPECT_TRUE(waitForStatusCodes({3}));
    PortStatusReply status;
    ASSERT_TRUE(connection->getPortStatus(status));
    EXPECT_EQ(status.requestedMv, 5000);
}

TEST_F(TraceTest, WithoutAPdPartnerTheMessageIsRetriedAndFails) {
    auto options = quietOptions();
    options.source = "qc3";
    // The qc3 source answers no PD message: the same header with id 0 appears three times, and
    // sendPdMessage returns false.
    startTracing(options);
    const std::array<std::uint8_t, 0> none{};
    EXPECT_FALSE(connection->sendPdMessage(7, none));
    const auto records = waitForRecords(3);
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(headers(records), (std::vector<Header>(3, fromTester(7, 0))));
}

TEST_F(TraceTest, TracingOffSendsNoRecords) {
    startTracing();
    // Off, on with a fresh sink, then off again: the final off must hold even after a re-enable.
    ASSERT_TRUE(connection->setTraceMode(false));
    EXPECT_FALSE(sim->tracing());
    ASSERT_TRUE(connection->setTraceMode(true, traceSink()));
    ASSERT_TRUE(connection->setTraceMode(false));
    ASSERT_TRUE(connection->selectProfile(2, 9000));
    PortStatusReply status;
    ASSERT_TRUE(connection->getPortStatus(status));  // everything the tester sent has arrived
    // The profile change would otherwise have produced six records.
    EXPECT_TRUE(takeRecords().empty());
}

TEST(PdTraceUnitTest, ExtendedMessagesCarryTheirChunkHeader) {
    sim::PdTrace trace;
    sim::PdPartnerView partner;
    const std::array<std::uint8_t, 5> data{1, 2, 3, 4, 5};
    // A 5-byte payload: with the 2-byte extended header that makes 7 bytes, rounded up to two
    // 4-byte objects.
    const auto records = trace.sendFromTester(15, 2, data, partner);
    ASSERT_FALSE(records.empty());
    const unsigned h = headerOf(records[0]);
    EXPECT_EQ(h >> 15, 1U);
    EXPECT_EQ((h >> 12) & 7, 2U) << "2 header bytes + 5 data bytes in two objects";
    // 0x8005: chunked bit set, chunk 0, data size 5.
    EXPECT_EQ(readU16(records[0], 2), 0x8005);
    // Data begins at byte 4, so byte 8 is the fifth data byte.
    EXPECT_EQ(records[0][8], 5);
}

}  // namespace
