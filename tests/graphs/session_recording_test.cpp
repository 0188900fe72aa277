// SPDX-License-Identifier: GPL-3.0-or-later
// The session recording: readings and messages merged in time order into one CSV.
#include "graphs/session_recording.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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

}  // namespace
