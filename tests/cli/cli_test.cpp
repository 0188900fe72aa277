// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-cli as a user runs it, against a simulated tester on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "sim/simulated_tester.h"
#include "support/cli_run.h"
#include "support/file_text.h"
#include "support/json.h"
#include "support/pdf_text.h"

using namespace std::chrono_literals;

namespace {

using wattline::testing::CliRun;
using wattline::testing::fileText;
using wattline::testing::runCli;
using wattline::testing::runCliArgs;

using CliTest = wattline::testing::SimulatedTesterCliTest;

}  // namespace

TEST_F(CliTest, StatusPrintsOneReading) {
    // port is the fixture's "--port PATH " with its trailing space, so the command is simply
    // appended to it.
    const CliRun run = runCli(port + "status");
    ASSERT_EQ(run.status, 0) << run.output;
    // The labels are padded to one column, so these searches depend on the exact spacing. The VBUS
    // check only fixes the value's first digits.
    EXPECT_NE(run.output.find("Profile Type:      PD-FIX"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Rated Current:     3000mA"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("VBUS:              5.0"), std::string::npos) << run.output;
}

TEST_F(CliTest, ProfilesListsTheSourceAndItsCapabilities) {
    const CliRun run = runCli(port + "profiles");
    ASSERT_EQ(run.status, 0) << run.output;
    // At start the simulated source is on profile 0, a 5 V fixed profile, which is marked active.
    EXPECT_NE(run.output.find("0: PD-FIX 5.00V  (active)"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Port detected capabilities:"), std::string::npos);
    EXPECT_NE(run.output.find("PD-PPS Voltage:3.30V-11.00V Max Current:5000mA"), std::string::npos);
}

TEST_F(CliTest, LoadAndSelectChangeTheTester) {
    // Instant speed applies the setpoint without a ramp. The tester's port then holds exactly
    // 1500, and the status printed after the change is matched only by its prefix.
    CliRun run = runCli(port + "load 1500 --speed instant");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(tester->port().setpointMa, 1500);
    EXPECT_NE(run.output.find("Internal Load:     1"), std::string::npos) << run.output;

    // Selecting profile 1 makes the tester request 9000 mV, and the status printed afterwards
    // shows 9 V on VBUS.
    run = runCli(port + "select 1");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(tester->port().requestedMv, 9000);
    EXPECT_NE(run.output.find("VBUS:              9.0"), std::string::npos) << run.output;
}

TEST_F(CliTest, VoltageOnAFixedProfileIsRefused) {
    // The refusal comes from the active fixed profile, not from parsing, so the status is 1 and
    // not the usage status 2.
    const CliRun run = runCli(port + "voltage 7000");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("has no adjustable voltage"), std::string::npos) << run.output;
}

TEST_F(CliTest, PpsVoltageIsRangeChecked) {
    // Profile 4 is the adjustable PPS one, and 7000 mV lies inside its range, so the exact request
    // reaches the tester.
    CliRun run = runCli(port + "select 4 --mv 7000");  // PD-PPS 3.30V-11.00V
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(tester->port().requestedMv, 7000);
    // 12000 passes argument parsing (0-99999 mV) but is checked against the PPS profile's
    // 3300-11000 mV and refused with status 1.
    run = runCli(port + "voltage 12000");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("Please enter a number between 3300-11000"), std::string::npos)
        << run.output;
}

TEST_F(CliTest, MonitorWritesCsvUntilInterrupted) {
    const auto csv = std::filesystem::temp_directory_path() /
                     ("wattline-cli-" + std::to_string(::getpid()) + ".csv");
    // runCli's text goes through a shell: monitor runs in the background, gets SIGINT after 3.5 s,
    // and wait returns its status. Status 0 shows that Ctrl+C is a normal end for monitor. With a
    // 1 s interval, the 3.5 s leave room for at least two rows.
    const CliRun good = runCli(port + "monitor --interval 1 --csv " + csv.string() +
                               " & pid=$!; sleep 3.5; kill -INT $pid; wait $pid");
    EXPECT_EQ(good.status, 0) << good.output;
    std::ifstream in(csv);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header, "time,vbus_V,load_mA,loopback_mA,total_mA,power_W,temperature_C,elapsed_s");
    // The seconds since the first reading, three decimals, one interval apart.
    std::vector<double> elapsed;
    for (std::string line; std::getline(in, line);) {
        // elapsed_s is the last column, taken after the last comma.
        const std::string last = line.substr(line.rfind(',') + 1);
        // Three decimals means the length minus the dot's position is 4. For example, "1.002" has
        // length 5 and its dot at index 1.
        EXPECT_EQ(last.size() - last.find('.'), 4U) << line;
        elapsed.push_back(std::stod(last));
    }
    ASSERT_GE(elapsed.size(), 2U);
    // The first row is exactly zero, and the next lies one interval (1 s) later, within 0.3 s.
    EXPECT_EQ(elapsed[0], 0.0);
    EXPECT_NEAR(elapsed[1] - elapsed[0], 1.0, 0.3);
    std::filesystem::remove(csv);
}

namespace {

// The lines of `output` that start with a digit (a sweep's step lines).
std::vector<std::string> stepLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // A step line starts with its setpoint digits, which skips headers and messages. The cast
        // to unsigned char keeps isdigit defined for any byte.
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::filesystem::path tempCsv(const std::string& name) {
    // The process id and the name keep files apart between tests and between test programs that
    // run at once.
    return std::filesystem::temp_directory_path() /
           ("wattline-cli-" + std::to_string(::getpid()) + "-" + name + ".csv");
}

}  // namespace

// 500 mA steps on the 3000 mA profile: seven steps, every one inside its limits, VBUS falling
// by the 130 milliohms of source and cable.
TEST_F(CliTest, SweepOfAGoodSourcePassesAndWritesTheCsv) {
    const auto csv = tempCsv("sweep");
    // With 500 mA steps from 0 to the 3000 mA rating, there are seven steps, each held 667 ms.
    const CliRun run = runCli(port + "sweep --step 500 --time 667 --csv " + csv.string());
    EXPECT_EQ(run.status, 0) << run.output;
    const auto lines = stepLines(run.output);
    ASSERT_EQ(lines.size(), 7U) << run.output;
    // The columns are setpoint mA, measured VBUS, a lower limit, an upper limit, the verdict and
    // the measured mA, with volts given to three decimals.
    const std::regex stepLine(R"((\d+),(\d+\.\d{3}),(\d+\.\d{3}),(\d+\.\d{3}),PASS,(\d+))");
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[k], m, stepLine)) << lines[k];
        EXPECT_EQ(std::stoi(m[1]), static_cast<int>(k) * 500);
        // Each 500 mA step drops VBUS by 0.5 A × 0.130 Ω = 0.065 V. For example, k = 3 (1500 mA)
        // gives 5.0 − 0.195 = 4.805 V. The lower limit falls 0.125 V per step (k = 2 gives 4.500),
        // and the upper limit stays at 5.500.
        EXPECT_NEAR(std::stod(m[2]), 5.0 - 0.065 * static_cast<double>(k), 0.005) << lines[k];
        EXPECT_NEAR(std::stod(m[3]), 4.75 - 0.125 * static_cast<double>(k), 0.0005) << lines[k];
        EXPECT_EQ(m[4], "5.500");
        EXPECT_NEAR(std::stoi(m[5]), static_cast<int>(k) * 500, 20) << lines[k];
    }
    // The sweep puts the load back to 0 when it ends.
    EXPECT_EQ(tester->port().setpointMa, 0);

    std::istringstream rows(fileText(csv));
    std::string row;
    std::getline(rows, row);
    // The CSV header ends in a space and a carriage return. Rows end in CRLF, and getline keeps
    // the \r.
    EXPECT_EQ(row, "Voltage (V), Current (mA), Power (W), Compliance (PASS/FAIL) \r");
    const std::regex csvRow(R"(\d\.\d\d,(\d+),\d+\.\d\d,PASS\r)");
    int count = 0;
    for (; std::getline(rows, row); ++count) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(row, m, csvRow)) << row;
        // Unlike the measured current on standard output (±20 mA), the CSV's current column is
        // exactly the step's setpoint: 0, 500, … 3000.
        EXPECT_EQ(std::stoi(m[1]), count * 500);
    }
    EXPECT_EQ(count, 7);
    std::filesystem::remove(csv);
}

