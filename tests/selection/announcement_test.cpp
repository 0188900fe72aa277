// SPDX-License-Identifier: GPL-3.0-or-later
// Announced testers: what a file in the announce directory may make the program open or print.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/tester_ports.h"

namespace wattline::testing {
namespace {

namespace fs = std::filesystem;

// Tests how announcements are read and made. A simulator writes a file named after its serial,
// holding one line with the device path. Listing keeps only plain files with an acceptable serial
// name whose first line is an absolute path, free of control characters, to an existing
// non-directory. A directory writable by others, or one reached through a symbolic link, gives no
// testers. Each fixture test gets a fresh private temporary directory with an empty regular file
// as its device. TesterAnnouncement objects create an announcement and, when destroyed, remove it
// only while it is still their own.
TEST(AnnouncementContent, OnlyAnAbsolutePathWithoutControlCharactersIsTaken) {
    struct Case {
        std::string content;
        std::optional<std::string> path;
    };
    // One slash plus kMaxAnnouncementLine letters is one character over the limit, so both long
    // cases are refused with or without the newline.
    const std::string longPath = "/" + std::string(platform::kMaxAnnouncementLine, 'a');
    // Only the first line counts. The NUL case is built with an explicit length of 11, because a
    // string literal would end at the NUL and the case would turn into a valid path.
    const Case cases[] = {
        {"/dev/pts/3\n", "/dev/pts/3"},
        {"/dev/pts/3", "/dev/pts/3"},
        {"/dev/pts/3\nsecond line", "/dev/pts/3"},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"dev/pts/3\n", std::nullopt},
        {"../../etc/passwd\n", std::nullopt},
        {"/dev/pts/3\x1b[2J\n", std::nullopt},
        {"/dev/pts\t3\n", std::nullopt},
        {std::string("/dev/pts/\0x", 11), std::nullopt},
        {longPath, std::nullopt},
        {longPath + "\n", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::parseAnnouncement(c.content), c.path) << c.content;
    }
    EXPECT_TRUE(platform::isAnnouncedSerial("KTPD0001"));
    // A leading dot, a blank, an escape or DEL makes a directory entry no serial, and so never a
    // listed tester.
    for (const char* name : {"", ".KTPD0001.tmp", "KTPD 01", "KTPD\x1b", "KTPD\x7f"}) {
        EXPECT_FALSE(platform::isAnnouncedSerial(name)) << name;
    }
}

class AnnounceDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so the string's own buffer is passed. It creates
        // the directory with mode 0700, which the other-writable check accepts.
        std::string pattern = (fs::temp_directory_path() / "wattline-announce-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        device_ = dir_ / "device";  // stands for a tty that exists
        std::ofstream(device_) << "";
    }
    // Permissions are restored first so remove_all can descend after a test has loosened or
    // changed them. The error_code keeps teardown from throwing.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    // Binary mode writes the content bytes unchanged.
    void announce(const std::string& serial, const std::string& content) {
        std::ofstream(dir_ / serial, std::ios::binary) << content;
    }
    std::vector<std::string> listed() const { return listed(dir_); }
    // Each entry is joined as "serial path", so one vector comparison checks both fields.
    static std::vector<std::string> listed(const fs::path& dir) {
        std::vector<std::string> serials;
        for (const auto& port : platform::listAnnouncedTesters(dir)) {
            serials.push_back(port.serial + " " + port.path);
        }
        return serials;
    }

    fs::path dir_;
    fs::path device_;
};

TEST_F(AnnounceDirectoryTest, LinksPipesAndDeadDevicesAreNotListed) {
    announce("KTPD0001", device_.string() + "\n");
    announce("KTPD0002", "/no/such/device\n");  // its simulator ended without withdrawing
    fs::create_symlink("/etc/passwd", dir_ / "KTPD0003");
    fs::create_symlink(dir_ / "KTPD0001", dir_ / "KTPD0004");
    ASSERT_EQ(::mkfifo((dir_ / "KTPD0005").c_str(), 0600), 0);  // reading it would block
    announce("KTPD\x1b[0m", device_.string() + "\n");
    // Of the six entries, only KTPD0001 survives: a dead device path, a link out of the directory,
    // a link to a valid announcement, a FIFO and an escape in the name are all dropped.
    EXPECT_EQ(listed(), std::vector<std::string>{"KTPD0001 " + device_.string()});
}

