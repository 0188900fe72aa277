// SPDX-License-Identifier: GPL-3.0-or-later
#include "eventlog/log_scroll.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "eventlog/application_log.h"

using wattline::LogScrollModel;
using Request = wattline::LogScrollModel::Request;

namespace {

// Gives the pixel height of the header plus exactly that many whole lines.
constexpr int heightForLines(int lines) {
    return LogScrollModel::kHeaderHeight + lines * LogScrollModel::kLineHeight;
}

}  // namespace

TEST(LogScrollTest, FewEntriesHideTheScrollBarAndStayAtTheTop) {
    LogScrollModel model;
    // The second argument is the entry count; the later layOut calls pass 30 while 30 entries are
    // logged.
    model.layOut(heightForLines(20) + 13, 0);  // partial lines do not count
    EXPECT_EQ(model.visibleLines(), 20);
    for (int i = 1; i <= 3; ++i) {
        // logged receives the total entry count after each add, not the number of entries just
        // added.
        model.logged(static_cast<std::uint32_t>(i));
    }
    EXPECT_FALSE(model.scrollBar().shown);
    EXPECT_EQ(model.topLine(), 0);
    EXPECT_EQ(model.lastTopLine(), 0);
    // linesToDraw is capped by the entries that exist: 3 entries in 20 visible lines give 3.
    EXPECT_EQ(model.linesToDraw(3), 3);
}

// With 100 entries and 20 visible lines, the last top line is 100 - 20 = 80. The range maximum is
// 80 + 4 = 84 and the page size is 5, so the thumb can reach 84 - 5 + 1 = 80, which matches the
// last top line.
TEST(LogScrollTest, ScrollBarShowsRangeToLastTopPlusFourWithPageFive) {
    LogScrollModel model;
    model.layOut(heightForLines(20), 0);
    model.logged(100);
    const auto bar = model.scrollBar();
    EXPECT_TRUE(bar.shown);
    EXPECT_EQ(bar.rangeMaximum, 84);
    EXPECT_EQ(bar.pageSize, 5);
    EXPECT_EQ(bar.maxPosition, 80);
    EXPECT_EQ(bar.position, 80);
    EXPECT_EQ(model.linesToDraw(100), 20);
}

struct ScrollCase {
    int startTop;
    Request request;
    int thumb;
    int expectedTop;
};

// PageUp and PageDown move by the page size of 5 and are clamped to 0..80 (6→1, 4→0, 74→79,
// 78→80). ThumbTrack clamps the thumb value in the same way, and Other ignores it.
TEST(LogScrollTest, ScrollRequestsMoveTheTopLineWithinTheEntries) {
    // 100 entries, 20 visible: the last top line is 80.
    const std::vector<ScrollCase> cases{
        {10, Request::LineUp, 0, 9},       {0, Request::LineUp, 0, 0},
        {10, Request::LineDown, 0, 11},    {80, Request::LineDown, 0, 80},
        {20, Request::PageUp, 0, 15},      {6, Request::PageUp, 0, 1},
        {5, Request::PageUp, 0, 0},        {4, Request::PageUp, 0, 0},
        {20, Request::PageDown, 0, 25},    {74, Request::PageDown, 0, 79},
        {75, Request::PageDown, 0, 80},    {78, Request::PageDown, 0, 80},
        {10, Request::ThumbTrack, 42, 42}, {10, Request::ThumbTrack, 500, 80},
        {10, Request::ThumbTrack, -3, 0},  {50, Request::Top, 0, 0},
        {10, Request::Bottom, 0, 80},      {33, Request::Other, 7, 33},
    };
    for (const ScrollCase& c : cases) {
        LogScrollModel model;
        model.layOut(heightForLines(20), 0);
        model.logged(100);
        // ThumbTrack is used only to set up the starting top line, and the ASSERT confirms it took
        // effect before the request under test.
        model.scroll(Request::ThumbTrack, c.startTop);
        ASSERT_EQ(model.topLine(), c.startTop);
        model.scroll(c.request, c.thumb);
        EXPECT_EQ(model.topLine(), c.expectedTop)
            << "from " << c.startTop << " request " << static_cast<int>(c.request);
        EXPECT_EQ(model.scrollBar().position, c.expectedTop);
    }
}