TEST(CliSweepTest, WeakSourceFailsTheUpperStepsWithExitStatus3) {
    // This test has its own tester instead of the fixture's, since it needs the weak-charger
    // source.
    wattline::sim::SimulatedTesterOptions options;
    options.noiseMv = 0;
    options.source = "weak-charger";
    std::string error;
    auto tester = wattline::sim::SimulatedTester::start(options, error);
    ASSERT_TRUE(tester) << error;
    const CliRun run = runCli("--port " + tester->slavePath() + " sweep --step 500 --time 667");
    // Status 3 is a failed compliance verdict, apart from 1 (a failed run) and 2 (bad usage).
    EXPECT_EQ(run.status, 3) << run.output;
    const auto lines = stepLines(run.output);
    ASSERT_EQ(lines.size(), 7U) << run.output;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        // Only steps 5 and 6 (2500 and 3000 mA) fail; every lower step passes.
        EXPECT_EQ(lines[k].find(",FAIL,") != std::string::npos, k >= 5) << lines[k];
    }
}

// The source drops its capability to 1.5 A in the middle of the sweep: the loads above it are
// not reached, so those steps fail with their measured current in the sixth column, the exit
// status is 3, and the CSV and the report say FAIL (the report also why, and the tester's serial
// number although it was opened by its device path).
TEST_F(CliTest, SweepOfACappedSourceFailsTheStepsWhoseCurrentIsNotReached) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("wattline-cli-capped-" + std::to_string(::getpid()));
    std::string error;
    // Announcing the tester in its own folder, named through WATTLINE_TESTER_DIR, lets the CLI
    // find its serial number although the sweep opens it by its device path.
    ASSERT_TRUE(tester->announce(dir, error)) << error;
    ::setenv("WATTLINE_TESTER_DIR", dir.c_str(), 1);
    const auto csv = tempCsv("capped");
    const auto pdf = std::filesystem::path(tempCsv("capped").string() + ".pdf");
    // The PDF is only asked for in builds that write reports.
    const std::string report = WATTLINE_CLI_REPORTS ? " --report " + pdf.string() : "";
    // The sweep runs on another thread so that the test can lower the source's capability while it
    // runs.
    auto pending = std::async(std::launch::async, [&] {
        return runCli(port + "sweep --step 500 --time 667 --csv " + csv.string() + report);
    });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The test polls every 5 ms until the load reaches 1000 mA (the third step) or 20 s pass, then
    // caps the source at 1500 mA. The steps from 2000 mA up can then not reach their setpoint.
    while (tester->port().setpointMa < 1000 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    tester->setSourceCurrentCap(1500);
    // get() blocks until the sweep has ended and returns its run.
    const CliRun run = pending.get();
    ::unsetenv("WATTLINE_TESTER_DIR");
    EXPECT_EQ(run.status, 3) << run.output;
    const auto lines = stepLines(run.output);
    ASSERT_EQ(lines.size(), 7U) << run.output;
    const std::regex stepLine(R"((\d+),\d+\.\d{3},\d+\.\d{3},\d+\.\d{3},(PASS|FAIL),(\d+))");
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, stepLine)) << line;
        const int set = std::stoi(m[1]);
        EXPECT_EQ(m[2], set <= 1500 ? "PASS" : "FAIL") << line;
        // The measured current follows the cap. For example, a 2500 mA setpoint gives about
        // min(2500, 1500) = 1500 mA, within 20 mA.
        EXPECT_NEAR(std::stoi(m[3]), std::min(set, 1500), 20) << line;
    }
    const std::string rows = fileText(csv);
    // The file's last row is the 3000 mA step: a 4.xx V reading, FAIL, and CRLF at the very end.
    EXPECT_TRUE(std::regex_search(rows, std::regex(R"(\n4\.\d\d,3000,\d+\.\d\d,FAIL\r\n$)")))
        << rows;
    std::filesystem::remove(csv);