TEST_F(AnnounceDirectoryTest, DirectoryWritableByOthersIsNotRead) {
    announce("KTPD0001", device_.string() + "\n");
    ASSERT_EQ(listed().size(), 1U);
    // perms::all makes the directory writable by group and others. Listing then returns empty,
    // while the check states the reason.
    fs::permissions(dir_, fs::perms::all);
    EXPECT_TRUE(listed().empty());
    std::string error;
    EXPECT_FALSE(platform::checkAnnounceDirectory(dir_, error));
    EXPECT_NE(error.find("writable by others"), std::string::npos) << error;

    // Nor one reached through a symbolic link.
    fs::permissions(dir_, fs::perms::owner_all);
    // The directory is private again here, so the empty listing through the link comes from the
    // link alone.
    const fs::path link = dir_.string() + "-link";
    fs::create_directory_symlink(dir_, link);
    EXPECT_TRUE(platform::listAnnouncedTesters(link).empty());
    fs::remove(link);
}

TEST_F(AnnounceDirectoryTest, LinkAnywhereOnThePathIsRefusedAndFoldersAreNoDevices) {
    const fs::path testers = dir_ / "real" / "testers";
    fs::create_directories(testers);
    // Both levels are set to owner_all so the result does not depend on the process umask.
    fs::permissions(dir_ / "real", fs::perms::owner_all);
    fs::permissions(testers, fs::perms::owner_all);
    std::ofstream(testers / "KTPD0001") << device_.string() << "\n";
    std::ofstream(testers / "KTPD0002") << dir_.string() << "\n";  // a folder
    EXPECT_EQ(platform::listAnnouncedTesters(testers).size(), 1U);

    fs::create_directory_symlink(dir_ / "real", dir_ / "via");
    std::string error;
    // The link sits on an ancestor, not the last component, and the error names the path of that
    // link.
    EXPECT_FALSE(platform::checkAnnounceDirectory(dir_ / "via" / "testers", error));
    EXPECT_NE(error.find("is reached through " + (dir_ / "via").string()), std::string::npos)
        << error;
    EXPECT_TRUE(platform::listAnnouncedTesters(dir_ / "via" / "testers").empty());
}

TEST_F(AnnounceDirectoryTest, OneSerialIsAnnouncedOnceAndEachTesterWithdrawsOnlyItsOwn) {
    const fs::path testers = dir_ / "testers";
    std::string error;
    // The testers directory does not exist yet; create makes it.
    auto first = platform::TesterAnnouncement::create(testers, "KTPD0001", device_.string(), error);
    ASSERT_TRUE(first) << error;
    const fs::path other = dir_ / "other-device";
    std::ofstream(other) << "";
    EXPECT_FALSE(platform::TesterAnnouncement::create(testers, "KTPD0001", other.string(), error));
    EXPECT_NE(error.find("already announced"), std::string::npos) << error;

    // Once the first tester's device is gone its announcement is stale and may be taken over;
    // the first tester ending then leaves the new announcement alone.
    fs::remove(device_);
    auto second = platform::TesterAnnouncement::create(testers, "KTPD0001", other.string(), error);
    ASSERT_TRUE(second) << error;
    // Destroying the first announcement after the takeover leaves the second one's file in place.
    first.reset();
    EXPECT_EQ(listed(testers), std::vector<std::string>{"KTPD0001 " + other.string()});
    second.reset();
    EXPECT_TRUE(fs::is_empty(testers));
}

}  // namespace
}  // namespace wattline::testing
