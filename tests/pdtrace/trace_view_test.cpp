// SPDX-License-Identifier: GPL-3.0-or-later
// The tracer list's views, colours, row selectors and scrolling, without a window.
#include "pdtrace/trace_view.h"

#include <gtest/gtest.h>

#include <numeric>

#include "pdtrace/trace_line.h"

using namespace wattline;
using Request = LogScrollModel::Request;

namespace {

// A Source_Capabilities line with three data objects in its space-separated object field. The
// selected number counts from 1, so 1 makes the Default view show the first object and 3 the
// third.
const std::string kCaps3 =
    "0,Source_Capabilities,DFP,Source,3.0,0,3,0x0801912C 0x0002D12C 0x0003C0C8,"
    "0xA1312C9101082CD10200C8C00300";
// Its object field is a single space, which the Default view shows after the usual leading space
// as two spaces; it gives no selector.
const std::string kGoodCrc = "0,GoodCRC,UFP,Sink,2.0,0,0, ,0x4100";
// An extended message. Default shows the word Extended where an object would go, and only the
// ExtendedData view fills its header columns.
const std::string kExtended =
    "0,Sink_Capabilities_Extended,UFP,Source,3.0,1,1,0x1122,0x8F9306801122";
// Country_Codes, chunk 9 with a chunk request: extended header 4C00 hex.
const std::string kChunk9 = "0,Country_Codes,DFP,Source,3.0,2,1,0x0000,0xAE91004C0000";
// The only line here whose first field is 1; it shares the purple fill with the hard-reset line.
const std::string kSentRequest = "1,Request,UFP,Sink,3.0,1,1,0x1304B12C,0x82122CB10413";

using Cells = std::vector<std::string>;

}  // namespace

// Column 0 is the row position and column 1 the time. The widths add up to 825 in Default and to
// 864 in both RawMessages and ExtendedData.
TEST(TraceColumns, WidthsAndHeadersOfTheThreeViews) {
    // Collects the widths in column order, so one comparison checks both each view's widths and
    // its column count.
    const auto widths = [](TraceViewMode mode) {
        std::vector<int> w;
        for (const auto& c : traceColumns(mode)) {
            w.push_back(c.width);
        }
        return w;
    };
    // Every view has the time column beside the position.
    EXPECT_EQ(widths(TraceViewMode::Default),
              (std::vector<int>{48, 92, 192, 66, 66, 63, 75, 108, 115}));
    EXPECT_EQ(widths(TraceViewMode::RawMessages), (std::vector<int>{48, 92, 192, 532}));
    EXPECT_EQ(widths(TraceViewMode::ExtendedData), (std::vector<int>{48, 92, 61, 77, 74, 76, 436}));
    for (const TraceViewMode mode :
         {TraceViewMode::Default, TraceViewMode::RawMessages, TraceViewMode::ExtendedData}) {
        EXPECT_EQ(traceColumns(mode)[1].headerBottom, "  Time (ms)");
        EXPECT_TRUE(traceColumns(mode)[1].centred);
    }
    // A heading is split in two, headerTop above headerBottom, and its text starts with two
    // spaces.
    const auto& last = traceColumns(TraceViewMode::Default).back();
    EXPECT_EQ(last.headerTop, "  Data Object");
    EXPECT_EQ(last.headerBottom, "  At Position");
    EXPECT_EQ(traceColumns(TraceViewMode::ExtendedData).back().headerBottom,
              "  (Least Significant Byte First)");
    EXPECT_EQ(traceColumns(TraceViewMode::RawMessages).back().headerBottom, "  Raw Message Sent");
}

