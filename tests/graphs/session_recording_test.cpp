// SPDX-License-Identifier: GPL-3.0-or-later
// The session recording: readings and messages merged in time order into one CSV.
#include "graphs/session_recording.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graphs/live_overlay.h"
#include "pdtrace/trace_line.h"

namespace {

using wattline::RealReading;
using wattline::RecordedMessage;

TEST(SessionRecordingTest, MergesReadingsAndMessagesByTimeWithTheMessageFirstOnATie) {
    const std::vector<RealReading> readings{
        {0.0F, 5.012F, 1500, 1000, 1500, 0},
        {0.0F, 4.986F, 1500, 2500, 1400, 100},
        {0.0F, 9.001F, 0, 4000, 0, 0},
    };
    const auto line = [](std::vector<std::uint8_t> message) {
        return wattline::formatTraceLine(message, false);
    };
    const std::vector<RecordedMessage> messages{
        {500, line({0x82, 0x10, 0x2C, 0xB1, 0x04, 0x11})},
        {2500, line({0xA3, 0x03})},
        {4001, line({0xA6, 0x05})},
    };
    EXPECT_EQ(wattline::sessionRecordingCsv(readings, messages),
              "time_ms,kind,vbus_V,internal_load_mA,loopback_mA,total_mA,message,raw_hex\n"
              "0.500,message,,,,,Request,0x82102CB10411\n"
              "1.000,reading,5.012,1500,0,1500,,\n"
              "2.500,message,,,,,Accept,0xA303\n"
              "2.500,reading,4.986,1400,100,1500,,\n"
              "4.000,reading,9.001,0,0,0,,\n"
              "4.001,message,,,,,PS_RDY,0xA605\n");
    // Before the clock's zero (a reading taken as tracing started) the time is negative.
    EXPECT_EQ(wattline::recordingLine(RealReading{0.0F, 5.0F, 0, -1500, 0, 0}),
              "-1.500,reading,5.000,0,0,0,,\n");
    EXPECT_EQ(wattline::sessionRecordingCsv({}, {}),
              "time_ms,kind,vbus_V,internal_load_mA,loopback_mA,total_mA,message,raw_hex\n");
}

// Written as the session runs, in batches up to a time that the later arrivals cannot precede:
// the file is the one the whole session would give at once, and a failed write stops writing.
TEST(SessionRecordingTest, WrittenInBatchesItEqualsTheWholeFile) {
    const auto line = [](std::vector<std::uint8_t> message) {
        return wattline::formatTraceLine(message, false);
    };
    const std::vector<RealReading> readings{{0.0F, 5.0F, 100, 1000, 100, 0},
                                            {0.0F, 5.1F, 200, 3000, 200, 0},
                                            {0.0F, 9.0F, 0, 6000, 0, 0}};
    const std::vector<RecordedMessage> messages{{2000, line({0x82, 0x10, 0x2C, 0xB1, 0x04, 0x11})},
                                                {3000, line({0xA3, 0x03})},
                                                {7000, line({0xA6, 0x05})}};
    std::string written;
    wattline::SessionRecorder recorder([&](std::string_view text) {
        written += text;
        return true;
    });
    recorder.addReading(readings[0]);
    recorder.addMessage(messages[0]);
    recorder.addReading(readings[1]);  // 3000 arrives before the message of 3000
    EXPECT_TRUE(recorder.flush(2500));
    recorder.addMessage(messages[1]);
    recorder.addReading(readings[2]);
    recorder.addMessage(messages[2]);
    EXPECT_TRUE(recorder.flush(6500));
    EXPECT_TRUE(recorder.finish());
    EXPECT_EQ(written, wattline::sessionRecordingCsv(readings, messages));
    EXPECT_EQ(recorder.readingsWritten(), 3U);
    EXPECT_EQ(recorder.messagesWritten(), 3U);

    int writes = 0;
    wattline::SessionRecorder failing([&](std::string_view) { return ++writes < 2; });
    failing.addReading(readings[0]);
    EXPECT_FALSE(failing.flush(5000));
    failing.addReading(readings[1]);
    EXPECT_FALSE(failing.finish());
    EXPECT_EQ(writes, 2) << "nothing is written after a failure";
}

// The real-time window's entries are looked up by time: a slow pass makes a wider step.
TEST(SessionRecordingTest, AMarkerFallsOnTheEntryNearestToItsTime) {
    const wattline::LiveWindow window{{1000, 2000, 3000, 6000, 7000}};
    const std::vector<std::pair<std::int64_t, std::optional<int>>> cases{
        {999, std::nullopt}, {1000, 0}, {1499, 0}, {1501, 1},
        {4400, 2},           {4600, 3}, {7000, 4}, {7001, std::nullopt}};
    for (const auto& [time, entry] : cases) {
        EXPECT_EQ(window.entryAt(time), entry) << time;
    }
    EXPECT_EQ(wattline::LiveWindow{}.entryAt(0), std::nullopt);
}

}  // namespace
