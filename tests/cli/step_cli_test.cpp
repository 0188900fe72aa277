// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-cli step and the --report of sweep and step as a user runs them, against a simulated
// tester on a real pseudo-terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulated_tester.h"
#include "support/cli_run.h"
#include "support/pdf_text.h"

using namespace std::chrono_literals;
using wattline::testing::commandOutput;

namespace {

using wattline::testing::CliRun;
using wattline::testing::runCli;
using wattline::testing::runCliArgs;

// The sample lines time_us,voltage_V,PASS|FAIL, with their times checked to run 0, 100, ...
struct Sample {
    int timeUs = 0;
    double volts = 0.0;
    bool pass = false;
};
std::vector<Sample> samples(const CliRun& run) {
    static const std::regex line(R"((\d+),(\d+\.\d{3}),(PASS|FAIL))");
    std::vector<Sample> found;
    for (const std::string& text : run.lines) {
        std::smatch m;
        if (std::regex_match(text, m, line)) {
            found.push_back({std::stoi(m[1]), std::stod(m[2]), m[3] == "PASS"});
            EXPECT_EQ(found.back().timeUs, static_cast<int>(found.size() - 1) * 100) << text;
        }
    }
    return found;
}

// " --report FILE" where this build writes reports (without Qt it refuses them, checked below).
std::string reportOption(const std::filesystem::path& file) {
    return WATTLINE_CLI_REPORTS ? " --report " + file.string() : std::string();
}

class StepCliTest : public ::testing::Test {
protected:
    void start(const std::string& source = "pd65w", std::uint8_t model = 20,
               std::uint8_t firmware = 46) {
        wattline::sim::SimulatedTesterOptions options;
        options.noiseMv = 0;
        options.source = source;
        options.modelCode = model;
        options.firmwareVersion = firmware;
        std::string error;
        tester = wattline::sim::SimulatedTester::start(options, error);
        ASSERT_TRUE(tester) << error;
        port = "--port " + tester->slavePath() + " ";
        folder = std::filesystem::temp_directory_path() /
                 ("wattline-step-cli-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
    }

    std::unique_ptr<wattline::sim::SimulatedTester> tester;
    std::string port;
    std::filesystem::path folder;
};

}  // namespace

// A stiff source: the summary line, 75 samples that all pass, the Part's CSV and a report
// whose verdict table a PDF reader finds.
TEST_F(StepCliTest, StiffSourcePassesAndWritesCsvAndReport) {
    start();
    const auto csv = folder / "step.csv";
    const auto pdf = folder / "step.pdf";
    const CliRun run =
        runCli(port + "step --initial 0 --final 1000 --csv " + csv.string() + reportOption(pdf));
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines[0], "V(Min): 4.65V at 1000 microseconds   V(Max): 5.00V at 0 microseconds");
    const auto found = samples(run);
    ASSERT_EQ(found.size(), 75U) << run.output;
    EXPECT_NEAR(found[0].volts, 5.0, 0.0005);
    EXPECT_NEAR(found[74].volts, 4.87, 0.0005);
    EXPECT_EQ(run.lines.size(), 76U) << run.output;  // nothing else on either stream
    EXPECT_EQ(tester->port().setpointMa, 0);         // the load was let go

    const std::string text = commandOutput("cat '" + csv.string() + "'");
    EXPECT_TRUE(
        text.starts_with("Voltage (V), Time (microseconds), Compliance (PASS/FAIL)\r\n"
                         "5.00,0,PASS\r\n"));
    EXPECT_TRUE(text.ends_with("4.87,7400,PASS\r\n"));

#if WATTLINE_CLI_REPORTS
    EXPECT_GE(wattline::testing::pdfPages(pdf), 2);
    const std::string report = wattline::testing::pdfText(pdf);
    EXPECT_NE(report.find("Overall verdict: PASS (75 of 75 rows pass)"), std::string::npos)
        << report;
    EXPECT_NE(report.find("4.870 7400 PASS"), std::string::npos) << report;
    EXPECT_NE(report.find("Initial Current (mA): 0"), std::string::npos) << report;
#endif
}