#if WATTLINE_CLI_REPORTS
    const std::string text = wattline::testing::pdfText(pdf);
    // Four of seven: the 0, 500, 1000 and 1500 mA steps pass.
    EXPECT_NE(text.find("Overall verdict: FAIL (4 of 7 rows pass)"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(current not reached: 1\d{3} mA of 3000 mA)")))
        << text;
    EXPECT_NE(text.find("Serial number: " + tester->options().serial), std::string::npos) << text;
    // The serial number line must hold the announced serial, never a /dev/ path.
    EXPECT_EQ(text.find("Serial number: /dev/"), std::string::npos) << text;
    std::filesystem::remove(pdf);
#endif
    // The announcement is withdrawn and its folder removed, so later tests that list testers do
    // not find this one.
    tester->withdraw();
    std::filesystem::remove_all(dir);
}

TEST_F(CliTest, InterruptedSweepReleasesTheLoad) {
    const CliRun run = runCli(
        port + "sweep --step 500 --time 1500 2>&1 & pid=$!; sleep 4; kill -INT $pid; wait $pid");
    // Unlike monitor, an interrupted sweep is a failure (status 1), and the load still ends at 0.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("wattline-cli: the sweep was interrupted"), std::string::npos)
        << run.output;
    EXPECT_LT(stepLines(run.output).size(), 7U);
    EXPECT_EQ(tester->port().setpointMa, 0);
}

TEST_F(CliTest, RealtimePrintsItsSummaryAndKeepsEveryRealReading) {
    const auto csv = tempCsv("realtime");
    const CliRun run = runCli(port + "realtime --seconds 1 --csv " + csv.string());
    EXPECT_EQ(run.status, 0) << run.output;
    const std::regex summary(
        R"((^|\n)(V\(Min\)|Minimum): 5\.00V   V\(Max\): 5\.00V   Ripple: 0\.0\dV   )"
        R"(I Total\(Min\): 0mA   I Total\(Max\): 0mA\n)");
    EXPECT_TRUE(std::regex_search(run.output, summary)) << run.output;
    EXPECT_TRUE(
        std::regex_search(run.output, std::regex(R"(\nReal readings: \d+\.\d per second\n)")))
        << run.output;
    std::istringstream rows(fileText(csv));
    std::string line;
    std::getline(rows, line);
    EXPECT_EQ(line, "time_ms,voltage_V,total_mA");
    // Each row has time in ms to one decimal, voltage within a few mV of 5 V, and current 0.
    const std::regex row(R"((\d+\.\d),(4\.99\d|5\.00\d),0)");
    int count = 0;
    double lastTime = -1.0;
    while (std::getline(rows, line)) {
        ++count;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, row)) << line;
        const double time = std::stod(m[1]);
        // Times must strictly increase. lastTime starts at −1 so that a first row at 0.0 passes.
        EXPECT_GT(time, lastTime) << line;
        lastTime = time;
    }
    // More than ten real readings must fall in the one second.
    EXPECT_GT(count, 10);
    std::filesystem::remove(csv);
}

