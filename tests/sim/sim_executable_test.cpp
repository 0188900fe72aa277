// SPDX-License-Identifier: GPL-3.0-or-later
// The wattline-sim executable next to wattline-cli, as a user runs them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/source_presets.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using wattline::testing::Child;
using wattline::testing::run;

class SimExecutableTest : public ::testing::TestWithParam<int> {
protected:
    // Each test gets a fresh temporary root, and WATTLINE_TESTER_DIR points at its testers
    // subdirectory, which is not created here. The variable is set in this process's environment
    // before any child is started.
    void SetUp() override {
        char pattern[] = "/tmp/wattline-sim-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        dir_ = root_ / "testers";
        setenv("WATTLINE_TESTER_DIR", dir_.c_str(), 1);
    }
    // Removing the root and unsetting the variable keeps later tests in the same process from
    // seeing this test's directory.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
        unsetenv("WATTLINE_TESTER_DIR");
    }

    fs::path root_;
    fs::path dir_;
};

TEST_P(SimExecutableTest, AnnouncesItselfServesTheCliAndWithdrawsOnSignal) {
    Child sim({WATTLINE_SIM_PATH, "--serial", "KTPD0001", "--model", "20", "--firmware", "46",
               "--source", "pd65w"});
    // The simulator's first output line is its pseudo-terminal path, and the announcement file's
    // first line must be exactly that path.
    const std::string ptyPath = sim.readLine(5000ms);
    ASSERT_TRUE(ptyPath.starts_with("/dev/")) << ptyPath;
    const fs::path file = dir_ / "KTPD0001";
    ASSERT_TRUE(fs::exists(file));
    std::string announced;
    std::getline(std::ifstream(file), announced);
    EXPECT_EQ(announced, ptyPath);

    const auto [list, listStatus] = run({WATTLINE_CLI_PATH, "list"});
    EXPECT_EQ(listStatus, 0);
    // The list output must contain the serial, the path and the word announced, separated by tabs,
    // on one line.
    EXPECT_NE(list.find("KTPD0001\t" + ptyPath + "\tannounced"), std::string::npos) << list;

    const auto [identity, identifyStatus] =
        run({WATTLINE_CLI_PATH, "--serial", "KTPD0001", "identify"});
    EXPECT_EQ(identifyStatus, 0);
    EXPECT_NE(identity.find("Model: KT450 (Hardware Revision: 2.1)"), std::string::npos)
        << identity;
    EXPECT_NE(identity.find("Firmware Version: 4.6"), std::string::npos) << identity;

    // Either signal from the parameter must make the simulator exit with status 0 and remove its
    // announcement file.
    sim.signal(GetParam());
    EXPECT_EQ(sim.waitExit(5000ms), 0);
    EXPECT_FALSE(fs::exists(file));
}

