// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-cli as a user runs it, against a simulated tester on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/simulated_tester.h"

namespace {

struct CliRun {
    int status = -1;
    std::string output;
};

// Runs the command line through the shell and collects standard output and error.
CliRun runCli(const std::string& arguments) {
    const std::string command = std::string(WATTLINE_CLI) + " " + arguments + " 2>&1";
    CliRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        run.output += buffer;
    }
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        wattline::sim::SimulatedTesterOptions options;
        options.noiseMv = 0;
        std::string error;
        tester = wattline::sim::SimulatedTester::start(options, error);
        ASSERT_TRUE(tester) << error;
        port = "--port " + tester->slavePath() + " ";
    }

    std::unique_ptr<wattline::sim::SimulatedTester> tester;
    std::string port;
};

}  // namespace

TEST_F(CliTest, StatusPrintsOneReading) {
    const CliRun run = runCli(port + "status");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Profile Type:      PD-FIX"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Rated Current:     3000mA"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("VBUS:              5.0"), std::string::npos) << run.output;
}

TEST_F(CliTest, ProfilesListsTheSourceAndItsCapabilities) {
    const CliRun run = runCli(port + "profiles");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("0: PD-FIX 5.00V  (active)"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Port detected capabilities:"), std::string::npos);
    EXPECT_NE(run.output.find("PD-PPS Voltage:3.30V-11.00V Max Current:5000mA"), std::string::npos);
}

TEST_F(CliTest, LoadAndSelectChangeTheTester) {
    CliRun run = runCli(port + "load 1500 --speed instant");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(tester->port().setpointMa, 1500);
    EXPECT_NE(run.output.find("Internal Load:     1"), std::string::npos) << run.output;

    run = runCli(port + "select 1");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(tester->port().requestedMv, 9000);
    EXPECT_NE(run.output.find("VBUS:              9.0"), std::string::npos) << run.output;
}

TEST_F(CliTest, VoltageOnAFixedProfileIsRefused) {
    const CliRun run = runCli(port + "voltage 7000");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("has no adjustable voltage"), std::string::npos) << run.output;
}

TEST_F(CliTest, PpsVoltageIsRangeChecked) {
    CliRun run = runCli(port + "select 4 --mv 7000");  // PD-PPS 3.30V-11.00V
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(tester->port().requestedMv, 7000);
    run = runCli(port + "voltage 12000");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("Please enter a number between 3300-11000"), std::string::npos)
        << run.output;
}

TEST_F(CliTest, MonitorWritesCsvUntilInterrupted) {
    const auto csv = std::filesystem::temp_directory_path() /
                     ("wattline-cli-" + std::to_string(::getpid()) + ".csv");
    const CliRun good = runCli(port + "monitor --interval 1 --csv " + csv.string() +
                               " & pid=$!; sleep 3.5; kill -INT $pid; wait $pid");
    EXPECT_EQ(good.status, 0) << good.output;
    std::ifstream in(csv);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header, "time,vbus_V,load_mA,loopback_mA,total_mA,power_W,temperature_C");
    int rows = 0;
    for (std::string line; std::getline(in, line);) {
        ++rows;
    }
    EXPECT_GE(rows, 2);
    std::filesystem::remove(csv);
}

TEST(CliUsageTest, BadUsageAndMissingTestersAreClearErrors) {
    CliRun run = runCli("");
    EXPECT_EQ(run.status, 2);
    run = runCli("frobnicate");
    EXPECT_EQ(run.status, 2);
    run = runCli("--port /dev/null identify");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("cannot connect to /dev/null"), std::string::npos) << run.output;
    run = runCli("--port /nonexistent/tty identify");
    EXPECT_EQ(run.status, 1);
}

// Arguments are checked before any tester is opened (here /dev/null, which is no tester): a
// usage error is one line, a pointer to --help and exit status 2, and nothing is sent.
TEST(CliUsageTest, ArgumentsAreCheckedBeforeConnecting) {
    struct Case {
        const char* arguments;
        const char* message;
    };
    const Case cases[] = {
        {"identify extra", "unexpected argument 'extra'"},
        {"list --verbose", "unexpected argument '--verbose'"},
        {"status now", "unexpected argument 'now'"},
        {"load", "load is missing"},
        {"load 12000", "load 12000 is out of range (0-9999 mA)"},
        {"load -1", "load -1 is out of range (0-9999 mA)"},
        {"load 1.5", "load '1.5' is not a whole number (0-9999 mA)"},
        {"load 100 --speed warp", "--speed must be slow, fast or instant"},
        {"voltage 123456", "voltage 123456 is out of range (0-99999 mV)"},
        {"voltage five", "voltage 'five' is not a whole number (0-99999 mV)"},
        {"select 1 --mv", "--mv needs a value"},
        {"monitor --interval 0", "--interval 0 is out of range (1-86400 s)"},
        {"frobnicate", "unknown command 'frobnicate'"},
    };
    for (const Case& c : cases) {
        const CliRun run = runCli(std::string("--port /dev/null ") + c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments << ": " << run.output;
        EXPECT_EQ(run.output,
                  std::string("wattline-cli: ") + c.message + "\nsee wattline-cli --help\n")
            << c.arguments;
    }
}

// Fast and instant load changes came with newer firmware: the window's firmware gate applies.
TEST(CliFirmwareTest, LoadSpeedNeedsTheFirmwareThatBroughtIt) {
    wattline::sim::SimulatedTesterOptions options;
    options.firmwareVersion = 38;
    std::string error;
    auto tester = wattline::sim::SimulatedTester::start(options, error);
    ASSERT_TRUE(tester) << error;
    const std::string port = "--port " + tester->slavePath() + " ";
    CliRun run = runCli(port + "load 500 --speed fast");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("Please update the unit to at least firmware verison 3.9 to use "
                              "this feature."),
              std::string::npos)
        << run.output;
    EXPECT_EQ(tester->port().setpointMa, 0) << "nothing was sent";
    run = runCli(port + "load 500");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(tester->port().setpointMa, 500);
}
