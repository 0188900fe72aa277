// SPDX-License-Identifier: GPL-3.0-or-later
#include "pdtrace/trace_view.h"

#include <algorithm>
#include <cstdlib>

#include "pdtrace/pd_message.h"
#include "pdtrace/trace_line.h"

namespace wattline {

namespace {

// Every view shows the host time stamp beside the position, so that the messages can be read
// against the real-time graph's readings.
constexpr int kTimeWidth = 92;
constexpr std::string_view kTimeHeader = "  Time (ms)";

// One entry per cell that traceRowView builds for the Default view, in the same order, nine in
// all. The widths are in pixels. Adding or removing a column here needs the same change in
// kDefaultContents and in the Default row's cells.
constexpr TraceColumn kDefaultColumns[] = {
    {48, "", "", true},
    {kTimeWidth, "", kTimeHeader, true},
    {192, "", "  Message Type", false},
    {66, "  Data", "  Role", false},
    {66, "  Power", "  Role", false},
    {63, "  Spec", "  Rev", true},
    {75, "  Message", "  ID", true},
    {108, "  Number Of", "  Data Objects", true},
    {115, "  Data Object", "  At Position", false},
};

// Four columns, matching the four cells of a Raw Messages row; kRawContents must stay index for
// index with this table.
constexpr TraceColumn kRawColumns[] = {
    {48, "", "", true},
    {kTimeWidth, "", kTimeHeader, true},
    {192, "", "  Message Type", false},
    {532, "", "  Raw Message Sent", false},
};

// Seven columns, matching the seven cells of an Extended Data row in both of its branches;
// kExtendedContents follows the same order.
constexpr TraceColumn kExtendedColumns[] = {
    {48, "", "", true},
    {kTimeWidth, "", kTimeHeader, true},
    {61, "  Data", "  Size", true},
    {77, "  Request", "  Chunk", true},
    {74, "  Chunk", "  Number", true},
    {76, "", "  Chunked", true},
    {436, "  Extended Data", "  (Least Significant Byte First)", false},
};

// What a column's cells hold, for the texts that size it.
enum class CellContent {
    Position,
    Time,
    MessageType,
    DataRole,
    PowerRole,
    Revision,
    // Cells of a single decimal digit: the message ID and the object count in the Default view,
    // and the request chunk and chunked flags in the Extended Data view.
    Digit,
    DataObject,
    RawMessage,
    DataSize,
    ChunkNumber,
    ExtendedData
};

// Parallel to kDefaultColumns: traceColumnSamples looks up a column's content by the same index it
// uses for the column's position.
constexpr CellContent kDefaultContents[] = {
    CellContent::Position, CellContent::Time,      CellContent::MessageType,
    CellContent::DataRole, CellContent::PowerRole, CellContent::Revision,
    CellContent::Digit,    CellContent::Digit,     CellContent::DataObject};
// Parallel to kRawColumns, index for index.
constexpr CellContent kRawContents[] = {CellContent::Position, CellContent::Time,
                                        CellContent::MessageType, CellContent::RawMessage};
// Parallel to kExtendedColumns; both one-bit header flags use Digit.
constexpr CellContent kExtendedContents[] = {
    CellContent::Position,    CellContent::Time,  CellContent::DataSize,    CellContent::Digit,
    CellContent::ChunkNumber, CellContent::Digit, CellContent::ExtendedData};

// The largest position a store holds (its capacity less one) has six digits.
constexpr std::size_t kPositionDigits = 6;
// Whole milliseconds of a trace of a day (86,400,000).
constexpr std::size_t kTimeDigits = 8;
// Hexadecimal digits in the longest raw message (30 bytes) and extended data field (26 bytes).
constexpr std::size_t kRawDigits = 2 * 30;
constexpr std::size_t kExtendedDataDigits = 2 * 26;

// 120 eighths of a degree, which is 15 degrees: the amount of turn that wheel() counts as one
// notch.
constexpr int kNotchDelta = 120;

// Puts one blank before the text, as the TraceColumn rule for left-aligned cells requires. Both
// the row cells and the samples go through it, so the measured widths include the blank.
std::string left(std::string_view text) {
    std::string cell(" ");
    cell += text;
    return cell;
}

std::string number(unsigned value) {
    return std::to_string(value);
}

// A sent line always takes the sent fill, whatever its roles. A received line takes the sink fill
// only when its power role reads exactly "Sink"; any other text, including an empty one, takes the
// other fill.
RgbColour rowFill(const TraceLineFields& fields) {
    if (fields.sent) {
        return kSentRowFill;
    }
    return fields.powerRole == "Sink" ? kSinkRowFill : kOtherRowFill;
}

}  // namespace

// A mode value outside the three named ones leaves the switch and gets the Default columns.
std::span<const TraceColumn> traceColumns(TraceViewMode mode) {
    switch (mode) {
        case TraceViewMode::RawMessages:
            return kRawColumns;
        case TraceViewMode::ExtendedData:
            return kExtendedColumns;
        case TraceViewMode::Default:
            break;
    }
    return kDefaultColumns;
}

// The content table is chosen in the same way as traceColumns chooses the columns. A column index
// past the table's end gives an empty list.
std::vector<std::string> traceColumnSamples(TraceViewMode mode, std::size_t column) {
    std::span<const CellContent> contents = kDefaultContents;
    if (mode == TraceViewMode::RawMessages) {
        contents = kRawContents;
    } else if (mode == TraceViewMode::ExtendedData) {
        contents = kExtendedContents;
    }
    std::vector<std::string> samples;
    if (column >= contents.size()) {
        return samples;
    }
    // Each digit repeated: the widest one of the font gives the widest text.
    const auto repeated = [&samples](std::string_view prefix, std::string_view digits,
                                     std::size_t count) {
        for (char digit : digits) {
            samples.push_back(std::string(prefix) + std::string(count, digit));
        }
    };
    constexpr std::string_view kDecimal = "0123456789";
    constexpr std::string_view kHex = "0123456789ABCDEF";
    switch (contents[column]) {
        case CellContent::Position:
            repeated("", kDecimal, kPositionDigits);
            break;
        case CellContent::Time:
            // Eight whole digits, a point and three more digits, all the same digit; for 7 this
            // gives "77777777.777".
            for (char digit : kDecimal) {
                samples.push_back(std::string(kTimeDigits, digit) + "." + std::string(3, digit));
            }
            break;
        case CellContent::MessageType:
            // The names from both message tables and the reserved-message name, each with the
            // leading blank that left() adds.
            for (const auto table : {generatorMessageTable(), decodeOnlyMessageTable()}) {
                for (const PdMessageName& entry : table) {
                    samples.push_back(left(entry.name));
                }
            }
            samples.push_back(left(kReservedMessageName));
            break;
        case CellContent::DataRole:
            samples = {left(dataRoleText(0)), left(dataRoleText(1))};
            break;
        case CellContent::PowerRole:
            samples = {left(powerRoleText(0)), left(powerRoleText(1))};
            break;
        case CellContent::Revision:
            // Revision texts for the four values of a two-bit field. They are centred cells, so
            // they carry no blank.
            for (std::uint8_t revision = 0; revision < 4; ++revision) {
                samples.emplace_back(revisionText(revision));
            }
            break;
        case CellContent::Digit:
            repeated("", kDecimal, 1);
            break;
        case CellContent::DataObject:
            // A 32-bit data object as " 0x" followed by eight hex digits, plus the "Extended" text
            // that stands in the cell of an extended message.
            repeated(" 0x", kHex, 8);
            samples.push_back(left("Extended"));
            break;
        case CellContent::RawMessage:
            repeated(" 0x", kHex, kRawDigits);
            break;
        case CellContent::DataSize:
            // Three digits, because the data size is h & 0x1FF, which is at most 511.
            repeated("", kDecimal, 3);
            break;
        case CellContent::ChunkNumber:
            // Two digits, because the chunk number is a four-bit field, which is at most 15.
            repeated("", kDecimal, 2);
            break;
        case CellContent::ExtendedData:
            repeated(" 0x", kHex, kExtendedDataDigits);
            break;
    }
    return samples;
}

// The cell count comes from the column table, so painting code can index an empty row's cells like
// those of a full row. The fill and the selector keep their defaults: white, disabled, no items.
TraceRowView emptyTraceRow(TraceViewMode mode) {
    TraceRowView row;
    row.cells.assign(traceColumns(mode).size(), std::string());
    return row;
}

TraceRowView traceRowView(TraceViewMode mode, std::uint32_t position, std::string_view line,
                          std::uint8_t selectedObject, std::int64_t timeUs) {
    // The line is parsed once; the fill comes from that parse in every mode.
    const TraceLineFields f = parseTraceLine(line);
    TraceRowView row;
    row.fill = rowFill(f);
    const std::string positionText = number(position);
    std::string timeText = formatTraceTime(timeUs);
    switch (mode) {
        case TraceViewMode::Default: {
            std::string dataCell;
            // The Default view's data cell has three cases. A line without objects shows its data
            // text. An extended message shows "Extended" and no selector. Any other line shows the
            // selected object, with the selector enabled.
            if (f.objectCount == 0) {
                dataCell = left(f.data);
            } else if (f.extended) {
                dataCell = left("Extended");
            } else {
                // At most seven objects are offered. selectedObject counts from 1 and is clamped
                // into range. With 3 objects, a selection of 0 shows object 1 (index 0) and a
                // selection of 5 shows object 3 (index 2).
                const int count = std::min(f.objectCount, 7);
                const int selected = std::clamp(int{selectedObject}, 1, count);
                row.selector = {true, count, selected - 1};
                dataCell = left(f.dataObject(selected - 1));
            }
            row.cells = {positionText,
                         std::move(timeText),
                         left(f.messageType),
                         left(f.dataRole),
                         left(f.powerRole),
                         std::string(f.revision),
                         std::string(f.messageId),
                         std::string(f.objectCountText),
                         dataCell};
            break;
        }
        case TraceViewMode::RawMessages:
            row.cells = {positionText, std::move(timeText), left(f.messageType), left(f.raw)};
            break;
        case TraceViewMode::ExtendedData:
            if (f.extended) {
                // Fields of the extended header: the data size in bits 8 to 0, request chunk in
                // bit 10, the chunk number in bits 14 to 11 and chunked in bit 15. For example, h
                // = 0x8805 gives the cells "5", "0", "1", "1".
                const unsigned h = f.extendedHeader;
                row.cells = {positionText,
                             std::move(timeText),
                             number(h & 0x1FF),
                             number((h >> 10) & 0x1),
                             number((h >> 11) & 0xF),
                             number((h >> 15) & 0x1),
                             left(f.data)};
            } else {
                // A message that is not extended keeps its position and time, with the five
                // extended columns left blank so that the row still has seven cells.
                row.cells = {positionText, std::move(timeText), "", "", "", "", ""};
            }
            break;
    }
    return row;
}

TraceViewState::TraceViewState() {
    // The scroll model is told the list's row count before any line arrives.
    scroll_.setVisibleLines(trace_geometry::kRows, 0);
}

void TraceViewState::linesChanged(std::uint32_t lineCount) {
    scroll_.updateScrollBar(lineCount);
}

void TraceViewState::cleared() {
    scroll_.cleared();
}

void TraceViewState::scroll(LogScrollModel::Request request, int thumbPosition) {
    scroll_.scroll(request, thumbPosition);
}

void TraceViewState::wheel(int angleDelta) {
    if (angleDelta == 0) {
        return;
    }
    // The remainder is reset when the turn's direction differs from the stored remainder's
    // direction. A positive turn on a zero remainder also resets it, which has no effect.
    if ((angleDelta > 0) != (wheelRemainder_ > 0)) {
        wheelRemainder_ = 0;  // a turn the other way starts afresh
    }
    wheelRemainder_ += angleDelta;
    // Small turns add up. With three turns of 40, the remainder goes 40, 80, 120, and only the
    // third turn scrolls.
    if (std::abs(wheelRemainder_) < kNotchDelta) {
        return;
    }
    // A positive remainder scrolls up, a negative one down. The remainder is then zeroed, so a
    // single turn of 360 still moves only one line.
    scroll_.scroll(wheelRemainder_ > 0 ? LogScrollModel::Request::LineUp
                                       : LogScrollModel::Request::LineDown);
    wheelRemainder_ = 0;
}

}  // namespace wattline
