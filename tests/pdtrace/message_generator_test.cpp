// SPDX-License-Identifier: GPL-3.0-or-later
// Sending generated messages to a simulated KT450 on a real pseudo-terminal: the frames that go
// out, the trace line marked as sent, the outcomes; and the send button's re-enable rule.
#include "pdtrace/message_generator.h"

#include <gtest/gtest.h>

#include <thread>

#include "sim/sim_fixture.h"

using namespace wattline;
using namespace wattline::testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

class MessageGeneratorTest : public SimFixture {
protected:
    ~MessageGeneratorTest() override {
        connection.reset();  // the sink reaches the store until the connection is gone
    }

    void startTracing(sim::SimulatedTesterOptions options = quietOptions()) {
        startAndConnect(std::move(options));
        ASSERT_TRUE(connection->setTraceMode(
            true, [this](const TraceRecord& record) { store.accept(record); }));
    }

    SendOutcome send(std::string_view type, GeneratorFields fields = {}) {
        const GeneratorTarget target{*connection, store, [this] { return deviceReady; },
                                     [this] { return testerConnected; }};
        return sendGeneratedMessage(type, fields, target);
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& line : store.lines(0, store.count())) {
            out.push_back(line.text);
        }
        return out;
    }

    // Waits until a line of that message type is in the store; gives every line from there.
    std::vector<std::string> linesThrough(std::string_view type) {
        const auto deadline = std::chrono::steady_clock::now() + 8s;
        for (;;) {
            const auto all = lines();
            if (std::any_of(all.begin(), all.end(), [&](const std::string& line) {
                    return parseTraceLine(line).messageType == type;
                })) {
                return all;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "no " << type << " line";
                return all;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    // Lets the last trace lines of the previous exchange (its GoodCRCs) arrive before the store
    // is emptied, so that none of them lands in front of the next send.
    void clearWhenQuiet() {
        std::uint32_t seen = store.count();
        for (int quietPolls = 0; quietPolls < 5;) {
            std::this_thread::sleep_for(20ms);
            const std::uint32_t now = store.count();
            quietPolls = now == seen ? quietPolls + 1 : 0;
            seen = now;
        }
        store.clear();
    }

    static std::vector<std::string> sentLines(const std::vector<std::string>& all) {
        std::vector<std::string> out;
        std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                     [](const std::string& line) { return parseTraceLine(line).sent; });
        return out;
    }

    TraceStore store{1024};
    bool deviceReady = true;
    bool testerConnected = true;
};

GeneratorFields wide(std::string text) {
    return {std::move(text), {}};
}

}  // namespace

TEST_F(MessageGeneratorTest, EachClassGoesOutAsItsFrameAndOnlyItsTraceLineIsMarked) {
    startTracing();
    struct Case {
        const char* type;
        GeneratorFields fields;
        Bytes request;         // the command as the tester receives it
        std::string sentLine;  // the marked line, from its message type on, without its ID
        const char* answer;    // a line of the source's answer
    };
    const std::vector<Case> cases{
        {"Get_Source_Cap", {}, {0x15, 7, 0}, "Get_Source_Cap,UFP,Sink,3.0", "Source_Capabilities"},
        {"Request",
         {{}, {"0x2104B12C"}},
         {0x15, 2, 1, 0x2C, 0xB1, 0x04, 0x21},
         "Request,UFP,Sink,3.0",
         "PS_RDY"},
        {"Get_Manufacturer_Info",
         wide("0000"),
         {0x15, 6, 2, 0, 0},
         "Get_Manufacturer_Info",
         "Manufacturer_Info"},
        // Get_Source_Cap typed whole: header 0087, message ID 0, sink and UFP, revision 3.0.
        {"Custom",
         wide("8700"),
         {0x16, 0x87, 0x00},
         "Get_Source_Cap,UFP,Sink,3.0,0,0, ,0x8700",
         "Source_Capabilities"},
        {"Soft_Reset", {}, {0x15, 13, 0}, "Soft_Reset,UFP,Sink,3.0", "PS_RDY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        clearWhenQuiet();
        const SendOutcome outcome = send(c.type, c.fields);
        ASSERT_EQ(outcome.kind, SendOutcome::Kind::Sent) << outcome.message;
        EXPECT_FALSE(outcome.hardResetLine);
        ASSERT_FALSE(sim->messageRequests().empty());
        EXPECT_EQ(sim->messageRequests().back(), c.request);

        const auto all = linesThrough(c.answer);
        const auto sent = sentLines(all);
        ASSERT_EQ(sent.size(), 1U) << "one line marked per send";
        EXPECT_EQ(sent[0].substr(2, std::string(c.sentLine).size()), c.sentLine);
        EXPECT_EQ(all.front(), sent[0]) << "the message itself comes first";
        EXPECT_EQ(store.pendingSend().code, kNoPendingSend) << "the match clears the marker";
    }
    // The Request moved the tester's contract to object 2 (9 V).
    PortStatusReply status;
    ASSERT_TRUE(connection->getPortStatus(status));
    EXPECT_EQ(status.requestedMv, 9000);
}

TEST_F(MessageGeneratorTest, HardResetAddsItsOwnLineBeforeTheRenegotiation) {
    startTracing();
    const SendOutcome outcome = send("Hard Reset");
    ASSERT_EQ(outcome.kind, SendOutcome::Kind::Sent) << outcome.message;
    EXPECT_TRUE(outcome.hardResetLine);
    EXPECT_EQ(sim->messageRequests().back(), (Bytes{0x15, 0, 3}));
    const auto all = linesThrough("PS_RDY");
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), "1,Hard Reset, , , , , , , ");
    EXPECT_EQ(sentLines(all).size(), 1U) << "a pending hard reset matches no record";
    EXPECT_EQ(parseTraceLine(all[1]).messageType, "Source_Capabilities");
}