// A weak source dips out of the widened band right after the step: exit status 3, the failing
// samples marked, and the report's verdict FAIL.
TEST_F(StepCliTest, WeakSourceFailsWithExitStatus3) {
    start("weak-charger");
    const auto pdf = folder / "weak.pdf";
    const CliRun run = runCli(port + "step --initial 0 --final 1000" + reportOption(pdf));
    EXPECT_EQ(run.status, 3) << run.output;
    const auto found = samples(run);
    ASSERT_EQ(found.size(), 75U) << run.output;
    EXPECT_FALSE(found[10].pass);
    EXPECT_TRUE(found[0].pass);
    for (std::size_t k = 50; k < found.size(); ++k) {
        EXPECT_TRUE(found[k].pass) << k;
    }
#if WATTLINE_CLI_REPORTS
    const std::string report = wattline::testing::pdfText(pdf);
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(Overall verdict: FAIL \(\d+ of 75)")))
        << report;
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(3\.\d{3} 1000 FAIL)"))) << report;
#endif
}

// Too old firmware: the window's firmware gate message and exit status 1, nothing captured;
// currents above the source's limit are refused with the window's message.
TEST_F(StepCliTest, RefusedByFirmwareOrCurrentLimit) {
    struct Case {
        std::uint8_t model;
        std::uint8_t firmware;
        const char* version;
    };
    for (const Case& c : {Case{20, 38, "3.9"}, Case{10, 29, "3.0"}}) {
        SCOPED_TRACE(c.version);
        start("pd65w", c.model, c.firmware);
        const CliRun run = runCli(port + "step --initial 0 --final 1000");
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(std::string("Please update the unit to at least firmware "
                                              "verison ") +
                                  c.version + " to use this feature."),
                  std::string::npos)
            << run.output;
        EXPECT_TRUE(samples(run).empty());
        EXPECT_NE(tester->lastRequestCode(), 0x13);
    }
    start();
    const CliRun run = runCli(port + "step --initial 0 --final 3001");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "wattline-cli: Maximum value for Final Current is 3000mA\n");
}

// The source unplugged while the tester captures: what was captured is printed, exit 1.
// The samples of a capture the source left are no measurements: printed only with --partial.
TEST_F(StepCliTest, SourceDetachedDuringTheCaptureIsAnError) {
    start();
    tester->setStepCaptureTime(3000ms);
    for (const bool partial : {false, true}) {
        SCOPED_TRACE(partial);
        tester->plugSource();
        const std::string arguments =
            std::string("step --initial 0 --final 500") + (partial ? " --partial" : "");
        auto pending = std::async(std::launch::async, [&] { return runCli(port + arguments); });
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!tester->stepCaptureRunning() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(tester->stepCaptureRunning());
        tester->unplugSource();
        const CliRun run = pending.get();
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("wattline-cli: the source was detached during the step response"),
                  std::string::npos)
            << run.output;
        const auto found = samples(run);
        if (partial) {
            ASSERT_EQ(found.size(), 75U);
            EXPECT_EQ(found[74].volts, 0.0);
        } else {
            EXPECT_TRUE(found.empty()) << run.output;
        }
    }
}

TEST_F(StepCliTest, SweepReportCarriesEveryStepWithItsLimits) {
#if WATTLINE_CLI_REPORTS
    start();
    const auto pdf = folder / "sweep.pdf";
    const CliRun run = runCli(port + "sweep --step 500 --time 667 --report " + pdf.string());
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string report = wattline::testing::pdfText(pdf);
    EXPECT_NE(report.find("Overall verdict: PASS (7 of 7 rows pass)"), std::string::npos) << report;
    EXPECT_NE(report.find("Current Intervals (mA) each step: 500"), std::string::npos);
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(5\.00\d 0 0 0\.00 4\.750 5\.500 PASS)")))
        << report;
    EXPECT_TRUE(
        std::regex_search(report, std::regex(R"(4\.61\d 3000 29\d\d 13\.8\d 4\.000 5\.500 PASS)")))
        << report;
#else
    GTEST_SKIP() << "built without PDF reports";
#endif
}

// A report that cannot be written is refused before any tester is opened (/dev/null is none).
TEST(StepCliUsageTest, ReportTargetIsCheckedBeforeConnecting) {
    const CliRun run = runCli(
        "--port /dev/null step --initial 0 --final 10 --report "
        "/nonexistent/folder/report.pdf");
    EXPECT_EQ(run.status, 1);
#if WATTLINE_CLI_REPORTS
    EXPECT_EQ(run.output,
              "wattline-cli: cannot save /nonexistent/folder/report.pdf: No such file or "
              "directory\n");
#else
    EXPECT_EQ(run.output, "wattline-cli: this wattline-cli was built without PDF reports\n");
#endif
}
