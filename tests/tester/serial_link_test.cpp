// SPDX-License-Identifier: GPL-3.0-or-later
#include "tester/serial_link.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/posix_serial_port.h"
#include "platform/pseudo_terminal.h"

using namespace std::chrono_literals;
using namespace wattline;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A link on the slave side of a real pseudo-terminal; the test plays the tester on the master.
class SerialLinkTest : public ::testing::Test {
protected:
    struct Completion {
        SerialLink::Code code;
        Bytes data;
    };

    void SetUp() override {
        std::string error;
        pty = platform::PseudoTerminal::create(error);
        ASSERT_TRUE(pty) << error;
        master = pty->takeMaster();
        ASSERT_TRUE(master);
    }

    // The link's worker calls back into this fixture until it has ended: stop it first.
    void TearDown() override { link.reset(); }

    void openLink(std::chrono::milliseconds readTimeout = 10000ms) {
        link = std::make_unique<SerialLink>(SerialLink::Options{readTimeout, 2000ms});
        link->setCallback([this](SerialLink& l, SerialLink::Code code) {
            std::lock_guard lock(mutex);
            Bytes data;
            if (code == SerialLink::Code::ReadCompleted) {
                data.assign(l.readData().begin(), l.readData().end());
            }
            completions.push_back({code, data});
            changed.notify_all();
            if (code == SerialLink::Code::Started && readOnStart) {
                l.requestRead();
            }
        });
        std::string error;
        auto port = platform::PosixSerialPort::openTty(pty->slavePath(), error);
        ASSERT_TRUE(port) << error;
        ASSERT_TRUE(link->open(std::move(port)));
        ASSERT_TRUE(waitFor(SerialLink::Code::Started));
    }

    // Waits for the count-th completion with this code (1-based) and returns it.
    std::optional<Completion> waitFor(SerialLink::Code code, int count = 1,
                                      std::chrono::milliseconds timeout = 3000ms) {
        std::unique_lock lock(mutex);
        std::optional<Completion> found;
        changed.wait_for(lock, timeout, [&] {
            int seen = 0;
            for (const auto& c : completions) {
                if (c.code == code && ++seen == count) {
                    found = c;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    int countOf(SerialLink::Code code) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(completions.begin(), completions.end(),
                                              [&](const auto& c) { return c.code == code; }));
    }

    void masterWrite(const Bytes& bytes) {
        ASSERT_EQ(master->writeSome(bytes).count, bytes.size());
    }

    Bytes masterRead(std::size_t count) {
        Bytes got;
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            master->wait(true, false, 100ms);
            std::uint8_t buffer[512];
            const auto t = master->readSome(buffer);
            got.insert(got.end(), buffer, buffer + t.count);
        }
        return got;
    }

    std::unique_ptr<platform::PseudoTerminal> pty;
    std::unique_ptr<platform::PosixSerialPort> master;
    std::unique_ptr<SerialLink> link;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Completion> completions;
    bool readOnStart = false;  //!< the callback asks for a read as the worker starts
};

}  // namespace

TEST_F(SerialLinkTest, ReadSizeIsCappedAt256) {
    SerialLink plain;
    EXPECT_EQ(plain.setReadSize(300), 300U);
    EXPECT_EQ(plain.readSize(), 256U);
    plain.setReadSize(256);
    EXPECT_EQ(plain.readSize(), 256U);
}

TEST_F(SerialLinkTest, Writes255BytesButRefuses256) {
    openLink();
    EXPECT_FALSE(link->write(Bytes(256, 0x11)));
    EXPECT_FALSE(link->write({}));
    Bytes frame(255);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<std::uint8_t>(i);
    }
    ASSERT_TRUE(link->write(frame));
    ASSERT_TRUE(waitFor(SerialLink::Code::WriteCompleted));
    EXPECT_EQ(masterRead(255), frame);
}

