// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "platform/announce_dir_watcher.h"
#include "platform/tester_ports.h"
#include "platform/usb_bridge_monitor.h"
#include "selection_fixture.h"

namespace wattline::testing {
namespace {

namespace fs = std::filesystem;
using Change = std::pair<std::string, bool>;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must sit in a writable
        // buffer. std::string::data() provides one, and the rewritten string then becomes the
        // directory's path.
        std::string pattern = (fs::temp_directory_path() / "wattline-watch-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload of remove_all keeps the destructor from throwing when removal
        // fails, for example if a test already removed the directory.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Returns true only when poll reports this one descriptor as readable within timeoutMs. A timeout,
// a poll error, or revents without POLLIN (a bare POLLHUP, say) all give false. A timeout of 0
// checks without waiting.
bool readable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN) != 0;
}

class AnnounceDirWatcherTest : public ::testing::Test {
protected:
    // Builds the watcher on the fresh directory with a callback that appends each reported
    // (serial, arrived) pair to changes. If creation fails, it throws with the watcher's error
    // text, so no test body runs without a watcher.
    AnnounceDirWatcherTest() {
        std::string error;
        watcher = platform::AnnounceDirWatcher::create(
            dir.path(),
            [this](const std::string& serial, bool arrived) {
                changes.emplace_back(serial, arrived);
            },
            error);
        if (!watcher) {
            throw std::runtime_error(error);
        }
    }

    // Waits for the watcher's descriptor and handles what is pending.
    std::vector<Change> take() {
        // Clearing first makes the result hold only the changes from this single process() call.
        // If nothing becomes readable within 2 s, the result is empty, so an expectation fails
        // instead of the test hanging.
        changes.clear();
        if (readable(watcher->fd(), 2000)) {
            watcher->process();
        }
        return changes;
    }

