// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graphs/graph_test_view.h"

namespace wattline {

// A live session kept in one CSV file that any tool reads: every real reading of the real-time
// graph and every PD message, in time order on the session clock (milliseconds, three
// decimals). A reading fills the VBUS and current columns, a message its name and raw bytes.
inline constexpr std::string_view kSessionRecordingHeader =
    "time_ms,kind,vbus_V,internal_load_mA,loopback_mA,total_mA,message,raw_hex\n";

// A traced message as the recording keeps it: when it arrived and its trace line.
struct RecordedMessage {
    std::int64_t timeUs = 0;
    std::string traceLine;
};

std::string recordingLine(const RealReading& reading);
std::string recordingLine(const RecordedMessage& message);

// The whole file: the header, then readings and messages merged by time (a message and a
// reading of the same microsecond: the message first).
std::string sessionRecordingCsv(const std::vector<RealReading>& readings,
                                const std::vector<RecordedMessage>& messages);

}  // namespace wattline