// A tty takes a frame at once: write() writes it itself and its completion is delivered before
// write() returns, with no hand-over to the worker.
TEST_F(SerialLinkTest, AFrameTheDeviceTakesAtOnceIsWrittenBeforeWriteReturns) {
    openLink();
    const Bytes frame{2, 1, 12, 12, 3};
    ASSERT_TRUE(link->write(frame));
    EXPECT_EQ(countOf(SerialLink::Code::WriteCompleted), 1);
    EXPECT_EQ(masterRead(frame.size()), frame);
    ASSERT_TRUE(link->write(frame));  // nothing is left pending
    EXPECT_EQ(countOf(SerialLink::Code::WriteCompleted), 2);
}

// A request made in a callback, on the worker's own thread, wakes nobody: the worker takes it
// up before it sleeps.
TEST_F(SerialLinkTest, AReadAskedForAsTheWorkerStartsIsServed) {
    readOnStart = true;
    openLink();
    masterWrite({7});
    const auto read = waitFor(SerialLink::Code::ReadCompleted);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->data, Bytes{7});
}

TEST_F(SerialLinkTest, ReadCompletesWithTheRequestedCountAcrossChunks) {
    openLink();
    link->setReadSize(6);
    link->requestRead();
    masterWrite({1, 2, 3});
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(countOf(SerialLink::Code::ReadCompleted), 0);
    masterWrite({4, 5, 6, 7});  // the 7th byte stays for the next read
    auto read = waitFor(SerialLink::Code::ReadCompleted);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->data, (Bytes{1, 2, 3, 4, 5, 6}));

    link->setReadSize(1);
    link->requestRead();
    read = waitFor(SerialLink::Code::ReadCompleted, 2);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->data, Bytes{7});
}

TEST_F(SerialLinkTest, SilenceCompletesAReadWithWhatArrivedEvenNothing) {
    openLink(150ms);
    link->setReadSize(10);
    link->requestRead();
    masterWrite({0xAA, 0xBB});
    auto read = waitFor(SerialLink::Code::ReadCompleted);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->data, (Bytes{0xAA, 0xBB}));

    link->requestRead();
    read = waitFor(SerialLink::Code::ReadCompleted, 2);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->data.empty());
}

TEST_F(SerialLinkTest, SecondReadRequestWhilePendingIsDropped) {
    openLink();
    link->setReadSize(2);
    link->requestRead();
    link->requestRead();
    masterWrite({1, 2, 3, 4});
    ASSERT_TRUE(waitFor(SerialLink::Code::ReadCompleted));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(countOf(SerialLink::Code::ReadCompleted), 1);
    link->requestRead();
    const auto second = waitFor(SerialLink::Code::ReadCompleted, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->data, (Bytes{3, 4}));
}

TEST_F(SerialLinkTest, VanishedDeviceEndsTheWorkerAndStopReturnsAtOnce) {
    openLink();
    link->setReadSize(4);
    link->requestRead();
    master.reset();  // the device goes away
    // Nothing more can come from it: the worker ends by itself (the owner learns that the tester
    // has gone) and delivers no read.
    ASSERT_TRUE(waitFor(SerialLink::Code::Ended));
    EXPECT_EQ(countOf(SerialLink::Code::ReadCompleted), 0);
    EXPECT_FALSE(link->running());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(link->stop());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
}

TEST_F(SerialLinkTest, WriteToAVanishedDeviceFailsAndEndsTheWorker) {
    openLink();
    master.reset();
    ASSERT_TRUE(link->write(Bytes{1, 2, 3}));
    EXPECT_TRUE(waitFor(SerialLink::Code::Ended));
    EXPECT_FALSE(link->running());
}

TEST_F(SerialLinkTest, SecondOpenOfTheSameDeviceIsRefused) {
    openLink();
    std::string error;
    EXPECT_FALSE(platform::PosixSerialPort::openTty(pty->slavePath(), error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    link->stop();
    // Once the link has stopped, the device is free again.
    EXPECT_TRUE(platform::PosixSerialPort::openTty(pty->slavePath(), error)) << error;
}
