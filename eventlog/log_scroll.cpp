// SPDX-License-Identifier: GPL-3.0-or-later
#include "eventlog/log_scroll.h"

#include <algorithm>
#include <limits>

namespace wattline {

namespace {

// Caps the count at INT_MAX so that a huge count never turns negative.
int toInt(std::uint32_t value) {
    return static_cast<int>(std::min<std::uint32_t>(value, std::numeric_limits<int>::max()));
}

}  // namespace

// Example: a height of 100 gives (100 - 24) / 14 = 5 lines, and a view shorter than the header
// gives 0.
void LogScrollModel::layOut(int viewHeight, std::uint32_t entryCount) {
    visibleLines_ = std::max(0, (viewHeight - kHeaderHeight) / kLineHeight);
    updateScrollBar(entryCount);
}

void LogScrollModel::setVisibleLines(int lines, std::uint32_t entryCount) {
    visibleLines_ = std::max(0, lines);
    updateScrollBar(entryCount);
}

void LogScrollModel::updateScrollBar(std::uint32_t entryCount) {
    // The top line follows the end only when it was already at the end. With 20 entries and 5
    // lines the last top line is 15; a top of 15 moves to 16 when a 21st entry arrives, while a
    // top of 3 stays at 3.
    const int newLastTop = std::max(0, toInt(entryCount) - visibleLines_);
    if (newLastTop != lastTopLine_ && topLine_ == lastTopLine_) {
        topLine_ = newLastTop;
    }
    lastTopLine_ = newLastTop;
    // A taller view can pull the end above the top line; never show blank lines below the end.
    topLine_ = std::min(topLine_, lastTopLine_);
    // With everything fitting there is nothing to scroll, so the bar is hidden and both lines
    // return to 0.
    if (lastTopLine_ > 0) {
        scrollBarShown_ = true;
    } else {
        scrollBarShown_ = false;
        lastTopLine_ = 0;
        topLine_ = 0;
    }
}

void LogScrollModel::logged(std::uint32_t entryCount) {
    updateScrollBar(entryCount);
    // Unlike updateScrollBar, this moves to the end wherever the top line was.
    topLine_ = lastTopLine_;
}

void LogScrollModel::cleared() {
    topLine_ = 0;
    updateScrollBar(0);
}

void LogScrollModel::scroll(Request request, int thumbPosition) {
    switch (request) {
        case Request::LineUp:
            topLine_ = std::max(0, topLine_ - 1);
            break;
        case Request::LineDown:
            topLine_ = std::min(lastTopLine_, topLine_ + 1);
            break;
        case Request::PageUp:
            // A top line of 5 or less goes to 0; for example 6 goes to 1. PageDown snaps to the
            // end in the same way when it is within 5 lines of it.
            topLine_ = topLine_ < kPageLines + 1 ? 0 : topLine_ - kPageLines;
            break;
        case Request::PageDown:
            topLine_ = lastTopLine_ - topLine_ <= kPageLines ? lastTopLine_ : topLine_ + kPageLines;
            break;
        case Request::ThumbTrack:
            topLine_ = std::clamp(thumbPosition, 0, lastTopLine_);
            break;
        case Request::Top:
            topLine_ = 0;
            break;
        case Request::Bottom:
            topLine_ = lastTopLine_;
            break;
        case Request::Other:
            break;
    }
}

int LogScrollModel::linesToDraw(std::uint32_t entryCount) const {
    return std::min(visibleLines_, toInt(entryCount));
}

LogScrollBarState LogScrollModel::scrollBar() const {
    LogScrollBarState state;
    state.shown = scrollBarShown_;
    // With a page of 5, rangeMaximum is lastTop + 4, so the highest position the bar reaches is
    // lastTop itself.
    state.rangeMaximum = scrollBarShown_ ? lastTopLine_ + kPageLines - 1 : 0;
    state.pageSize = kPageLines;
    state.maxPosition = lastTopLine_;
    state.position = topLine_;
    return state;
}

}  // namespace wattline