    // dir is declared before watcher, so the directory exists when the watcher is created and is
    // removed only after the watcher is destroyed.
    TempDir dir;
    std::unique_ptr<platform::AnnounceDirWatcher> watcher;
    std::vector<Change> changes;
};

TEST_F(AnnounceDirWatcherTest, AnnouncementArrivesAndLeaves) {
    std::string error;
    auto announcement =
        platform::TesterAnnouncement::create(dir.path(), "KTPD0007", "/dev/pts/99", error);
    ASSERT_TRUE(announcement) << error;
    // Written under a hidden name and moved in: only the real name is reported.
    EXPECT_THAT(take(), ElementsAre(Change{"KTPD0007", true}));

    // Destroying the announcement withdraws it, and the watcher reports that as a departure of the
    // same serial.
    announcement.reset();
    EXPECT_THAT(take(), ElementsAre(Change{"KTPD0007", false}));
    // A zero timeout checks at once that the previous process() call consumed everything pending
    // on the descriptor.
    EXPECT_FALSE(readable(watcher->fd(), 0)) << "nothing left over";
}

TEST_F(AnnounceDirWatcherTest, PlainFilesAndMovesCount) {
    { std::ofstream(dir.path() / "KTPD0008") << "/dev/pts/98\n"; }
    const auto created = take();
    EXPECT_THAT(created, Contains(Change{"KTPD0008", true}));
    EXPECT_THAT(created, Each(Change{"KTPD0008", true}));

    TempDir elsewhere;
    // Moving the file out to another directory counts as a removal, and moving it back counts as
    // an arrival. Both are checked as exactly one change.
    fs::rename(dir.path() / "KTPD0008", elsewhere.path() / "KTPD0008");
    EXPECT_THAT(take(), ElementsAre(Change{"KTPD0008", false}));
    fs::rename(elsewhere.path() / "KTPD0008", dir.path() / "KTPD0008");
    EXPECT_THAT(take(), ElementsAre(Change{"KTPD0008", true}));

    // The directory is created and removed in the same batch as the file's removal. Since
    // ElementsAre allows only the file's departure, neither directory step may be reported.
    fs::create_directory(dir.path() / "KTPD0010");
    fs::remove(dir.path() / "KTPD0010");
    fs::remove(dir.path() / "KTPD0008");
    EXPECT_THAT(take(), ElementsAre(Change{"KTPD0008", false})) << "directories are no testers";
}

TEST(AnnounceDirWatcher, MissingDirectoryIsAClearError) {
    TempDir dir;
    std::string error;
    // An empty callback is enough because creation must fail before any event could be delivered.
    // The error text has to name the missing path.
    EXPECT_FALSE(platform::AnnounceDirWatcher::create(dir.path() / "missing", {}, error));
    EXPECT_THAT(error, ::testing::HasSubstr("missing"));
}

// The announce directory drives a selection end to end: a scripted tester on a real
// pseudo-terminal is announced, listed, connected, and withdrawn.
class AnnouncedOpener final : public PortOpener {
public:
    explicit AnnouncedOpener(fs::path dir) : dir_(std::move(dir)) {}
    // Looks the serial up in the announce directory at call time and opens the announced tty path.
    // A serial that is not listed sets error to "not announced" and returns null; otherwise
    // openTty's own result and error are passed through.
    std::unique_ptr<SerialPort> open(const std::string& serial, std::string& error) override {
        for (const auto& port : platform::listAnnouncedTesters(dir_)) {
            if (port.serial == serial) {
                return platform::PosixSerialPort::openTty(port.path, error);
            }
        }
        error = "not announced";
        return nullptr;
    }

private:
    fs::path dir_;
};

TEST_F(AnnounceDirWatcherTest, DrivesTesterSelection) {
    ScriptedPeer peer;
    TesterScript script;
    // The script is captured by value, and every request the peer receives is answered by it.
    peer.setHandler([script](const Bytes& request) { return script.answer(request); });
    AnnouncedOpener opener(dir.path());
    TesterConnection connection(opener);
    MemoryDeviceList devices;
    RecordingMessages messages;
    RecordingLog log;
    TestSettings settings;
    PortEvents events;
    std::atomic<bool> testerConnected{false};
    TesterSelection selection(
        SelectionContext{connection, devices, messages, log, settings, events, testerConnected},
        [this] {
            std::vector<std::string> serials;
            for (const auto& port : platform::listAnnouncedTesters(dir.path())) {
                serials.push_back(port.serial);
            }
            return serials;
        },
        std::chrono::milliseconds(0));
    // Handles one batch of watcher changes: each arrival goes to bridgeArrived and each departure
    // to bridgeRemoved, in the order reported.
    const auto follow = [&] {
        for (const auto& [serial, arrived] : take()) {
            if (arrived) {
                selection.bridgeArrived(serial);
            } else {
                selection.bridgeRemoved(serial);
            }
        }
    };

    // The directory is still empty, so the initial scan selects nothing and shows exactly one
    // message.
    EXPECT_EQ(selection.initialScan(), TesterSelection::Outcome::NothingSelected);
    ASSERT_EQ(messages.shown.size(), 1U);

    std::string error;
    auto announcement =
        platform::TesterAnnouncement::create(dir.path(), "KTPD0005", peer.path(), error);
    ASSERT_TRUE(announcement) << error;
    follow();
    // The first tester to arrive while none is connected is connected at once.
    ASSERT_EQ(devices.items(), (std::vector<std::string>{"KTPD0005"}));
    EXPECT_EQ(devices.selectedIndex(), 0);
    EXPECT_TRUE(testerConnected) << connection.lastError();

    // Withdrawing the only announced tester must empty the device list and clear testerConnected
    // through the same bridgeRemoved path.
    announcement.reset();
    follow();
    EXPECT_EQ(devices.count(), 0);
    EXPECT_FALSE(testerConnected);
    connection.disconnect();
}

TEST(UsbBridgeMonitor, StartsAndItsDescriptorCanBePolled) {
    std::string error;
    std::vector<Change> changes;
    auto monitor = platform::UsbBridgeMonitor::create(
        [&](const std::string& serial, bool arrived) { changes.emplace_back(serial, arrived); },
        error);
    // Where no udev monitor can be created, the test is skipped rather than failed.
    if (!monitor) {
        GTEST_SKIP() << "udev monitor unavailable here: " << error;
    }
    ASSERT_GE(monitor->fd(), 0);
    // A zero-timeout poll only has to succeed without POLLERR or POLLNVAL. This proves the
    // descriptor is valid without needing any device event.
    pollfd entry{monitor->fd(), POLLIN, 0};
    EXPECT_GE(::poll(&entry, 1, 0), 0);
    EXPECT_EQ(entry.revents & (POLLERR | POLLNVAL), 0);
    monitor->process();  // returns at once when nothing is pending
    SUCCEED();
}

}  // namespace
}  // namespace wattline::testing
