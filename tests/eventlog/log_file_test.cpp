// SPDX-License-Identifier: GPL-3.0-or-later
#include "eventlog/log_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "eventlog/last_saved_name.h"
#include "eventlog/log_types.h"
#include "platform/saved_files.h"
#include "support/file_text.h"

namespace fs = std::filesystem;
using wattline::Logger;

namespace {

using wattline::testing::fileText;

constexpr std::int64_t kSaturdayNoonish = 1796476371;  // Sat Dec 05 13:12:51 2026 UTC

// Opens in binary mode with truncation, so any earlier content is replaced completely and no
// newline translation happens; the tests use it to plant files that a save must either keep or
// replace.
void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// A private folder and TZ=UTC for each test; the previous TZ comes back afterwards.
class LogFileTest : public ::testing::Test {
protected:
    // mkdtemp replaces the six X's in place, so pattern becomes the path of the new folder. If it
    // fails, the ASSERT ends SetUp and the test does not run.
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "wattline-logfile-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // getenv gives null when TZ is unset. savedTz_ then stays empty, which tells TearDown to
        // unset TZ instead of restoring a value.
        if (const char* tz = std::getenv("TZ")) {
            savedTz_ = tz;
        }
        setTimeZone("UTC");
    }
    // tzset has to follow each change to TZ, or local time conversions keep the UTC zone set in
    // SetUp.
    void TearDown() override {
        if (savedTz_) {
            setTimeZone(savedTz_->c_str());
        } else {
            ::unsetenv("TZ");
            ::tzset();
        }
        std::error_code ec;
        // Owner permissions are added back first because the permission test takes write access
        // away from the folder. Without write access, remove_all could not delete the entries
        // inside it.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    static void setTimeZone(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // directory_iterator returns entries in no fixed order, so a caller that compares more than
    // one name sorts them first.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path dir_;
    std::optional<std::string> savedTz_;
};

}  // namespace

// The loop checks that types -1 to 9 all have 11-character categories, which keeps the saved
// columns aligned. Type 9 falls back to the error category and type -1 to a white background.
TEST(LogTypesTest, CategoriesAreElevenCharactersAndUnknownTypesAreErrorsOnWhite) {
    for (std::int32_t type = -1; type <= 9; ++type) {
        EXPECT_EQ(wattline::logTypeStyle(type).category.size(), 11U) << type;
    }
    EXPECT_EQ(wattline::logTypeStyle(0).category, "Information");
    EXPECT_EQ(wattline::logTypeStyle(4).background, (wattline::RgbColour{255, 224, 129}));
    EXPECT_EQ(wattline::logTypeStyle(3).background, (wattline::RgbColour{255, 64, 64}));
    EXPECT_EQ(wattline::logTypeStyle(9).category, "ERROR      ");
    EXPECT_EQ(wattline::logTypeStyle(-1).background, (wattline::RgbColour{255, 255, 255}));
    EXPECT_EQ(wattline::logHeaderLine(), "Brindell Voltaris V1.1 1024");
}

// formatLogTime follows TZ. In POSIX TZ syntax, "XST-2" means two hours ahead of UTC, so 13:12:51
// becomes 15:12:51. Even INT64_MAX must still give exactly 24 characters.
TEST_F(LogFileTest, TimesAreLocal24CharacterDates) {
    EXPECT_EQ(wattline::formatLogTime(kSaturdayNoonish), "Sat Dec 05 13:12:51 2026");
    EXPECT_EQ(wattline::formatLogTime(0), "Thu Jan 01 00:00:00 1970");
    setTimeZone("XST-2");  // two hours east of UTC
    EXPECT_EQ(wattline::formatLogTime(kSaturdayNoonish), "Sat Dec 05 15:12:51 2026");
    EXPECT_EQ(wattline::formatLogTime(INT64_MAX).size(), 24U);
}

TEST_F(LogFileTest, SavedLogHasTheHeaderAndOneCrLfLinePerEntry) {
    std::int64_t now = kSaturdayNoonish;
    // The clock lambda captures now by reference, so the 70 s added below moves the later
    // timestamps from 13:12:51 to 13:14:01.
    Logger log([&] { return now; }, 16);
    log.add(std::string("Device KTPD00A1 selected"), 0);
    now += 70;
    // Type 3 collapses runs of blanks, so the saved line shows one blank between the words.
    log.add(std::string("Under  voltage 4.1\xc2\xb5V"), 3);
    // The empty text still counts as a record, which makes the header say 4, but it produces no
    // line in the file.
    log.add(std::string(""), 4);  // no entry to save
    // Type 42 is outside the known types and is saved with the ERROR category.
    log.add(std::string("odd type"), 42);

    const fs::path file = dir_ / "WatbenchLog.txt";
    std::string error;
    ASSERT_TRUE(wattline::platform::saveLogFile(log, file, error)) << error;
    EXPECT_EQ(fileText(file),
              "BRINDELL Wattprobe Log file\r\n"
              "===========================================\r\n"
              "Number of records logged: 4\r\n"
              "\r\n"
              "Sat Dec 05 13:12:51 2026: Information- Device KTPD00A1 selected\r\n"
              "Sat Dec 05 13:14:01 2026: ERROR      - Under voltage 4.1\xc2\xb5V\r\n"
              "Sat Dec 05 13:14:01 2026: ERROR      - odd type\r\n");
    // The save writes to a temporary file and renames it, so only the target may be left behind.
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"WatbenchLog.txt"});  // no temporary left
}

