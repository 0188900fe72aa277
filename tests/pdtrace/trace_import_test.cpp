// SPDX-License-Identifier: GPL-3.0-or-later
// Trace files read back (what the export writes, and damaged ones), and the details of stored
// lines decoded with the lines before them.
#include "pdtrace/trace_import.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pdtrace/trace_details.h"
#include "pdtrace/trace_export.h"
#include "pdtrace/trace_line.h"

using namespace wattline;
using namespace std::string_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kCapabilities{0xA1, 0x21, 0x2C, 0x91, 0x01, 0x08, 0x2C, 0xD1, 0x02, 0x00};
const Bytes kRequestFor9V{0x82, 0x10, 0x2C, 0x21, 0x03, 0x20};  // #2, 2 A operating, 3 A max
const Bytes kGoodCrc{0x41, 0x00};
const Bytes kExtended{0x8F, 0x93, 0x06, 0x80, 0x11, 0x22};

std::vector<std::string> storedLines(const TraceStore& store) {
    std::vector<std::string> out;
    store.forEachLine([&out](std::string_view line) { out.emplace_back(line); });
    return out;
}

std::string header() {
    return std::string(kTraceCsvHeader) + "\r\n";
}

}  // namespace

// Builds a live store as the tracer would, writes it with the export, then reads the text back
// into a new store and decodes it there.
TEST(TraceFile, WhatTheExportWritesReadsBackAsTheSameLines) {
    TraceStore live(64);
    live.append(formatTraceLine(kCapabilities, false));
    live.append(formatTraceLine(kGoodCrc, true));  // the sent mark is not in the file
    live.append(kHardResetTraceLine);
    live.append(formatTraceLine(kExtended, false));
    live.append(formatTraceLine(kRequestFor9V, false));
    std::string csv;
    ASSERT_TRUE(writeTraceCsv(live, [&csv](std::string_view text) {
        csv += text;
        return true;
    }));

    std::istringstream in(csv);
    TraceFileError error;
    // Starts at 1 so that the check below shows readTraceFile itself sets the count of lines it
    // could not keep.
    std::size_t dropped = 1;
    const auto offline = readTraceFile(in, error, dropped);
    ASSERT_TRUE(offline) << error.text();
    EXPECT_EQ(dropped, 0U);
    // Every line is rebuilt from its raw message, so the GoodCRC marked sent above comes back with
    // a leading 0. The hard reset line comes back as 1, the same as kHardResetTraceLine.
    EXPECT_EQ(storedLines(*offline),
              (std::vector<std::string>{
                  "0,Source_Capabilities,DFP,Source,3.0,0,2,0x0801912C 0x0002D12C,"
                  "0xA1212C9101082CD10200",
                  "0,GoodCRC,UFP,Sink,2.0,0,0, ,0x4100", "1,Hard Reset, , , , , , , ",
                  "0,Sink_Capabilities_Extended,UFP,Source,3.0,1,1,0x1122,0x8F9306801122",
                  "0,Request,UFP,Sink,3.0,0,1,0x2003212C,0x82102C210320"}));

    // The same decoding offline: the request refers to the capabilities before it.
    TraceLineDecoder decoder(*offline);
    // The offline store's sequences are counted from sequenceRange().first. Offset 4 is the
    // request and offset 2 is the hard reset.
    const auto details = decoder.details(offline->sequenceRange().first + 4);
    ASSERT_TRUE(details);
    // The 9.00 V comes from the capabilities line four lines earlier: neither the hard reset nor
    // the extended line between them loses that context.
    EXPECT_EQ(details->objects.at(0).summary, "Request #2 9.00 V operating 2.00 A max 3.00 A");
    EXPECT_TRUE(decoder.details(offline->sequenceRange().first + 2)->hardReset);
}

