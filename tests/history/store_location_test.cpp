// SPDX-License-Identifier: GPL-3.0-or-later
// Where the history is kept, and the clear refusals when it cannot be used.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "history/run_store.h"
#include "history/store_location.h"

namespace {

using namespace wattline::history;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = ::getenv(name)) {
            old_ = old;
        }
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(StoreLocationTest, DefaultFileFollowsTheXdgDataFolder) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;  //!< nullptr: refused
    };
    const Case cases[] = {
        {"/data/u", "/home/u", "/data/u/wattline/history.sqlite"},
        {nullptr, "/home/u", "/home/u/.local/share/wattline/history.sqlite"},
        {"relative/data", "/home/u", "/home/u/.local/share/wattline/history.sqlite"},
        {"", "/home/u", "/home/u/.local/share/wattline/history.sqlite"},
        {nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        if (c.expected) {
            EXPECT_EQ(defaultStoreLocation(), c.expected);
        } else {
            EXPECT_THROW(defaultStoreLocation(), StoreError);
        }
    }
}

TEST(StoreLocationTest, UnusableDatabasesAreRefusedWithTheReason) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("wattline-history-location-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "file") << "not a folder";
    std::ofstream(folder / "garbage.sqlite") << std::string(4096, 'x');
    struct Case {
        std::string location;
        std::string reason;  //!< part of the message
    };
    const Case cases[] = {
        {(folder / "file" / "history.sqlite").string(), "cannot create the folder"},
        {(folder / "garbage.sqlite").string(), "not a database"},
        {folder.string(), "cannot open the history database"},
        {"", "empty"},
        {"postgresql://user:secret@localhost/lab", "must not hold a password"},
        {"postgres://user@localhost/lab?sslmode=require&password=secret", "~/.pgpass"},
        // Nothing listens on port 1: a server that is down.
        {"postgresql://user@127.0.0.1:1/lab", "cannot connect to the history database"},
    };
    for (const Case& c : cases) {
        try {
            openRunStore(c.location);
            ADD_FAILURE() << c.location << " was opened";
        } catch (const StoreError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
                << c.location << ": " << error.what();
        }
    }
    // The file that is no database is left as it was.
    EXPECT_EQ(std::filesystem::file_size(folder / "garbage.sqlite"), 4096U);
    std::filesystem::remove_all(folder);
}

}  // namespace