INSTANTIATE_TEST_SUITE_P(Signals, SimExecutableTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& param) {
                             return std::string(param.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

TEST(SimExecutableInteractiveTest, CommandsOnStandardInputDriveThePort) {
    Child sim({WATTLINE_SIM_PATH, "--no-announce", "--detached", "--interactive"}, true);
    EXPECT_TRUE(sim.readLine(5000ms).starts_with("/dev/"));
    EXPECT_TRUE(sim.readLine(5000ms).starts_with("commands:"));
    EXPECT_TRUE(sim.readLine(5000ms).starts_with("faults:"));
    // One more startup line is read and ignored, so the following reads line up with command
    // replies.
    sim.readLine(5000ms);
    sim.write("status\n");
    EXPECT_EQ(sim.readLine(5000ms), "no source attached");
    // After attach, status reports profile 0 at 5000 mV rated 3000 mA. After switching to the qc3
    // source, the source change is echoed and the rated current reads 1500 mA.
    sim.write("attach\nstatus\n");
    EXPECT_TRUE(sim.readLine(5000ms).starts_with("profile 0: 5000 mV, rated 3000 mA"));
    sim.write("source qc3\nstatus\n");
    EXPECT_EQ(sim.readLine(5000ms), "source qc3");
    EXPECT_TRUE(sim.readLine(5000ms).starts_with("profile 0: 5000 mV, rated 1500 mA"));
    sim.write("source nope\n");
    EXPECT_TRUE(sim.readLine(5000ms).starts_with("commands:")) << "unknown input shows the help";
    sim.write("quit\n");
    EXPECT_EQ(sim.waitExit(5000ms), 0);
}

TEST(SimExecutableOptionsTest, HelpNamesEveryPresetAndBadOptionsAreRefused) {
    const auto [help, helpStatus] = run({WATTLINE_SIM_PATH, "--help"});
    EXPECT_EQ(helpStatus, 0);
    for (const auto& preset : wattline::sim::sourcePresets()) {
        // Each preset name must appear with two leading spaces and a trailing space, so a name
        // that begins another preset's name still needs its own entry.
        EXPECT_NE(help.find("  " + std::string(preset.name) + " "), std::string::npos)
            << preset.name;
    }
    for (const char* option : {"--serial", "--model", "--firmware", "--source", "--detached",
                               "--no-announce", "--paced", "--interactive"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
    // Bad option values and unknown options exit with status 2. The serial ABC combined with
    // --no-announce exits with 1 instead.
    EXPECT_EQ(run({WATTLINE_SIM_PATH, "--source", "nope"}).second, 2);
    EXPECT_EQ(run({WATTLINE_SIM_PATH, "--model", "15"}).second, 2);
    EXPECT_EQ(run({WATTLINE_SIM_PATH, "--firmware", "x"}).second, 2);
    EXPECT_EQ(run({WATTLINE_SIM_PATH, "--bogus"}).second, 2);
    EXPECT_EQ(run({WATTLINE_SIM_PATH, "--serial", "ABC", "--no-announce"}).second, 1);
}

}  // namespace

namespace {

// The fault switches from the command line and from standard input.
TEST(SimExecutableFaultTest, SwitchesAsOptionsAndCommands) {
    {
        // This simulator lives only inside the block, so it is gone before the interactive one
        // starts. Identify against a silent tester must exit with 1 and say no tester answers.
        Child sim({WATTLINE_SIM_PATH, "--no-announce", "--fault-silent"});
        const std::string pty = sim.readLine(5000ms);
        ASSERT_TRUE(pty.starts_with("/dev/")) << pty;
        const auto [output, status] = run({WATTLINE_CLI_PATH, "--port", pty, "identify"});
        EXPECT_EQ(status, 1);
        EXPECT_NE(output.find("no tester answers"), std::string::npos) << output;
    }
    Child sim({WATTLINE_SIM_PATH, "--no-announce", "--interactive"}, true);
    const std::string pty = sim.readLine(5000ms);
    ASSERT_TRUE(pty.starts_with("/dev/")) << pty;
    // Reads until a read comes back empty, which consumes all the startup lines before the first
    // command.
    while (!sim.readLine(1000ms).empty()) {
        // the help lines
    }
    // Each fault command is echoed back. Identify exits with 1 while wrong-code is on and with 0
    // once faults are off.
    sim.write("fault wrong-code on\n");
    EXPECT_EQ(sim.readLine(5000ms), "fault wrong-code on");
    EXPECT_EQ(run({WATTLINE_CLI_PATH, "--port", pty, "identify"}).second, 1);
    sim.write("fault off\n");
    EXPECT_EQ(sim.readLine(5000ms), "fault off");
    const auto [identity, status] = run({WATTLINE_CLI_PATH, "--port", pty, "identify"});
    EXPECT_EQ(status, 0) << identity;
    sim.write("fault frobnicate on\n");
    EXPECT_TRUE(sim.readLine(5000ms).starts_with("commands:")) << "unknown faults show the help";
}

// A tester that vanishes under a running monitor (its simulator killed outright) ends the
// command with an error instead of readings that look live.
TEST(SimExecutableFaultTest, MonitorEndsWhenTheSimulatorIsKilled) {
    Child sim({WATTLINE_SIM_PATH, "--no-announce"});
    const std::string pty = sim.readLine(5000ms);
    ASSERT_TRUE(pty.starts_with("/dev/")) << pty;
    Child monitor({WATTLINE_CLI_PATH, "--port", pty, "monitor"}, false, true);
    bool reading = false;
    // Up to ten line reads look for a line containing the " V  load " text, which proves readings
    // are flowing before the kill.
    for (int i = 0; i < 10 && !reading; ++i) {
        reading = monitor.readLine(2000ms).find(" V  load ") != std::string::npos;
    }
    ASSERT_TRUE(reading);
    // SIGKILL gives the simulator no chance to withdraw or close cleanly. The monitor must then
    // exit with 1 within 5 s of the kill and report the lost connection.
    sim.signal(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_EQ(monitor.waitExit(10000ms), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 5000ms);
    EXPECT_NE(monitor.readToEnd(1000ms).find("lost the connection to the tester"),
              std::string::npos);
}

}  // namespace
