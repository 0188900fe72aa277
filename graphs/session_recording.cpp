// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphs/session_recording.h"

#include <climits>
#include <utility>

#include "common/text_format.h"
#include "pdtrace/trace_line.h"

namespace wattline {

namespace {

// Turns microseconds into milliseconds with three decimals, e.g. -1500 becomes "-1.500"; the sign
// is split off because % of a negative value gives a negative remainder.
std::string milliseconds(std::int64_t us) {
    const char* sign = us < 0 ? "-" : "";
    const std::int64_t magnitude = us < 0 ? -us : us;
    return formatText("%s%lld.%03lld", sign, static_cast<long long>(magnitude / 1000),
                      static_cast<long long>(magnitude % 1000));
}

// Only spaces and tabs are removed from the front; carriage returns go only from the end.
std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    return std::string(text);
}

}  // namespace

// Leaves the message and raw_hex columns empty, so the line has the header's eight columns.
std::string recordingLine(const RealReading& reading) {
    return milliseconds(reading.clockUs) +
           formatText(",reading,%.3f,%d,%d,%d,,\n", double{reading.voltage},
                      int{reading.internalMa}, int{reading.loopbackMa}, int{reading.totalMa});
}

std::string recordingLine(const RecordedMessage& message) {
    const TraceLineFields fields = parseTraceLine(message.traceLine);
    return milliseconds(message.timeUs) + ",message,,,,," + csvField(trimmed(fields.messageType)) +
           "," + csvField(trimmed(fields.raw)) + "\n";
}

std::string sessionRecordingCsv(const std::vector<RealReading>& readings,
                                const std::vector<RecordedMessage>& messages) {
    std::string text(kSessionRecordingHeader);
    std::size_t r = 0;
    std::size_t m = 0;
    while (r < readings.size() || m < messages.size()) {
        // On equal stamps the message is written before the reading.
        if (m < messages.size() &&
            (r == readings.size() || messages[m].timeUs <= readings[r].clockUs)) {
            text += recordingLine(messages[m++]);
        } else {
            text += recordingLine(readings[r++]);
        }
    }
    return text;
}

SessionRecorder::SessionRecorder(Writer write) : write_(std::move(write)) {
    // A header that fails to write marks the recorder failed at once, so every later flush writes
    // nothing and returns false.
    failed_ = !write_(kSessionRecordingHeader);
}

void SessionRecorder::addReading(const RealReading& reading) {
    readings_.push_back(reading);
}

void SessionRecorder::addMessage(RecordedMessage message) {
    messages_.push_back(std::move(message));
}

bool SessionRecorder::flush(std::int64_t upToUs) {
    std::string text;
    while (true) {
        // A message goes first only when it is due and no queued reading is earlier; ties go to
        // the message, as in sessionRecordingCsv.
        const bool message =
            !messages_.empty() && messages_.front().timeUs <= upToUs &&
            (readings_.empty() || messages_.front().timeUs <= readings_.front().clockUs);
        if (message) {
            text += recordingLine(messages_.front());
            messages_.pop_front();
            ++messagesWritten_;
        } else if (!readings_.empty() && readings_.front().clockUs <= upToUs) {
            text += recordingLine(readings_.front());
            readings_.pop_front();
            ++readingsWritten_;
        } else {
            break;
        }
    }
    // Due entries are still taken from the queues and counted after a failure; their text is then
    // not written.
    if (!text.empty() && !failed_) {
        failed_ = !write_(text);
    }
    return !failed_;
}

bool SessionRecorder::finish() {
    // INT64_MAX makes every queued entry due.
    return flush(INT64_MAX);
}

}  // namespace wattline