TEST(TraceRows, CellsOfEachView) {
    struct Case {
        TraceViewMode mode;
        const std::string& line;
        std::uint8_t selected;
        Cells cells;
        // The default, 12,345,678 microseconds, is shown in milliseconds with three decimals as
        // 12345.678. In the same way 50 gives 0.050, 1000 gives 1.000 and 999 gives 0.999.
        std::int64_t timeUs = 12'345'678;
    };
    // Text cells carry one leading space and numeric cells none. The hard-reset line fills its
    // unused columns with blanks, and a line that isn't extended leaves every ExtendedData field
    // empty.
    const Case cases[] = {
        {TraceViewMode::Default,
         kCaps3,
         1,
         {"7", "12345.678", " Source_Capabilities", " DFP", " Source", "3.0", "0", "3",
          " 0x0801912C"}},
        {TraceViewMode::Default,
         kCaps3,
         3,
         {"7", "0.050", " Source_Capabilities", " DFP", " Source", "3.0", "0", "3", " 0x0003C0C8"},
         50},
        {TraceViewMode::Default,
         kGoodCrc,
         1,
         {"7", "1.000", " GoodCRC", " UFP", " Sink", "2.0", "0", "0", "  "},
         1000},
        {TraceViewMode::Default,
         kExtended,
         1,
         {"7", "12345.678", " Sink_Capabilities_Extended", " UFP", " Source", "3.0", "1", "1",
          " Extended"}},
        {TraceViewMode::Default,
         std::string(kHardResetTraceLine),
         1,
         {"7", "", " Hard Reset", "  ", "  ", " ", " ", " ", "  "},
         kNoTraceTime},  // a line read from a file has no time
        {TraceViewMode::RawMessages,
         kCaps3,
         3,
         {"7", "12345.678", " Source_Capabilities", " 0xA1312C9101082CD10200C8C00300"}},
        {TraceViewMode::ExtendedData,
         kExtended,
         1,
         {"7", "12345.678", "6", "0", "0", "1", " 0x1122"}},
        {TraceViewMode::ExtendedData,
         kChunk9,
         1,
         {"7", "0.999", "0", "1", "9", "0", " 0x0000"},
         999},
        {TraceViewMode::ExtendedData, kCaps3, 1, {"7", "12345.678", "", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(traceRowView(c.mode, 7, c.line, c.selected, c.timeUs).cells, c.cells) << c.line;
    }
    // An empty row has one empty cell per column, which is four for RawMessages.
    EXPECT_EQ(emptyTraceRow(TraceViewMode::RawMessages).cells, Cells(4));
}

TEST(TraceRows, SelectorsAndColours) {
    struct Case {
        const std::string& line;
        std::uint8_t selected;
        // Compared as a triple: enabled, the number of objects, and the zero-based index of the
        // selected one, so selecting 3 of 3 gives index 2. A row with nothing to select gives
        // false, 0, -1.
        TraceRowSelector selector;
        RgbColour fill;
    };
    const RgbColour purple{217, 196, 236};
    const RgbColour green{200, 227, 212};
    const RgbColour yellow{246, 234, 190};
    const std::string hardReset(kHardResetTraceLine);
    const Case cases[] = {
        {kCaps3, 1, {true, 3, 0}, yellow},       {kCaps3, 3, {true, 3, 2}, yellow},
        {kGoodCrc, 1, {false, 0, -1}, green},    {kExtended, 1, {false, 0, -1}, yellow},
        {kSentRequest, 1, {true, 1, 0}, purple}, {hardReset, 1, {false, 0, -1}, purple},
    };
    for (const Case& c : cases) {
        const TraceRowView row = traceRowView(TraceViewMode::Default, 0, c.line, c.selected);
        EXPECT_EQ(row.selector, c.selector) << c.line;
        EXPECT_EQ(row.fill, c.fill) << c.line;
        // The fill depends on the line alone, so RawMessages must colour a row as Default does.
        EXPECT_EQ(traceRowView(TraceViewMode::RawMessages, 0, c.line, c.selected).fill, c.fill);
    }
    const TraceRowView empty = emptyTraceRow(TraceViewMode::Default);
    EXPECT_EQ(empty.fill, (RgbColour{255, 255, 255}));
    EXPECT_FALSE(empty.selector.enabled);
}

// Sixteen rows fit. With 16 lines nothing scrolls, and each further line raises the largest top
// row by one. At the bottom the view follows, so 17 lines give top row 1 and 30 give 14.
TEST(TraceScrolling, SeventeenthLineShowsTheScrollBarAndTheViewFollows) {
    TraceViewState view;
    view.linesChanged(16);
    EXPECT_FALSE(view.scrollBar().shown);
    EXPECT_EQ(view.topRow(), 0);
    view.linesChanged(17);
    const LogScrollBarState bar = view.scrollBar();
    EXPECT_TRUE(bar.shown);
    EXPECT_EQ(bar.rangeMaximum, 5);
    EXPECT_EQ(bar.pageSize, 5);
    EXPECT_EQ(bar.maxPosition, 1);
    EXPECT_EQ(view.topRow(), 1);
    for (std::uint32_t n = 18; n <= 30; ++n) {
        view.linesChanged(n);
    }
    EXPECT_EQ(view.topRow(), 14);
    // Scrolled to the top, a new line leaves the view where it is.
    view.scroll(Request::Top);
    view.linesChanged(31);
    EXPECT_EQ(view.topRow(), 0);
    EXPECT_EQ(view.largestTopRow(), 15);
    // The view mode never moves the top row.
    view.setMode(TraceViewMode::RawMessages);
    EXPECT_EQ(view.topRow(), 0);
    EXPECT_FALSE(view.selectorsShown());
    // Clearing hides the bar and sets both the top row and the largest top row back to 0.
    view.cleared();
    EXPECT_FALSE(view.scrollBar().shown);
    EXPECT_EQ(view.topRow(), 0);
    EXPECT_EQ(view.largestTopRow(), 0);
}

// Each case first drags the thumb to its start row and then makes one request. Line requests move
// one row and page requests five, and a line request at 0 or 24 stays where it is.
TEST(TraceScrolling, ScrollRequestsAndTheWheel) {
    struct Case {
        int from;
        Request request;
        int thumb;
        int to;
    };
    // 40 lines: the largest top row is 24.
    const Case cases[] = {
        {0, Request::LineUp, 0, 0},       {3, Request::LineUp, 0, 2},
        {24, Request::LineDown, 0, 24},   {3, Request::LineDown, 0, 4},
        {5, Request::PageUp, 0, 0},       {6, Request::PageUp, 0, 1},
        {19, Request::PageDown, 0, 24},   {18, Request::PageDown, 0, 23},
        {3, Request::ThumbTrack, 17, 17}, {3, Request::Top, 0, 0},
        {3, Request::Bottom, 0, 24},      {3, Request::Other, 0, 3},
    };
    for (const Case& c : cases) {
        TraceViewState view;
        view.linesChanged(40);
        view.scroll(Request::ThumbTrack, c.from);
        view.scroll(c.request, c.thumb);
        EXPECT_EQ(view.topRow(), c.to) << c.from << " request " << static_cast<int>(c.request);
    }

    // A positive delta scrolls up and a negative one down. A message worth a notch or more moves
    // one line; smaller ones add up while their sign stays the same.
    TraceViewState view;
    view.linesChanged(40);
    view.scroll(Request::ThumbTrack, 10);
    view.wheel(120 * 3);  // one line per wheel message, whatever the turn
    EXPECT_EQ(view.topRow(), 9);
    view.wheel(-120);
    EXPECT_EQ(view.topRow(), 10);
    view.wheel(-60);  // less than a notch: nothing yet
    EXPECT_EQ(view.topRow(), 10);
    // With the previous -60 this makes a whole notch, so the view moves down to 11.
    view.wheel(-60);
    EXPECT_EQ(view.topRow(), 11);
    // Half a notch upward. It is dropped when the next message turns the other way, and that -60
    // alone is short of a notch.
    view.wheel(60);
    view.wheel(-60);  // the other way starts afresh
    EXPECT_EQ(view.topRow(), 11);
    // At the top, a wheel turn upward stays at row 0.
    view.scroll(Request::Top);
    view.wheel(120);
    EXPECT_EQ(view.topRow(), 0);
}
