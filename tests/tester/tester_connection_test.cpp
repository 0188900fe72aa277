// SPDX-License-Identifier: GPL-3.0-or-later
#include "tester/tester_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "peer_fixture.h"
#include "platform/posix_serial_port.h"

using namespace std::chrono_literals;
using namespace wattline;
using namespace wattline::testing;

namespace {

std::vector<std::uint8_t> settingIndexesRead(const std::vector<Bytes>& requests) {
    std::vector<std::uint8_t> indexes;
    for (const Bytes& r : requests) {
        if (r[0] == 0xE1) {
            indexes.push_back(r.at(1));
        }
    }
    return indexes;
}

std::vector<std::uint8_t> codesOf(const std::vector<Bytes>& requests) {
    std::vector<std::uint8_t> codes;
    for (const Bytes& r : requests) {
        codes.push_back(r[0]);
    }
    return codes;
}

class ConnectTest : public PeerFixture {};

}  // namespace

TEST_F(ConnectTest, KT450WithSubRevisionFoldsModelCodeAndKeepsHardwareCode) {
    script.model = 23;
    script.firmware = 46;
    script.subRevision = 1;
    script.settings[2] = {0xB8, 0x0B};  // standard port limit 3000
    script.settings[22] = {0x07};       // any non-zero flag reads as 1
    script.settings[9] = {0x88, 0x13, 0xD0, 0x07};
    connectOrFail();
    EXPECT_EQ(connection.modelCode(), 20);
    EXPECT_EQ(connection.hardwareCode(), 24);
    EXPECT_EQ(connection.hardwareSubRevision(), 1);
    EXPECT_EQ(connection.firmwareVersion(), 46);

    const auto requests = peer.requests();
    ASSERT_GE(requests.size(), 2U);
    EXPECT_EQ(requests[0], Bytes{0x01});
    EXPECT_EQ(requests[1], Bytes{0xD1});
    const std::vector<std::uint8_t> allSettings{0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                13, 14, 15, 16, 17, 18, 22, 23, 24, 25, 26};
    EXPECT_EQ(settingIndexesRead(requests), allSettings);
    const TesterSettings s = connection.settings();
    EXPECT_EQ(s.standardPortLimit, 3000);
    EXPECT_EQ(s.holdLoad, 1);
    EXPECT_EQ(s.sinkCap2Voltage, 5000);
    EXPECT_EQ(s.sinkCap2Current, 2000);
}

TEST_F(ConnectTest, Firmware45AsksForNoSubRevision) {
    script.model = 22;
    script.firmware = 45;
    connectOrFail();
    EXPECT_EQ(connection.modelCode(), 20);
    EXPECT_EQ(connection.hardwareCode(), 22);
    for (const Bytes& r : peer.requests()) {
        EXPECT_NE(r[0], 0xD1);
    }
}

TEST_F(ConnectTest, Firmware37ReadsOnlyTheFirstFourSettingsAndReportsIncomplete) {
    script.model = 10;
    script.firmware = 37;
    connectOrFail();
    EXPECT_EQ(connection.modelCode(), 10);
    EXPECT_EQ(settingIndexesRead(peer.requests()), (std::vector<std::uint8_t>{0, 2, 3, 4}));
    const std::size_t before = peer.requests().size();
    EXPECT_FALSE(connection.readAllSettings());
    EXPECT_EQ(settingIndexesRead(requestsSince(before)), (std::vector<std::uint8_t>{0, 2, 3, 4}));
    // The values outside the permitted reads keep their start values.
    EXPECT_EQ(connection.settings().defaultVoltage, 5000);
}

