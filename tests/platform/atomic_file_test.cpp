// SPDX-License-Identifier: GPL-3.0-or-later
// The safe-save writer against what a user may name as the target: links, folders, devices and
// FIFOs, on real files.
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/file_text.h"

namespace wattline::platform {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
protected:
    AtomicFileTest() {
        dir = fs::temp_directory_path() /
              ("wattline-atomic-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    ~AtomicFileTest() override { fs::remove_all(dir); }

    // Saves text to target; the error when the save failed, else empty.
    static std::string save(const fs::path& target, const std::string& text) {
        std::string error;
        auto writer = AtomicFileWriter::create(target, error);
        if (!writer) {
            return error.empty() ? "no error given" : error;
        }
        writer->write(text);
        return writer->commit(error) ? std::string() : (error.empty() ? "no error given" : error);
    }

    // The names in the folder, to see that no temporary file stays behind.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(dir)) {
            result.push_back(entry.path().filename().string());
        }
        std::sort(result.begin(), result.end());
        return result;
    }

    static void writeFile(const fs::path& file, const std::string& text) {
        std::ofstream(file) << text;
    }

    fs::path dir;
};

TEST_F(AtomicFileTest, SymbolicLinkIsWrittenThroughAndStays) {
    writeFile(dir / "real.csv", "old");
    fs::create_symlink("real.csv", dir / "link.csv");
    EXPECT_EQ(save(dir / "link.csv", "new"), "");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link.csv")));
    EXPECT_EQ(testing::fileText(dir / "real.csv"), "new");

    // A link to a file that does not exist yet creates that file.
    fs::create_symlink("later.csv", dir / "dangling.csv");
    EXPECT_EQ(save(dir / "dangling.csv", "made"), "");
    EXPECT_EQ(testing::fileText(dir / "later.csv"), "made");
    EXPECT_EQ(names(),
              (std::vector<std::string>{"dangling.csv", "later.csv", "link.csv", "real.csv"}));
}

TEST_F(AtomicFileTest, FoldersAndLinkLoopsAreRefusedAndNothingIsLeft) {
    fs::create_directory(dir / "folder");
    fs::create_symlink("b", dir / "a");
    fs::create_symlink("a", dir / "b");
    for (const fs::path& target : {dir / "folder", dir / "missing" / "x.csv", dir / "a"}) {
        SCOPED_TRACE(target.string());
        const std::string error = save(target, "text");
        EXPECT_NE(error.find("cannot save " + target.string() + ": "), std::string::npos) << error;
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "folder"}));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST_F(AtomicFileTest, DevicesAreWrittenDirectlyAndNeverReplaced) {
    // A link to /dev/null stays a link to the device, and the device stays a device.
    fs::create_symlink("/dev/null", dir / "null");
    EXPECT_EQ(save(dir / "null", "discarded"), "");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(names(), (std::vector<std::string>{"null"}));

    // A device that refuses the data gives the reason, not a success.
    const std::string error = save("/dev/full", std::string(100000, 'x'));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
}

TEST_F(AtomicFileTest, FifoIsWrittenDirectly) {
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = testing::fileText(fifo); });
    EXPECT_EQ(save(fifo, "through the pipe"), "");
    reader.join();
    EXPECT_EQ(received, "through the pipe");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(names(), (std::vector<std::string>{"pipe"}));
}

}  // namespace
}  // namespace wattline::platform