// Ten visible lines with 50 entries give a last top line of 40. While the top line sits at the
// last top line, updateScrollBar moves it along; once it is at 12, growing to 60 entries raises
// only the last top line, to 50.
TEST(LogScrollTest, TopLineFollowsNewEntriesOnlyAtTheEndButALogCallAlwaysJumps) {
    LogScrollModel model;
    model.layOut(heightForLines(10), 0);
    model.logged(50);
    EXPECT_EQ(model.topLine(), 40);
    model.updateScrollBar(51);  // at the end: follows
    EXPECT_EQ(model.topLine(), 41);

    model.scroll(Request::ThumbTrack, 12);
    model.updateScrollBar(60);  // reading older lines: stays
    EXPECT_EQ(model.topLine(), 12);
    EXPECT_EQ(model.lastTopLine(), 50);

    model.logged(61);  // a log call brings the view to the newest
    EXPECT_EQ(model.topLine(), 51);
}

TEST(LogScrollTest, ResizeAndClearKeepTheTopLineInRange) {
    LogScrollModel model;
    model.layOut(heightForLines(10), 0);
    model.logged(30);
    model.scroll(Request::ThumbTrack, 15);
    // 25 lines now fit, so 30 entries give a last top line of 5, and the top line of 15 is pulled
    // down to 5.
    model.layOut(heightForLines(25), 30);  // last top line drops to 5, below the top line
    EXPECT_EQ(model.lastTopLine(), 5);
    EXPECT_EQ(model.topLine(), 5);

    model.layOut(10, 30);  // shorter than the header: no lines fit
    EXPECT_EQ(model.visibleLines(), 0);
    EXPECT_EQ(model.linesToDraw(30), 0);
    // With no visible lines, the last top line equals the entry count: 30 - 0.
    EXPECT_EQ(model.lastTopLine(), 30);

    model.cleared();
    EXPECT_EQ(model.topLine(), 0);
    EXPECT_EQ(model.lastTopLine(), 0);
    EXPECT_FALSE(model.scrollBar().shown);
}

// The listener stands in for the view: Cleared resets the model, and every other change passes the
// new count to logged.
TEST(EventLogTest, ClearLogWritesTheHeaderAndListenersFollowEveryChange) {
    wattline::ApplicationLog eventLog([] { return std::int64_t{1'800'000'000}; });
    LogScrollModel model;
    model.layOut(heightForLines(2), 0);
    std::vector<wattline::ApplicationLog::Change> changes;
    eventLog.setListener([&](wattline::ApplicationLog::Change change) {
        changes.push_back(change);
        if (change == wattline::ApplicationLog::Change::Cleared) {
            model.cleared();
        } else {
            model.logged(eventLog.logger().count());
        }
    });
    eventLog.log(std::string_view("one"), 0);
    eventLog.log(std::u16string_view(u"two"), 4);
    eventLog.log(std::string_view("three"), 3);
    // Three entries in two visible lines put the top line at 3 - 2 = 1.
    EXPECT_EQ(model.topLine(), 1);

    // clearLog empties the log and then logs the header line as type 0, so the listener sees
    // Cleared followed by Added.
    eventLog.clearLog();
    EXPECT_EQ(eventLog.logger().count(), 1U);
    EXPECT_EQ(eventLog.logger().get(0)->text, u"Brindell Voltaris V1.1 1024");
    EXPECT_EQ(eventLog.logger().get(0)->type, 0);
    EXPECT_EQ(model.topLine(), 0);
    using Change = wattline::ApplicationLog::Change;
    EXPECT_EQ(changes, (std::vector<Change>{Change::Added, Change::Added, Change::Added,
                                            Change::Cleared, Change::Added}));

    // An empty listener stops the notifications, but logging still works and the recorded changes
    // stay at 5.
    eventLog.setListener({});
    eventLog.log(std::string_view("unheard"), 0);
    EXPECT_EQ(changes.size(), 5U);
}
