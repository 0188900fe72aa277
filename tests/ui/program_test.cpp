// SPDX-License-Identifier: GPL-3.0-or-later
// The wattline program as a process: asked to stop by a signal, it ends through its normal
// shutdown, so its built-in simulated tester withdraws its announcement.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wattline::testing::Child;

class ProgramSignalTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/wattline-program-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        setenv("WATTLINE_TESTER_DIR", (root_ / "testers").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override {
        unsetenv("WATTLINE_TESTER_DIR");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_;
};

TEST_P(ProgramSignalTest, DemoWithdrawsItsTesterWhenAskedToStop) {
    // A serial of its own per run: copies running at once must not claim the same tester.
    const std::string serial = "KTPD70" + std::to_string(10 + GetParam());
    Child program({WATTLINE_APP_PATH, "--demo", "--serial", serial});
    const fs::path announcement = root_ / "testers" / serial;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(announcement) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(fs::exists(announcement));
    std::this_thread::sleep_for(500ms);  // into its event loop
    program.signal(GetParam());
    EXPECT_EQ(program.waitExit(20000ms), 0);
    EXPECT_FALSE(fs::exists(announcement));
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& param) {
                             switch (param.param) {
                                 case SIGTERM:
                                     return std::string("SIGTERM");
                                 case SIGINT:
                                     return std::string("SIGINT");
                                 default:
                                     return std::string("SIGHUP");
                             }
                         });

}  // namespace

// Help and version need no display: the toolkit's window system is not started for them.
TEST(ProgramTextTest, HelpAndVersionWorkWithoutADisplay) {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        unsetenv(variable);
    }
    Child version({WATTLINE_APP_PATH, "--version"});
    EXPECT_EQ(version.readToEnd(10000ms), std::string("wattline ") + WATTLINE_VERSION + "\n");
    EXPECT_EQ(version.waitExit(10000ms), 0);
    Child help({WATTLINE_APP_PATH, "--help"}, false, true);
    const std::string text = help.readToEnd(10000ms);
    EXPECT_EQ(help.waitExit(10000ms), 0);
    EXPECT_NE(text.find("--demo-if-none"), std::string::npos) << text;
    EXPECT_EQ(text.find("XDG_RUNTIME_DIR"), std::string::npos) << text;
}
