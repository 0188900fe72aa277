// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace wattline {

// What the log view's vertical scroll bar shows. The range follows the classic page-based
// scroll bar: 0 .. rangeMaximum with a page of pageSize, so the highest position reachable is
// maxPosition (= last top line). A Qt QScrollBar wants setRange(0, maxPosition) and
// setPageStep(pageSize).
struct LogScrollBarState {
    bool shown = false;
    int rangeMaximum = 0;
    int pageSize = 5;
    int maxPosition = 0;
    int position = 0;
};

// Scroll rules of the event log's view, without any drawing: which entry is the top line, how
// many lines fit, and what the scroll bar shows. The widget feeds it the view height, the
// number of entries and the user's scroll requests, then draws visibleLines() entries starting
// at topLine(). Used on the user interface thread only.
class LogScrollModel {
public:
    static constexpr int kHeaderHeight = 24;
    static constexpr int kLineHeight = 14;
    static constexpr int kPageLines = 5;

    enum class Request { LineUp, LineDown, PageUp, PageDown, ThumbTrack, Top, Bottom, Other };

    // The view was laid out (resized): recompute the visible lines and the scroll bar.
    void layOut(int viewHeight, std::uint32_t entryCount);

    // A view with a fixed number of rows (the tracer's list): the same rules without heights.
    void setVisibleLines(int lines, std::uint32_t entryCount);

    // The entry count changed without a log call: the top line follows the end only when it
    // was at the end.
    void updateScrollBar(std::uint32_t entryCount);

    // An entry was logged: the view jumps to the newest entries.
    void logged(std::uint32_t entryCount);

    // The log was cleared.
    void cleared();

    // A scroll bar request; thumbPosition is used by ThumbTrack only.
    void scroll(Request request, int thumbPosition = 0);

    int visibleLines() const { return visibleLines_; }
    int topLine() const { return topLine_; }
    int lastTopLine() const { return lastTopLine_; }
    // Entries to draw from the top line: min(visible lines, count).
    int linesToDraw(std::uint32_t entryCount) const;
    LogScrollBarState scrollBar() const;

private:
    int visibleLines_ = 0;
    int topLine_ = 0;
    int lastTopLine_ = 0;
    bool scrollBarShown_ = false;
};

}  // namespace wattline