TEST(CliUsageTest, BadUsageAndMissingTestersAreClearErrors) {
    // No arguments and an unknown command are usage errors (2). A path that is no tester, or no
    // file at all, fails the run (1).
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
    // The ranges checked here are: load 0-9999 mA, voltage 0-99999 mV, interval 0.05-86400 s, step
    // 5-500 mA, time 1-60000 ms and seconds 1-86400. The least --time depends on the step size.
    // "1,5" is refused because only a dot separates decimals.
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
        {"sweep --step 4", "--step 4 is out of range (5-500 mA)"},
        {"sweep --step 100 --time 120",
         "--time 120 is too short for 100 mA steps (at least 133 ms)"},
        {"sweep --time 60001", "--time 60001 is out of range (1-60000 ms)"},
        {"sweep 500", "unexpected argument '500'"},
        {"realtime", "--seconds is missing"},
        {"realtime --seconds 0", "--seconds 0 is out of range (1-86400 s)"},
        {"realtime --seconds 1 --events", "--events records into the --csv file: give one"},
        {"step", "--initial is missing"},
        {"step --initial 0", "--final is missing"},
        {"step --initial 0 --final 10000", "--final 10000 is out of range (0-9999 mA)"},
        {"step --initial x --final 10", "--initial 'x' is not a whole number (0-9999 mA)"},
        {"step --initial 0 --final 10 --report", "--report needs a value"},
        {"frobnicate", "unknown command 'frobnicate'"},
    };
    for (const Case& c : cases) {
        // Every case runs against /dev/null, where a connection attempt would fail with status 1,
        // so status 2 with this exact two-line output shows that the arguments were refused first.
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
    // The simulator is started with firmwareVersion 38, which is enough for a plain load but not
    // for --speed fast.
    options.firmwareVersion = 38;
    std::string error;
    auto tester = wattline::sim::SimulatedTester::start(options, error);
    ASSERT_TRUE(tester) << error;
    const std::string port = "--port " + tester->slavePath() + " ";
    CliRun run = runCli(port + "load 500 --speed fast");
    EXPECT_EQ(run.status, 1);
    // The refusal text is matched verbatim.
    EXPECT_NE(run.output.find("Please update the unit to at least firmware verison 3.9 to use "
                              "this feature."),
              std::string::npos)
        << run.output;
    // A setpoint still at 0 shows that the refusal came before any load command was sent.
    EXPECT_EQ(tester->port().setpointMa, 0) << "nothing was sent";
    // Without --speed, the same load is accepted and reaches the tester.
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
    // list only finds announced testers, so WATTLINE_TESTER_DIR is set for that one command and
    // unset right after; the later commands go by --port.
    ASSERT_TRUE(tester->announce(dir, error)) << error;
    ::setenv("WATTLINE_TESTER_DIR", dir.c_str(), 1);
    CliRun run = runCli("list --json");
    ::unsetenv("WATTLINE_TESTER_DIR");
    ASSERT_EQ(run.status, 0) << run.output;
    auto list = JsonParser::parse(run.output);
    ASSERT_TRUE(list) << run.output;
    // Exactly one tester is listed: the simulator's default serial KTPD0001, its pseudo-terminal,
    // and the kind "announced".
    ASSERT_EQ((*list)["testers"].array().size(), 1U);
    EXPECT_EQ((*list)["testers"][0]["serial"].string(), "KTPD0001");
    EXPECT_EQ((*list)["testers"][0]["device"].string(), tester->slavePath());
    EXPECT_EQ((*list)["testers"][0]["kind"].string(), "announced");
    // The tester is withdrawn before the commands that open it by path.
    tester->withdraw();
    std::filesystem::remove_all(dir);

    run = runCli(port + "identify --json");
    ASSERT_EQ(run.status, 0) << run.output;
    auto identity = JsonParser::parse(run.output);
    ASSERT_TRUE(identity) << run.output;
    EXPECT_EQ((*identity)["model"].string(), "KT450");
    // Versions come as JSON numbers, and limit_apple is expected as null rather than a number.
    EXPECT_EQ((*identity)["hardware_revision"].number(), 2.1);
    EXPECT_EQ((*identity)["firmware_version"].number(), 4.6);
    EXPECT_EQ((*identity)["settings"]["limit_pd"].number(), 5000);
    EXPECT_TRUE((*identity)["settings"]["limit_apple"].isNull());

    // An instant 1000 mA load comes first so that status reports it, within 20 mA.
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
    // Six profiles, where entry 4 is the adjustable PPS one with the same 3300-11000 mV range the
    // text output shows. capabilities[0] is the heading line.
    ASSERT_EQ(entries.size(), 6U);
    EXPECT_EQ(entries[4]["name"].string(), "PD-PPS");
    EXPECT_EQ(entries[4]["min_voltage_mv"].number(), 3300);
    EXPECT_EQ(entries[4]["max_voltage_mv"].number(), 11000);
    EXPECT_TRUE(entries[4]["adjustable"].boolean());
    EXPECT_EQ((*profiles)["capabilities"][0].string(), "Port detected capabilities:");
}

// One JSON object per reading and line; fractions of a second down to 0.05.
TEST_F(CliTest, MonitorJsonAtAFractionalInterval) {
    // Standard error is discarded so that every line left must parse as one JSON reading.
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
        // Readings within one second are told apart by the seconds since the first.
        EXPECT_NEAR((*reading)["elapsed_s"].number(), 0.1 * readings, 0.05) << line;
        ++readings;
    }
    // About 1.5 s of the 4 go to connecting and the first reading.
    EXPECT_GE(readings, 10) << run.output;
    // 0.01 s is below the 0.05 s minimum, so it is a usage error (status 2).
    EXPECT_EQ(runCli(port + "monitor --interval 0.01").status, 2);
}