TEST_F(ConnectTest, SilentTesterIsAskedTwiceThenFailsAsKT410AndFreesTheDevice) {
    peer.setHandler([](const Bytes&) { return std::vector<Bytes>{}; });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(connection.connect("KTPD0001", nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1700ms);
    EXPECT_EQ(codesOf(peer.requests()), (std::vector<std::uint8_t>{0x01, 0x01}));
    EXPECT_EQ(connection.modelCode(), 10);
    EXPECT_EQ(connection.firmwareVersion(), 0);
    EXPECT_FALSE(connection.lastError().empty());
    std::string error;
    EXPECT_TRUE(platform::PosixSerialPort::openTty(peer.path(), error)) << error;
}

TEST_F(ConnectTest, LostIdentifyReplyIsAskedForOnceMore) {
    auto identifies = std::make_shared<std::atomic<int>>(0);
    peer.setHandler([this, identifies](const Bytes& request) {
        if (request.at(0) == 0x01 && identifies->fetch_add(1) == 0) {
            return std::vector<Bytes>{};  // the first reply is lost on the line
        }
        return script.answer(request);
    });
    EXPECT_TRUE(connection.connect("KTPD0001", nullptr)) << connection.lastError();
    EXPECT_EQ(identifies->load(), 2);
    EXPECT_EQ(connection.modelCode(), 20);
}

TEST_F(ConnectTest, OpenFailureSendsNothingAndSaysWhy) {
    platform::PathPortOpener missing("/dev/nonexistent-tty");
    TesterConnection other(missing);
    EXPECT_FALSE(other.connect("KTPD0001", nullptr));
    EXPECT_NE(other.lastError().find("/dev/nonexistent-tty"), std::string::npos);
    EXPECT_FALSE(other.connect("", nullptr));
}

TEST_F(ConnectTest, ReconnectAfterDisconnectIdentifiesAgain) {
    connectOrFail();
    connection.disconnect();
    const std::size_t before = peer.requests().size();
    connectOrFail();
    EXPECT_EQ(requestsSince(before).at(0), Bytes{0x01});
}

// ---- Exchanges ----

class ExchangeTest : public PeerFixture {};

TEST_F(ExchangeTest, OneLateReplyNeverPutsLaterExchangesOutOfStep) {
    connectOrFail();
    // The tester answers one GetMeasurements after its time-out; the late reply then arrives
    // while the next request waits for its own.
    std::atomic<bool> lateOnce{true};
    peer.setHandler([this, &lateOnce](const Bytes& request) {
        if (request[0] == 0x0C && lateOnce.exchange(false)) {
            std::this_thread::sleep_for(650ms);
        }
        return script.answer(request);
    });
    Measurements m;
    EXPECT_FALSE(connection.getMeasurements(m));
    // The monitoring loop's pattern: status and measurements in turn. Every one succeeds.
    PortStatusReply status;
    int succeeded = 0;
    const std::size_t before = peer.requests().size();
    for (int i = 0; i < 20; ++i) {
        succeeded +=
            (i % 2 == 0 ? connection.getPortStatus(status) : connection.getMeasurements(m)) ? 1 : 0;
    }
    EXPECT_EQ(succeeded, 20);
    EXPECT_EQ(peer.requests().size() - before, 20U) << "one request per exchange, no flood";
}

TEST_F(ExchangeTest, ReplyWithAnotherCodeIsDroppedAndTheWaitGoesOn) {
    connectOrFail();
    // A stray reply of another command arrives first; the real one follows within the time-out.
    peer.setHandler([this](const Bytes& request) {
        if (request[0] != 0x10) {
            return script.answer(request);
        }
        return std::vector<Bytes>{frameOf({0x0C, 0, 25, 0x88, 0x13}), frameOf({0x10})};
    });
    EXPECT_TRUE(connection.setLoad(1000));
}

TEST_F(ExchangeTest, WrongReplyCodeFailsTheCommand) {
    connectOrFail();
    peer.setHandler([](const Bytes&) { return std::vector<Bytes>{frameOf({0x0B, 0, 0})}; });
    EXPECT_FALSE(connection.setLoad(500));
    peer.setHandler([this](const Bytes& r) { return script.answer(r); });
    EXPECT_TRUE(connection.setLoad(500));
}

TEST_F(ExchangeTest, NotificationsReachTheStatusCallbackAndTraceRecordsTheSink) {
    connectOrFail();
    std::vector<TraceRecord> records;
    std::mutex recordsMutex;
    ASSERT_TRUE(connection.setTraceMode(true, [&](const TraceRecord& r) {
        std::lock_guard lock(recordsMutex);
        records.push_back(r);
    }));
    EXPECT_EQ(connection.replyTimeout(), 3000ms);
    Bytes trace{0x24};
    for (std::uint8_t i = 0; i < 36; ++i) {
        trace.push_back(i);
    }
    peer.send(frameOf({0x20}));
    peer.send(frameOf({0x21}));
    peer.send(frameOf({0x22}));
    peer.send(frameOf({0x23}));
    peer.send(frameOf(trace));
    peer.send({0x02, 0x02, 0x25, 0x09, 0x2E, 0x03});  // a short record is padded with zeros
    PortStatusReply status;
    ASSERT_TRUE(connection.getPortStatus(status));  // replies still flow in between
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(statusCodes(), (std::vector<int>{1, 2, 3, 4}));
    {
        std::lock_guard lock(recordsMutex);
        ASSERT_EQ(records.size(), 2U);
        EXPECT_EQ(records[0][35], 35);
        EXPECT_EQ(records[1][0], 9);
        EXPECT_EQ(records[1][1], 0);
    }
    ASSERT_TRUE(connection.setTraceMode(false));
    EXPECT_EQ(connection.replyTimeout(), 500ms);
    peer.send(frameOf(trace));
    ASSERT_TRUE(connection.getPortStatus(status));
    std::lock_guard lock(recordsMutex);
    EXPECT_EQ(records.size(), 2U) << "records without a sink are dropped";
}

TEST_F(ExchangeTest, GarbageAndOversizedFramesNeverHangTheConnection) {
    connectOrFail();
    Bytes noise;
    for (int i = 0; i < 2000; ++i) {
        noise.push_back(static_cast<std::uint8_t>((i * 131) ^ 0x5A));
    }
    peer.send(noise);
    // A 255-byte frame with a wrong end byte, then a good one.
    Bytes big{0x02, 0xFF};
    big.insert(big.end(), 256, 0x77);
    big.push_back(0x00);
    peer.send(big);
    // Whatever half frame the noise left open runs out on these zero bytes.
    peer.send(Bytes(300, 0x00));
    std::this_thread::sleep_for(100ms);
    PortStatusReply status;
    bool recovered = false;
    for (int attempt = 0; attempt < 4 && !recovered; ++attempt) {
        recovered = connection.getPortStatus(status);
    }
    EXPECT_TRUE(recovered);
}

TEST_F(ExchangeTest, SettingsWriteGoesInOrderWithSetting1InForcedModeAndPauses) {
    connectOrFail();
    TesterSettings s = connection.settings();
    s.currentLimitMode = 2;
    s.currentLimit = 3000;
    s.loopbackEnabled = 1;
    s.sinkCap2Voltage = 0xFFFF;
    s.sinkCap2Current = 0xFFFF;
    s.modeLimits[0] = 5000;
    connection.setSettings(s);
    const std::size_t before = peer.requests().size();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(connection.writeAllSettings());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    const auto writes = requestsSince(before);
    ASSERT_EQ(writes.size(), 24U);
    EXPECT_EQ(writes[0], (Bytes{0xE0, 0x00, 0x01}));
    EXPECT_EQ(writes[1], (Bytes{0xE0, 0x01, 0x02, 0xB8, 0x0B}));
    EXPECT_EQ(writes[9], (Bytes{0xE0, 0x09, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(writes[10], (Bytes{0xE0, 0x0A, 0x88, 0x13}));  // PD limit 5000
    EXPECT_EQ(writes[23], (Bytes{0xE0, 26, 0x00}));

    s.currentLimitMode = 1;
    connection.setSettings(s);
    const std::size_t second = peer.requests().size();
    EXPECT_TRUE(connection.writeAllSettings());
    EXPECT_EQ(requestsSince(second).at(1), (Bytes{0xE0, 0x01, 0x01}));
}

TEST_F(ExchangeTest, FirstFailedSettingWriteSkipsTheRestButKeepsThePauses) {
    connectOrFail();
    peer.setHandler([this](const Bytes& r) {
        if (r[0] == 0xE0 && r[1] == 2) {
            return std::vector<Bytes>{frameOf({0x55})};
        }
        return script.answer(r);
    });
    const std::size_t before = peer.requests().size();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(connection.writeAllSettings());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_EQ(codesOf(requestsSince(before)), (std::vector<std::uint8_t>{0xE0, 0xE0, 0xE0}));
}

TEST_F(ExchangeTest, DeviceGoneIsNoticedAndCommandsCostTheirWriteTimeOut) {
    connectOrFail();
    EXPECT_FALSE(connection.linkLost());
    peer.hangUp();
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!connection.linkLost() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(connection.linkLost());
    // Failing at once would let a polling loop spin: each command waits its write time-out.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(connection.setLoad(100));
    EXPECT_FALSE(connection.setLoad(100));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * TesterConnection::kReplyTimeout);
    connection.disconnect();
}

// A frame cut off when the previous link ended must not swallow the next link's first reply.
TEST_F(ConnectTest, HalfFrameOfAnEarlierLinkIsForgotten) {
    connectOrFail();
    peer.send({0x02, 0x10, 0x0C, 0x01, 0x02});  // 14 bytes of it never come
    std::this_thread::sleep_for(100ms);
    connection.disconnect();
    connectOrFail();
    EXPECT_EQ(connection.modelCode(), 20);
}

// A reply on its way from an earlier program's request (an Identify that came too late for it)
// is not taken for this connect's answer.
TEST_F(ConnectTest, StaleReplyAtConnectIsDrained) {
    script.model = 20;
    script.firmware = 46;
    peer.setHandler([this](const Bytes& request) {
        if (request[0] == 0x01) {
            std::this_thread::sleep_for(40ms);
        }
        return script.answer(request);
    });
    std::thread stale([this] {
        std::this_thread::sleep_for(15ms);
        peer.send(frameOf({0x01, 10, 32}));
    });
    const bool connected = connection.connect("KTPD0001", nullptr);
    stale.join();
    ASSERT_TRUE(connected) << connection.lastError();
    EXPECT_EQ(connection.modelCode(), 20);
    EXPECT_EQ(connection.firmwareVersion(), 46);
}

// A link worker stuck in a callback cannot hold disconnect (and so the program's exit) for ever.
TEST_F(ConnectTest, DisconnectKeepsItsBoundWhenACallbackBlocks) {
    useScript(script);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(connection.connect("KTPD0001", [released](int) { released.wait(); }));
    peer.send(frameOf({0x20}));  // the status callback now blocks the link worker
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    connection.disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    release.set_value();
}

// Switching tracing off after the tester has gone drops the sink at once instead of waiting out
// the tracing time-out for a tester that is no longer there.
TEST_F(ExchangeTest, TraceModeOffWithTheTesterGoneReturnsAtOnce) {
    connectOrFail();
    ASSERT_TRUE(connection.setTraceMode(true, [](const TraceRecord&) {}));
    peer.hangUp();
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!connection.linkLost() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(connection.linkLost());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(connection.setTraceMode(false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(connection.replyTimeout(), TesterConnection::kReplyTimeout);
}

// A tester that goes away while a step response waits for its replies ends the wait at once
// instead of at its reply time-out, so that the connection lock is not held for seconds (a
// disconnect waits for it). The time-out here is a minute, far beyond the limit waited.
TEST(LinkEndTest, TesterGoneEndsAWaitingStepResponse) {
    ScriptedPeer peer;
    platform::PathPortOpener opener(peer.path());
    TesterConnection::Timeouts timeouts;
    timeouts.stepReply = 60s;
    TesterConnection connection(opener, {}, timeouts);
    TesterScript script;
    peer.setHandler([&script](const Bytes& request) {
        return request[0] == 0x13 ? std::vector<Bytes>{} : script.answer(request);
    });
    ASSERT_TRUE(connection.connect("KTPD0001", [](int) {})) << connection.lastError();
    auto capture = std::async(std::launch::async, [&connection] {
        std::array<std::uint16_t, kStepResponseSamples> samples{};
        return connection.stepResponse(0, 1000, samples);
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const auto asked = [&peer] {
        for (const Bytes& r : peer.requests()) {
            if (r[0] == 0x13) {
                return true;
            }
        }
        return false;
    };
    while (!asked() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(asked());
    peer.hangUp();
    ASSERT_EQ(capture.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(capture.get());
    EXPECT_TRUE(connection.linkLost());
    connection.disconnect();
}
