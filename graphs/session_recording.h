// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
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

// A session written while it runs, for sessions too long to hold: readings and messages are
// taken as they come (each kind in its own time order, from different threads' stamps) and
// written merged by time once no earlier one can still arrive.
class SessionRecorder {
public:
    // Where the text goes; false when it could not be written. The header is written at once.
    using Writer = std::function<bool(std::string_view text)>;
    explicit SessionRecorder(Writer write);

    void addReading(const RealReading& reading);
    void addMessage(RecordedMessage message);
    // Writes everything stamped up to upToUs; false once a write failed.
    bool flush(std::int64_t upToUs);
    // Writes the rest.
    bool finish();

    std::size_t readingsWritten() const { return readingsWritten_; }
    std::size_t messagesWritten() const { return messagesWritten_; }

private:
    Writer write_;
    std::deque<RealReading> readings_;
    std::deque<RecordedMessage> messages_;
    std::size_t readingsWritten_ = 0;
    std::size_t messagesWritten_ = 0;
    bool failed_ = false;
};

}  // namespace wattline