TEST_F(MessageGeneratorTest, RefusedInputSendsNothingAndLeavesNoPendingSend) {
    startTracing();
    store.expectSend(7);
    const SendOutcome empty = send("Request");
    EXPECT_EQ(empty.kind, SendOutcome::Kind::Refused);
    EXPECT_EQ(empty.message, "The set message type requires at least one data object.");
    EXPECT_EQ(empty.title, "Wattline: Error");
    EXPECT_EQ(store.pendingSend().code, kNoPendingSend);

    GeneratorFields fields = wide("41 00");
    store.expectSend(7);
    const SendOutcome bad = sendGeneratedMessage(
        "Custom", fields, {*connection, store, [] { return true; }, [] { return true; }});
    EXPECT_EQ(bad.kind, SendOutcome::Kind::Refused);
    EXPECT_EQ(bad.message, "Custom message is not a hexademical number.");
    EXPECT_EQ(bad.title, "Watbench Error");
    EXPECT_EQ(fields.wide, "") << "the field is emptied";
    EXPECT_EQ(store.pendingSend().code, kNoPendingSend);
    EXPECT_EQ(store.pendingSend().customHeader, 0x001F) << "changed only by a custom send";
    EXPECT_TRUE(sim->messageRequests().empty());
}

TEST_F(MessageGeneratorTest, AFailedSendSaysWhyAndLeavesNoPendingSend) {
    // A charger without PD: the tester retries the message unanswered and reports failure.
    auto options = quietOptions();
    options.source = "qc3";
    startTracing(options);
    const SendOutcome outcome = send("Get_Source_Cap");
    EXPECT_EQ(outcome.kind, SendOutcome::Kind::Failed);
    EXPECT_EQ(outcome.message, "Device under test did not read message.");
    EXPECT_EQ(outcome.title, "Wattline: Error");
    EXPECT_EQ(store.pendingSend().code, kNoPendingSend);

    // A custom send keeps its header even when it fails.
    deviceReady = false;
    const SendOutcome custom = send("Custom", wide("0x4100"));
    EXPECT_EQ(custom.message, "No device under test connected");
    EXPECT_EQ(store.pendingSend().code, kNoPendingSend);
    EXPECT_EQ(store.pendingSend().customHeader, 0x0041);
}

TEST(SendFailureMessage, FollowsTheStateOfDeviceAndTester) {
    EXPECT_EQ(sendFailureMessage(false, true), "No device under test connected");
    EXPECT_EQ(sendFailureMessage(false, false), "No device under test connected");
    EXPECT_EQ(sendFailureMessage(true, false), "Joulix was disconnected");
    EXPECT_EQ(sendFailureMessage(true, true), "Device under test did not read message.");
}

TEST(SendButtonGate, ComesBackAfterAWholeQuietIntervalOrAtOnceWhenNothingWasSent) {
    bool activity = false;
    SendButtonGate gate([&activity] { return std::exchange(activity, false); });
    EXPECT_TRUE(gate.enabled());

    // Refused and failed sends give the button back at once; the timer is not started.
    for (auto kind : {SendOutcome::Kind::Refused, SendOutcome::Kind::Failed}) {
        gate.sendStarted();
        EXPECT_FALSE(gate.enabled());
        EXPECT_FALSE(gate.sendFinished(kind));
        EXPECT_TRUE(gate.enabled());
    }

    // Records before the send's end do not count; records in each interval hold it back.
    activity = true;
    gate.sendStarted();
    EXPECT_TRUE(gate.sendFinished(SendOutcome::Kind::Sent));
    EXPECT_FALSE(gate.enabled());
    for (int busy = 0; busy < 5; ++busy) {
        activity = true;  // a record in this interval
        gate.tick();
        EXPECT_FALSE(gate.enabled()) << "interval " << busy;
    }
    gate.tick();  // a whole quiet interval
    EXPECT_TRUE(gate.enabled());
    // The timer keeps running: later activity leaves the button as it is.
    activity = true;
    gate.tick();
    EXPECT_TRUE(gate.enabled());

    // A send straight after: quiet since the send's end, so the first tick gives it back.
    gate.sendStarted();
    EXPECT_TRUE(gate.sendFinished(SendOutcome::Kind::Sent));
    gate.tick();
    EXPECT_TRUE(gate.enabled());
    EXPECT_EQ(SendButtonGate::kQuietInterval, std::chrono::milliseconds(1050));
}
