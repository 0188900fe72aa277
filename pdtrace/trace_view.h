// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eventlog/log_scroll.h"
#include "eventlog/log_types.h"
#include "pdtrace/trace_line.h"

namespace wattline {

// How the tracer's list shows a trace line.
enum class TraceViewMode { Default, ExtendedData, RawMessages };

// The view-mode list's entries, in TraceViewMode order.
inline constexpr std::string_view kTraceViewModeNames[] = {"Default", "Extended Data",
                                                           "Raw Messages"};

// The list's geometry in pixels: a two-line column header above 16 rows.
namespace trace_geometry {
inline constexpr int kRows = 16;
inline constexpr int kFirstRowTop = 55;
inline constexpr int kRowHeight = 21;
inline constexpr int kHeaderHeight = 42;  //!< two halves of 21 above the first row
inline constexpr int kFirstColumnLeft = 11;
// The Default view's last header cell also covers the row selectors at the rows' right end.
inline constexpr int kSelectorWidth = 39;
}  // namespace trace_geometry

struct TraceColumn {
    int width = 0;
    std::string_view headerTop;     //!< bottom-aligned in the upper half
    std::string_view headerBottom;  //!< centred in the lower half
    bool centred = false;           //!< cells centred; others left-aligned after one blank
};

std::span<const TraceColumn> traceColumns(TraceViewMode mode);

// The texts, as painted, that a column's cells need the most room for: the longest names and,
// for numbers and hexadecimal, each digit repeated to the longest length (so that the widest
// digit of a font is among them). A column wide enough for all of them clips no cell.
std::vector<std::string> traceColumnSamples(TraceViewMode mode, std::size_t column);

// Row fills.
inline constexpr RgbColour kSentRowFill{217, 196, 236};
inline constexpr RgbColour kSinkRowFill{200, 227, 212};
inline constexpr RgbColour kOtherRowFill{246, 234, 190};
inline constexpr RgbColour kEmptyRowFill{255, 255, 255};
inline constexpr RgbColour kHeaderFill{200, 200, 200};

// A row's data object selector (Default view): items " 1" .. " n", current item index.
struct TraceRowSelector {
    bool enabled = false;
    int items = 0;
    int current = -1;
    bool operator==(const TraceRowSelector&) const = default;
};

// What one row shows: cell texts as painted (left-aligned cells carry their leading blank),
// the fill and, in the Default view, the selector.
struct TraceRowView {
    std::vector<std::string> cells;
    RgbColour fill = kEmptyRowFill;
    TraceRowSelector selector;
};

// The row for a line at a position of the store with its selected object (from 1) and its time
// stamp (kNoTraceTime leaves the time cell empty).
TraceRowView traceRowView(TraceViewMode mode, std::uint32_t position, std::string_view line,
                          std::uint8_t selectedObject, std::int64_t timeUs = kNoTraceTime);
// A row without a line: empty white cells, its selector disabled and empty.
TraceRowView emptyTraceRow(TraceViewMode mode);

// The list's view state: the mode and the scroll rules (16 rows, the top row following the
// newest lines while it shows them). Used on the window's thread only.
class TraceViewState {
public:
    TraceViewState();

    TraceViewMode mode() const { return mode_; }
    void setMode(TraceViewMode mode) { mode_ = mode; }
    bool selectorsShown() const { return mode_ == TraceViewMode::Default; }

    // After lines were appended (the count of lines now), and after Clear Log.
    void linesChanged(std::uint32_t lineCount);
    void cleared();

    void scroll(LogScrollModel::Request request, int thumbPosition = 0);
    // A wheel turn in eighths of a degree: one line per notch-sized message, up for a positive
    // turn; smaller turns add up until they make a notch.
    void wheel(int angleDelta);

    int topRow() const { return scroll_.topLine(); }
    int largestTopRow() const { return scroll_.lastTopLine(); }
    LogScrollBarState scrollBar() const { return scroll_.scrollBar(); }

private:
    TraceViewMode mode_ = TraceViewMode::Default;
    LogScrollModel scroll_;
    int wheelRemainder_ = 0;
};

}  // namespace wattline