TEST(TraceFile, ToleratesWhatEditorsDoToTheFile) {
    // A byte order mark, LF line ends, blank lines, no line end at the end, and columns other
    // than the raw message changed: only the raw message counts.
    const std::string text = "\xEF\xBB\xBF" + std::string(kTraceCsvHeader) +
                             "\n\nGoodCRC,UFP,Sink,2,0,0,,0x4100\n   \nsomething,,,,,,,0xA603";
    std::istringstream in(text);
    std::vector<std::string> lines;
    const auto error = readTraceCsv(in, [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_FALSE(error) << error->text();
    // Neither lost column survives: the sent field becomes 0, revision "2" comes back as "2.0",
    // and the empty data field as " ". The line of junk columns becomes a whole PS_RDY line, and
    // blank or whitespace-only lines give no line at all.
    EXPECT_EQ(lines, (std::vector<std::string>{"0,GoodCRC,UFP,Sink,2.0,0,0, ,0x4100",
                                               "0,PS_RDY,DFP,Source,3.0,1,0, ,0xA603"}));
}

TEST(TraceFile, EveryKindOfLineEndReadsAlike) {
    // The doubled end after the first data line makes a blank line, which must be skipped. A lone
    // "\r" must end a line just as "\n" and "\r\n" do, or the lines would run together.
    for (const std::string end : {"\n", "\r\n", "\r"}) {
        // Prints the line end escaped, so a failure names which of the three ends it came from.
        SCOPED_TRACE(::testing::PrintToString(end));
        std::istringstream in(std::string(kTraceCsvHeader) + end +
                              "GoodCRC,UFP,Sink,2.0,0,0, ,0x4100" + end + end +
                              "PS_RDY,DFP,Source,3.0,1,0, ,0xA603" + end);
        std::vector<std::string> lines;
        const auto error =
            readTraceCsv(in, [&](std::string_view line) { lines.emplace_back(line); });
        ASSERT_FALSE(error) << error->text();
        EXPECT_EQ(lines, (std::vector<std::string>{"0,GoodCRC,UFP,Sink,2.0,0,0, ,0x4100",
                                                   "0,PS_RDY,DFP,Source,3.0,1,0, ,0xA603"}));
    }
}

TEST(TraceFile, ABadFileNamesItsFirstBadLine) {
    struct Case {
        std::string text;
        std::size_t line;
        std::string reason;
    };
    const std::string good = "GoodCRC,UFP,Sink,2.0,0,0, ,0x4100\r\n";
    const Case cases[] = {
        {"", 1,
         "the file is empty; a trace file starts with the line \"" + std::string(kTraceCsvHeader) +
             "\""},
        {"Message Type,Port Data Role\r\n" + good, 1,
         "is not the header of a trace file (\"" + std::string(kTraceCsvHeader) + "\")"},
        {header() + good + "GoodCRC,UFP,Sink,2.0,0,0\r\n" + good, 3,
         "has 6 fields; a trace line has 8"},
        {header() + "Source_Capabilities,DFP,Source,3.0,0,2,0x0801912C,0xA1212C910108\r\n", 2,
         "its Raw Message holds 6 bytes but its header announces 2 data objects (10 bytes)"},
        {header() + good + good + "GoodCRC,UFP,Sink,2.0,0,0, ,0xA12\r\n", 4,
         "its Raw Message '0xA12' is not 0x and two hexadecimal digits per byte"},
        {header() + "GoodCRC,UFP,Sink,2.0,0,0, ,0xZZ00\r\n", 2,
         "its Raw Message '0xZZ00' is not 0x and two hexadecimal digits per byte"},
        {header() + "GoodCRC,UFP,Sink,2.0,0,0, ,4100\r\n", 2,
         "its Raw Message '4100' is not 0x and two hexadecimal digits per byte"},
        // Only the start of a long raw message is shown.
        {header() + "GoodCRC,UFP,Sink,2.0,0,0, ,0x" + std::string(300, 'Z') + "\r\n", 2,
         "its Raw Message '0x" + std::string(62, 'Z') +
             "...' is not 0x and two hexadecimal digits per byte"},
        {header() + "GoodCRC,UFP,Sink,2.0,0,0, ,0x41\r\n", 2,
         "its Raw Message is shorter than a message header (2 bytes)"},
        {header() + "Accept,DFP,Source,3.0,1,0, , \r\n", 2, "has no Raw Message"},
        {header() + "GoodCRC,UFP,Sink,2.0,0,0,\0,0x4100\r\n"s, 2,
         "holds the character 0x00, which no trace line has"},
        {header() + good + std::string(5000, 'x') + "\r\n" + good, 3,
         "is longer than 1024 characters, which no trace line is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::istringstream in(c.text);
        std::size_t lines = 0;
        // readTraceCsv hands each good line to the callback before it stops at the first bad one.
        const auto error = readTraceCsv(in, [&lines](std::string_view) { ++lines; });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->line, c.line);
        EXPECT_EQ(error->reason, c.reason);
        EXPECT_EQ(lines, c.line > 2 ? c.line - 2 : 0) << "the good lines before it";
        // A fresh stream, since the first read consumed the text.
        std::istringstream again(c.text);
        TraceFileError fileError;
        std::size_t dropped = 0;
        EXPECT_EQ(readTraceFile(again, fileError, dropped), nullptr);
        // The file error's text joins the line number and the reason as "line N: reason".
        EXPECT_EQ(fileError.text(), "line " + std::to_string(c.line) + ": " + c.reason);
    }
}

TEST(TraceFile, MoreLinesThanAStoreHoldsKeepsTheNewest) {
    std::string text = header();
    const std::size_t lines = TraceStore::kCapacity + 2;  // three more than a store holds
    // About 40 characters per line, so the text is not reallocated while it grows.
    text.reserve(text.size() + lines * 40);
    for (std::size_t i = 0; i < lines; ++i) {
        // Only the three oldest lines are PS_RDY, so the oldest line kept shows whether any of
        // them survived.
        text += i < 3 ? "PS_RDY,DFP,Source,3.0,2,0, ,0xA605\r\n"
                      : "GoodCRC,UFP,Sink,2.0,0,0, ,0x4100\r\n";
    }
    std::istringstream in(text);
    TraceFileError error;
    std::size_t dropped = 0;
    const auto store = readTraceFile(in, error, dropped);
    ASSERT_TRUE(store);
    // A store holds kCapacity - 1 lines, so (kCapacity + 2) - (kCapacity - 1) = 3 are dropped, and
    // these are the three PS_RDY lines.
    EXPECT_EQ(dropped, 3U);
    EXPECT_EQ(store->count(), TraceStore::kCapacity - 1);
    EXPECT_EQ(store->lines(0, 1).at(0).text, "0,GoodCRC,UFP,Sink,2.0,0,0, ,0x4100");
}

TEST(TraceLineDecoder, AnyLineGetsTheContextOfTheLinesBeforeIt) {
    // Large enough to hold all 3002 lines, so nothing is dropped and only the decoder's walk over
    // the lines is tested.
    TraceStore store(5000);
    store.append(formatTraceLine(kCapabilities, false));
    for (int i = 0; i < 3000; ++i) {
        store.append(formatTraceLine(kGoodCrc, false));
    }
    store.append(formatTraceLine(kRequestFor9V, false));
    // end is one past the newest sequence, so end - 1 is the request just appended.
    const std::uint64_t request = store.sequenceRange().end - 1;

    TraceLineDecoder decoder(store);
    const auto expectResolved = [&] {
        const auto d = decoder.details(request);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->objects.at(0).summary, "Request #2 9.00 V operating 2.00 A max 3.00 A");
    };
    // The first lookup has to carry the capabilities context across 3000 GoodCRC lines to reach
    // the request.
    expectResolved();
    // Jumping back and forth (the checkpoints), and stepping forward (the cursor), agree.
    EXPECT_EQ(decoder.details(10)->name, "GoodCRC");
    expectResolved();
    EXPECT_EQ(decoder.details(2500)->name, "GoodCRC");
    EXPECT_EQ(decoder.details(2501)->name, "GoodCRC");
    expectResolved();
    EXPECT_EQ(decoder.details(0)->objects.size(), 2U);
    // A sequence past the newest line gives nothing.
    EXPECT_FALSE(decoder.details(request + 1));

    store.clear();
    // A cleared line gives nothing, even though the decoder saw it before.
    EXPECT_FALSE(decoder.details(request));
    store.append(formatTraceLine(kRequestFor9V, false));
    // After the clear, the request is the only line held. With no capabilities before it, its
    // summary has no voltage.
    const auto alone = decoder.details(store.sequenceRange().first);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->objects.at(0).summary, "Request #2 operating 2.00 A max 3.00 A")
        << "the capabilities went with the clear";
}

TEST(TraceLineDecoder, LinesDroppedByAFullStoreGiveNothing) {
    // Holds 39 lines, so the 60 GoodCRC lines below push out both of the first two lines.
    TraceStore store(40);
    store.append(formatTraceLine(kCapabilities, false));
    // Made before the request is appended: the decoder sees lines the store gains after its
    // construction.
    TraceLineDecoder decoder(store);
    store.append(formatTraceLine(kRequestFor9V, false));
    // Sequence 1 is the request, which resolves against the capabilities at sequence 0.
    EXPECT_TRUE(decoder.details(1)->objects.at(0).value("resolved")->flag);
    for (int i = 0; i < 60; ++i) {
        store.append(formatTraceLine(kGoodCrc, false));
    }
    store.append(formatTraceLine(kRequestFor9V, false));
    EXPECT_FALSE(decoder.details(1));
    // Only GoodCRC lines are held before this request, so it cannot be resolved.
    const auto d = decoder.details(store.sequenceRange().end - 1);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, "Request");
    EXPECT_FALSE(d->objects.at(0).value("resolved")->flag) << "built from the oldest line held";
}
