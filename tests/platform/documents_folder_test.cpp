// SPDX-License-Identifier: GPL-3.0-or-later
// The windows' documents folder follows the desktop's XDG user directories.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/qt/documents_folder.h"

namespace {

namespace fs = std::filesystem;

// Points HOME and XDG_CONFIG_HOME at folders under a per-process temporary directory, so the
// lookup reads the user-dirs.dirs written here and never the real one.
TEST(DocumentsFolderTest, FollowsTheUserDirectoriesAndIsCreated) {
    struct Case {
        std::optional<std::string> userDirsLine;  // none: no user-dirs.dirs
        fs::path expected;                        // relative to the fake home
    };
    const fs::path dir =
        fs::temp_directory_path() / ("wattline-documents-" + std::to_string(::getpid()));
    const fs::path home = dir / "home";
    fs::create_directories(home);
    fs::create_directories(dir / "config");
    // Without the file the folder is Documents under home. $HOME inside the value is replaced by
    // the home folder, and a comment line before the setting is skipped.
    const std::vector<Case> cases{
        {{}, "Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", "Dokumente"},
        {"# comment\nXDG_DOCUMENTS_DIR=\"" + (home / "abs docs").string() + "\"", "abs docs"},
    };
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    for (const Case& c : cases) {
        // Removed before each case so that the case without a file finds none.
        fs::remove(dir / "config" / "user-dirs.dirs");
        if (c.userDirsLine) {
            std::ofstream(dir / "config" / "user-dirs.dirs") << *c.userDirsLine << "\n";
        }
        EXPECT_EQ(wattline::platform::userDocumentsDirectory(), home / c.expected)
            << c.userDirsLine.value_or("(no file)");
    }
    fs::path folder;
    std::string error;
    // The last case's file is still in place, so the result is its absolute folder with two more
    // levels beneath, which the call creates.
    ASSERT_TRUE(wattline::platform::documentsFolder(folder, error)) << error;
    EXPECT_EQ(folder, home / "abs docs" / "Brindell" / "Voltaris");
    EXPECT_TRUE(fs::is_directory(folder));

    ::setenv("HOME", savedHome.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
}

}  // namespace