TEST_F(LogFileTest, EmptyLogSavesTheHeaderAndAnEmptyLineReplacingAnOldFile) {
    const fs::path file = dir_ / "old.txt";
    // The old content is longer than the new content, which checks that the file is truncated and
    // not just overwritten from the start.
    writeFile(file, "previous content that is longer than the new one\n");
    Logger log({}, 4);
    std::string error;
    ASSERT_TRUE(wattline::platform::saveLogFile(log, file, error)) << error;
    EXPECT_EQ(fileText(file),
              "BRINDELL Wattprobe Log file\r\n"
              "===========================================\r\n"
              "Number of records logged: 0\r\n"
              "\r\n");
}

TEST_F(LogFileTest, FailedSaveReportsFileAndReasonAndKeepsTheExistingFile) {
    Logger log({}, 4);
    log.add(std::string("entry"), 0);
    const fs::path existing = dir_ / "keep.txt";
    writeFile(existing, "keep me");
    std::string error;

    // A folder that is a regular file cannot hold the temporary file.
    const fs::path underAFile = existing / "log.txt";
    // The message must contain both the path and the system's reason for the failure.
    EXPECT_FALSE(wattline::platform::saveLogFile(log, underAFile, error));
    EXPECT_NE(error.find(underAFile.string()), std::string::npos) << error;
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;

    // A directory in the way of the target: the rename fails after writing.
    fs::create_directory(dir_ / "taken");
    error.clear();
    // Renaming onto an existing directory fails after the temporary file has been written. The
    // directory stays, and the temporary file must be removed.
    EXPECT_FALSE(wattline::platform::saveLogFile(log, dir_ / "taken", error));
    EXPECT_NE(error.find((dir_ / "taken").string()), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(dir_ / "taken"));

    // A folder without write permission (root ignores it, so only checked for other users).
    if (::geteuid() != 0) {
        // Read and execute permission stay, so the existing file can still be reached, but no
        // temporary file can be created beside it.
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        error.clear();
        EXPECT_FALSE(wattline::platform::saveLogFile(log, existing, error));
        EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
        fs::permissions(dir_, fs::perms::owner_all);
    }
    // None of the three failed saves changed the existing file or left a temporary file, so only
    // the two planted entries remain.
    EXPECT_EQ(fileText(existing), "keep me");
    auto entries = folderEntries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"keep.txt", "taken"}));
}

// The documents folder does not exist yet, so documentsFolder also creates the missing parent
// folders before the two program subfolders.
TEST_F(LogFileTest, ProgramFolderIsCreatedInTheDocumentsFolder) {
    const fs::path documents = dir_ / "home" / "Dokumente";
    fs::path folder;
    std::string error;
    ASSERT_TRUE(wattline::platform::documentsFolder(documents, folder, error)) << error;
    EXPECT_EQ(folder, documents / "Brindell" / "Voltaris");
    EXPECT_TRUE(fs::is_directory(folder));
    ASSERT_TRUE(wattline::platform::documentsFolder(documents, folder, error))
        << error;  // existing is fine

    fs::remove_all(documents / "Brindell");
    // A regular file in place of the first subfolder makes the creation fail, and the message
    // names that path component.
    writeFile(documents / "Brindell", "a file in the way");
    EXPECT_FALSE(wattline::platform::documentsFolder(documents, folder, error));
    EXPECT_NE(error.find("Brindell"), std::string::npos) << error;
}

TEST(LastSavedFileNameTest, KeepsTheNamePartCutTo99Characters) {
    wattline::LastSavedFileName name;
    EXPECT_EQ(name.name(), "WatbenchLog.txt");
    EXPECT_EQ(name.proposedPath("/docs/Brindell/Voltaris"),
              fs::path("/docs/Brindell/Voltaris/WatbenchLog.txt"));
    name.store("/somewhere/else/trace 1.csv");
    EXPECT_EQ(name.name(), "trace 1.csv");
    // A path that ends in a separator has an empty file name, so store keeps the previous name.
    name.store("/somewhere/else/");
    EXPECT_EQ(name.name(), "trace 1.csv");
    // 150 letters plus ".txt" are cut to 99 characters, which drops the extension entirely.
    name.store("/x/" + std::string(150, 'n') + ".txt");
    EXPECT_EQ(name.name(), std::string(99, 'n'));
    // The 98 letters plus the pair make 100 units. Cutting at 99 would split the pair, so its
    // remaining half is dropped too, leaving 98.
    name.store("/x/" + std::string(98, 'n') + "\xf0\x9f\x98\x80" + ".txt");  // pair cut at 99
    EXPECT_EQ(name.name(), std::string(98, 'n'));
}
