// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-cli as a user runs it, against a simulated tester on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/simulated_tester.h"
#include "support/json.h"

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
        {"monitor --interval 0", "--interval 0 is out of range (0.05-86400 s)"},
        {"monitor --interval 1,5", "--interval '1,5' is not a number (0.05-86400 s)"},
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

// Scripting output: one JSON object per command (per reading for monitor), checked against what
// the simulated tester really is.
TEST_F(CliTest, JsonOutputsParseAndMatchTheTester) {
    using wattline::testing::JsonParser;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("wattline-cli-json-" + std::to_string(::getpid()));
    std::string error;
    ASSERT_TRUE(tester->announce(dir, error)) << error;
    ::setenv("WATTLINE_TESTER_DIR", dir.c_str(), 1);
    CliRun run = runCli("list --json");
    ::unsetenv("WATTLINE_TESTER_DIR");
    ASSERT_EQ(run.status, 0) << run.output;
    auto list = JsonParser::parse(run.output);
    ASSERT_TRUE(list) << run.output;
    ASSERT_EQ((*list)["testers"].array().size(), 1U);
    EXPECT_EQ((*list)["testers"][0]["serial"].string(), "KTPD0001");
    EXPECT_EQ((*list)["testers"][0]["device"].string(), tester->slavePath());
    EXPECT_EQ((*list)["testers"][0]["kind"].string(), "announced");
    tester->withdraw();
    std::filesystem::remove_all(dir);

    run = runCli(port + "identify --json");
    ASSERT_EQ(run.status, 0) << run.output;
    auto identity = JsonParser::parse(run.output);
    ASSERT_TRUE(identity) << run.output;
    EXPECT_EQ((*identity)["model"].string(), "KT450");
    EXPECT_EQ((*identity)["hardware_revision"].number(), 2.1);
    EXPECT_EQ((*identity)["firmware_version"].number(), 4.6);
    EXPECT_EQ((*identity)["settings"]["limit_pd"].number(), 5000);
    EXPECT_TRUE((*identity)["settings"]["limit_apple"].isNull());

    run = runCli(port + "load 1000 --speed instant");
    ASSERT_EQ(run.status, 0) << run.output;
    run = runCli(port + "status --json");
    ASSERT_EQ(run.status, 0) << run.output;
    auto status = JsonParser::parse(run.output);
    ASSERT_TRUE(status) << run.output;
    EXPECT_TRUE((*status)["attached"].boolean());
    EXPECT_EQ((*status)["profile_type"].string(), "PD-FIX");
    EXPECT_EQ((*status)["rated_current_ma"].number(), 3000);
    EXPECT_NEAR((*status)["internal_load_ma"].number(), 1000, 20);
    EXPECT_NEAR((*status)["vbus_v"].number(), 5.0, 0.2);

    run = runCli(port + "profiles --json");
    ASSERT_EQ(run.status, 0) << run.output;
    auto profiles = JsonParser::parse(run.output);
    ASSERT_TRUE(profiles) << run.output;
    EXPECT_EQ((*profiles)["active"].number(), 0);
    const auto& entries = (*profiles)["profiles"].array();
    ASSERT_EQ(entries.size(), 6U);
    EXPECT_EQ(entries[4]["name"].string(), "PD-PPS");
    EXPECT_EQ(entries[4]["min_voltage_mv"].number(), 3300);
    EXPECT_EQ(entries[4]["max_voltage_mv"].number(), 11000);
    EXPECT_TRUE(entries[4]["adjustable"].boolean());
    EXPECT_EQ((*profiles)["capabilities"][0].string(), "Port detected capabilities:");
}

// One JSON object per reading and line; fractions of a second down to 0.05.
TEST_F(CliTest, MonitorJsonAtAFractionalInterval) {
    const CliRun run = runCli(port + "monitor --json --interval 0.1 2>/dev/null & pid=$!; " +
                              "sleep 4; kill -INT $pid; wait $pid");
    EXPECT_EQ(run.status, 0) << run.output;
    int readings = 0;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        const auto reading = wattline::testing::JsonParser::parse(line);
        ASSERT_TRUE(reading) << line;
        EXPECT_TRUE((*reading)["attached"].boolean()) << line;
        EXPECT_GT((*reading)["vbus_v"].number(), 4.5) << line;
        ++readings;
    }
    // About 1.5 s of the 4 go to connecting and the first reading.
    EXPECT_GE(readings, 10) << run.output;
    EXPECT_EQ(runCli(port + "monitor --interval 0.01").status, 2);
}
