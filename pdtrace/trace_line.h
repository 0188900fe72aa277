// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pdtrace/pd_message.h"
#include "tester/tester_types.h"

namespace wattline {

// What the generator has just asked the tester to send, so that the trace line of that message
// can be marked as sent: a message code, kPendingCustom for a raw message (matched by its
// header), or kNoPendingSend.
inline constexpr PdMessageCode kPendingCustom = 254;
inline constexpr PdMessageCode kNoPendingSend = 255;

struct PendingSend {
    PdMessageCode code = kNoPendingSend;
    // The header of the last raw message sent (byte 0 + 256 x byte 1); changed only by sending
    // one. While it is not zero, records with an all-zero header are dropped.
    std::uint16_t customHeader = 0x001F;
};

// The generator's own line after a hard reset: a sent record with blank fields.
inline constexpr std::string_view kHardResetTraceLine = "1,Hard Reset, , , , , , , ";

// The header line of the trace CSV file (without its line end).
inline constexpr std::string_view kTraceCsvHeader =
    "Message Type,Port Data Role,Port Power Role,Specification Revision,Message ID,"
    "Number of Data Objects,Data,Raw Message";

// A trace line built in place, so that the link worker formats without allocating. The longest
// line (seven data objects) has under 200 characters.
class TraceLineText {
public:
    static constexpr std::size_t kCapacity = 256;

    void append(std::string_view text);
    void push(char c);
    std::string_view view() const { return {chars_.data(), size_}; }
    void clear() { size_ = 0; }

private:
    std::array<char, kCapacity> chars_{};
    std::size_t size_ = 0;
};

// The trace line of a message in wire order: sent mark, name, data role, power role, revision,
// message ID, number of data objects, data, raw message. Only bytes 0 to 4 x objects + 1 are
// read; bytes missing from a short message read as zero.
void formatTraceLine(std::span<const std::uint8_t> message, bool sent, TraceLineText& line);
std::string formatTraceLine(std::span<const std::uint8_t> message, bool sent);

// The trace handler's rule for one record: false when it is dropped (an all-zero header while
// the stored custom header is not zero), else its line, marked sent when it is the first to
// match the pending send (which is then cleared).
bool traceLineFor(const TraceRecord& record, PendingSend& pending, TraceLineText& line);
std::optional<std::string> traceLineFor(const TraceRecord& record, PendingSend& pending);

// A line's host time stamp in microseconds on the session clock; lines read from a file have
// none.
inline constexpr std::int64_t kNoTraceTime = INT64_MIN;
// A time stamp as milliseconds with three decimals ("12.345"); empty for kNoTraceTime.
std::string formatTraceTime(std::int64_t timeUs);

// A trace line as the export and wattline-cli write it: without the sent mark.
std::string_view exportedTraceLine(std::string_view line);

// A trace line read back for display, each field cut to its display limit.
struct TraceLineFields {
    bool sent = false;
    std::string_view messageType;
    std::string_view dataRole;
    std::string_view powerRole;
    std::string_view revision;
    std::string_view messageId;
    std::string_view objectCountText;
    std::string_view data;
    std::string_view raw;

    int objectCount = 0;               //!< field 7 read as a decimal number (a blank reads as 0)
    bool extended = false;             //!< from the high digit of message byte 1 in the raw field
    std::uint16_t extendedHeader = 0;  //!< message bytes 2 and 3 of the raw field

    // Object i (from 0) of a non-extended message's data field, "0x" and eight digits; empty
    // when the field does not hold it.
    std::string_view dataObject(int i) const;
};
TraceLineFields parseTraceLine(std::string_view line);

}  // namespace wattline
