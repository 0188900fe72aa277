// SPDX-License-Identifier: GPL-3.0-or-later
// Each fault switch of the simulated tester and what the program sees of it.
#include <gtest/gtest.h>

#include "sim_fixture.h"

using namespace wattline;
using namespace wattline::testing;

namespace {

class FaultTest : public SimFixture {
protected:
    bool statusOk() {
        PortStatusReply status;
        return connection->getPortStatus(status) && status.attached;
    }
};

TEST_F(FaultTest, SilentTesterFailsTheConnectUntilItSpeaksAgain) {
    startSim();
    sim->setSilent(true);
    EXPECT_FALSE(connection->connect("KTPD0001", nullptr));
    EXPECT_EQ(connection->modelCode(), kModelKT410);
    EXPECT_NE(connection->lastError().find("no tester answers"), std::string::npos);
    EXPECT_GE(sim->requestsReceived(), 1U) << "the request did arrive";
    sim->setSilent(false);
    connectOrFail();
    EXPECT_EQ(connection->modelCode(), kModelKT450);
}

TEST_F(FaultTest, WrongReplyCodeFailsEachCommand) {
    startAndConnect();
    sim->setWrongReplyCode(true);
    EXPECT_FALSE(statusOk());
    Measurements m;
    EXPECT_FALSE(connection->getMeasurements(m));
    sim->setWrongReplyCode(false);
    EXPECT_TRUE(statusOk());
}

TEST_F(FaultTest, RepliesLaterThanTheTimeOutFailAndTheNextExchangeRecovers) {
    startAndConnect();
    sim->setReplyDelay(100ms);
    EXPECT_TRUE(statusOk()) << "a slow reply within 500 ms is fine";
    sim->setReplyDelay(700ms);
    EXPECT_FALSE(statusOk());
    sim->setReplyDelay(0ms);
    std::this_thread::sleep_for(300ms);  // the late reply has arrived meanwhile
    Measurements m;
    EXPECT_TRUE(connection->getMeasurements(m)) << "the stale status reply answers nothing";
    EXPECT_TRUE(statusOk());
}

TEST_F(FaultTest, StrayBytesBeforeRepliesAreSkipped) {
    auto options = quietOptions();
    options.source = "pd-many";
    startSim(options);
    sim->setStrayBytes(true);
    connectOrFail();
    EXPECT_TRUE(connection->readAllSettings());
    SourceProfiles profiles;
    EXPECT_TRUE(connection->getSourceProfiles(profiles));
    EXPECT_EQ(profiles.count, 10);
    EXPECT_TRUE(statusOk());
}

TEST_F(FaultTest, FrameWithACorruptEndByteIsDroppedOnce) {
    startAndConnect();
    sim->corruptNextEndBytes(1);
    EXPECT_FALSE(statusOk());
    EXPECT_TRUE(statusOk());
}

TEST_F(FaultTest, DroppedFrameCostsOneExchange) {
    auto options = quietOptions();
    options.source = "pd-many";
    startAndConnect(options);
    sim->dropNextFrames(1);
    EXPECT_FALSE(statusOk());
    EXPECT_TRUE(statusOk());
    // Losing the first profile frame leaves the second as a reply to nobody: the read fails
    // and that stale frame fails the next exchange, after which all is well again.
    sim->dropNextFrames(1);
    SourceProfiles profiles;
    EXPECT_FALSE(connection->getSourceProfiles(profiles) && profiles.count == 10);
    EXPECT_TRUE(connection->getSourceProfiles(profiles) || connection->getSourceProfiles(profiles));
    EXPECT_EQ(profiles.count, 10);
    EXPECT_TRUE(statusOk());
}

TEST_F(FaultTest, TesterGoingAwayMidExchangeFailsEveryLaterCommand) {
    startAndConnect();
    sim->hangUpOnNextRequest();
    EXPECT_FALSE(statusOk());
    for (int i = 0; i < 100 && !sim->hungUp(); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(sim->hungUp());
    EXPECT_FALSE(statusOk());
    connection->disconnect();
    EXPECT_FALSE(connection->connect("KTPD0001", nullptr)) << "the device is gone";
}

TEST_F(FaultTest, HangUpWithoutARequestEndsTheLink) {
    startAndConnect();
    sim->hangUp();
    EXPECT_TRUE(sim->hungUp());
    EXPECT_FALSE(statusOk());
}

TEST_F(FaultTest, EventsWithNobodyListeningNeitherBlockTheTesterNorReachTheNextProgram) {
    startSim();
    for (int i = 0; i < 20000; ++i) {
        sim->unplugSource();
        sim->plugSource();
    }
    // The line fills up long before the end; the rest is dropped without waiting each time.
    ASSERT_TRUE(sim->waitUntilSent(5s));
    connectOrFail();
    EXPECT_TRUE(statusOk());
    std::this_thread::sleep_for(50ms);
    EXPECT_LE(statusCodes().size(), 2U) << "notifications queued before the open were flushed";
}

TEST_F(FaultTest, PacedOutputStillDeliversEveryFrame) {
    auto options = quietOptions();
    options.source = "pd-many";
    options.pacedBaud = true;
    startAndConnect(options);
    const auto started = std::chrono::steady_clock::now();
    SourceProfiles profiles;
    ASSERT_TRUE(connection->getSourceProfiles(profiles));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(profiles.count, 10);
    // Two 63-byte frames at 86.8 us a byte cannot arrive sooner than this.
    EXPECT_GE(took, 10ms);
}

}  // namespace

namespace {

// A paced line carries the program's requests at 115200 baud too: each GetMeasurements exchange
// moves 5 + 15 bytes, so 50 of them need at least 50 x 20 x 86.8 us (only the lower bound is
// checked; a busy machine can only make it slower).
TEST_F(FaultTest, PacedLineCarriesRequestsAtTheBaudRateToo) {
    auto options = quietOptions();
    options.pacedBaud = true;
    startAndConnect(options);
    Measurements m;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(connection->getMeasurements(m));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, 86ms);
}

}  // namespace
