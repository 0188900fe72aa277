// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-cli calibration against a simulated tester on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "config/calibration.h"
#include "sim/simulated_tester.h"
#include "support/cli_run.h"

using namespace wattline;

namespace {

using wattline::testing::CliRun;
using wattline::testing::runCli;
using wattline::testing::runCliArgs;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// start launches a simulated tester. port holds "--port <path> " with a trailing space, so CLI
// arguments can be appended directly.
class CalibrationCliTest : public ::testing::Test {
protected:
    void start(std::uint8_t model = 20) {
        sim::SimulatedTesterOptions options;
        // Zero noise keeps the tester's readings fixed from run to run.
        options.noiseMv = 0;
        options.modelCode = model;
        std::string error;
        tester = sim::SimulatedTester::start(options, error);
        ASSERT_TRUE(tester) << error;
        port = "--port " + tester->slavePath() + " ";
    }

    // Whether a request with this code reached the tester.
    bool received(std::uint8_t code) const {
        // The first byte of each recorded calibration request is its code.
        for (const auto& request : tester->calibrationRequests()) {
            if (request[0] == code) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<sim::SimulatedTester> tester;
    std::string port;
};

// This is what show prints for a channel with nothing stored: every field is N/A.
const char* const kNothingStored =
    "date: N/A\ngain: N/A\noffset: N/A\nR1: N/A\nT1: N/A\nR2: N/A\nT2: N/A\n";

}  // namespace

// Write stores the channel's values by its column meaning; show prints them back.
TEST_F(CalibrationCliTest, WriteThenShow) {
    start();
    CliRun run = runCli(port + "calibration", false);
    ASSERT_EQ(run.status, 0) << run.output;
    // With no channel named, both blocks print, VBUS first and then Current, separated by a blank
    // line.
    EXPECT_EQ(run.output, std::string("channel: VBUS\n") + kNothingStored + "\nchannel: Current\n" +
                              kNothingStored);

    // gain = (R2−R1)/(T2−T1) and offset = R1 − gain·T1. For current, R takes the measured values
    // and T the applied ones: 2480/2500 = 0.992, and 510 − 0.992·500 = 14.
    run = runCli(
        port + "calibration write --channel current --applied 500,3000 --measured 510,2990", false);
    ASSERT_EQ(run.status, 0) << run.output;
    // The expected date is the local year and month at run time, formatted by the same function
    // the output uses.
    const YearMonth today = localYearMonth();
    const std::string date = formatCalibrationDate(today.year, today.month);
    const std::string currentBlock = "channel: Current\ndate: " + date +
                                     "\ngain: 0.992000\noffset: 14.000000\n"
                                     "R1: 510\nT1: 500\nR2: 2990\nT2: 3000\n";
    EXPECT_EQ(run.output, currentBlock);
    // Record 1 belongs to Current and record 0 to VBUS, which is still uncalibrated after this
    // write.
    const CalibrationRecord stored = tester->calibration(1);
    EXPECT_TRUE(stored.calibrated);
    EXPECT_EQ(
        (std::vector<int>{stored.year, stored.month, stored.r1, stored.t1, stored.r2, stored.t2}),
        (std::vector<int>{today.year, today.month, 510, 500, 2990, 3000}));
    EXPECT_FALSE(tester->calibration(0).calibrated);

    // For VBUS, R takes the applied values: 16000/16060 = 0.996264, and 4000 − 0.996264·3990 =
    // 24.906738.
    run =
        runCli(port + "calibration write --channel vbus --applied 4000,20000 --measured 3990,20050",
               false);
    ASSERT_EQ(run.status, 0) << run.output;
    run = runCli(port + "calibration --channel vbus", false);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "channel: VBUS\ndate: " + date +
                              "\ngain: 0.996264\noffset: 24.906738\n"
                              "R1: 4000\nT1: 3990\nR2: 20000\nT2: 20050\n");
    // The VBUS write left the Current block unchanged.
    run = runCli(port + "calibration --channel current", false);
    EXPECT_EQ(run.output, currentBlock);
}

// A write the dialog would refuse prints the dialog's message, exits 1 and writes nothing.
TEST_F(CalibrationCliTest, RefusedWritesSendNothing) {
    start();
    struct Case {
        const char* arguments;
        const char* message;
    };
    // The point bounds apply to the applied values: VBUS point 1 must be at least 3800, the two
    // points at least 10000 apart (4000 to 13999 is 9999), and current point 2 at most 3150. The
    // last two rows follow the gain formula: 16000/(5000−5002) = −8000, and 4000 − 1·1500 = 2500.
    const Case cases[] = {
        {"--channel vbus --applied 3799,20000 --measured 3990,20050",
         "wattline-cli: Invalid calibration point. Point 1 should be equal or greater than "
         "3800.\n"},
        {"--channel vbus --applied 4000,13999 --measured 3990,14000",
         "wattline-cli: Invalid calibration point. point 1 and point 2 should be at least 10000 "
         "apart.\n"},
        {"--channel current --applied 500,3151 --measured 510,2990",
         "wattline-cli: Invalid calibration point. Point 2 should be equal or less than 3150.\n"},
        {"--channel vbus --applied 4000,abc --measured 3990,20050",
         "wattline-cli: \"To be applied value\" for point 2 is incorrect\n"},
        {"--channel vbus --applied 4000,20000 --measured ,20050",
         "wattline-cli: Please carry out the measurement for point 1\n"},
        // More digits than a field holds are no number, not the first nine of them (4000).
        {"--channel vbus --applied 0000040000,20000 --measured 3990,20050",
         "wattline-cli: \"To be applied value\" for point 1 is incorrect\n"},
        // Values no working tester needs: a reading 75 % off, and a 2.5 V offset.
        {"--channel vbus --applied 4000,20000 --measured 5002,5000",
         "wattline-cli: Invalid calibration. The gain would be -8000.000000; it must lie between "
         "0.8 and 1.25. Check the applied and measured values; nothing was written.\n"},
        {"--channel vbus --applied 4000,20000 --measured 1500,17500",
         "wattline-cli: Invalid calibration. The offset would be 2500.000000 mV; it may move a "
         "reading by at most 2100 mV. Check the applied and measured values; nothing was "
         "written.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = runCli(port + "calibration write " + c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, c.message);
    }
    // Besides both records staying uncalibrated, no request with code 0xE3 reached the tester at
    // all.
    EXPECT_FALSE(received(0xE3));
    EXPECT_FALSE(tester->calibration(0).calibrated);
    EXPECT_FALSE(tester->calibration(1).calibrated);
}

TEST_F(CalibrationCliTest, ResetNeedsYes) {
    start();
    ASSERT_EQ(runCli(port + "calibration write --channel vbus --applied 4000,20000 "
                            "--measured 3990,20050")
                  .status,
              0);
    // Snapshot of the request count, so the check below proves the unconfirmed reset sent nothing
    // over the port.
    const std::uint32_t requestsBefore = tester->requestsReceived();
    CliRun run = runCli(port + "calibration reset --channel vbus");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.output, "confirm with --yes; nothing was reset")) << run.output;
    EXPECT_EQ(tester->requestsReceived(), requestsBefore) << "refused before connecting";
    EXPECT_TRUE(tester->calibration(0).calibrated);

    run = runCli(port + "calibration reset --channel vbus --yes", false);
    ASSERT_EQ(run.status, 0) << run.output;
    // A confirmed reset prints only the VBUS block, now back to N/A.
    EXPECT_EQ(run.output, std::string("channel: VBUS\n") + kNothingStored);
    EXPECT_TRUE(received(0xE5));
    EXPECT_FALSE(tester->calibration(0).calibrated);
}

// Bad usage is refused before a tester is opened (exit 2); a KT410 has no calibration (exit 1).
TEST_F(CalibrationCliTest, UsageAndModelRefusals) {
    // The tester starts with model code 10, which draws the KT450-only refusal below.
    start(10);
    const char* const usage[] = {
        "calibration --channel bogus",
        "calibration write --applied 4000,20000 --measured 3990,20050",
        "calibration write --channel vbus --applied 4000 --measured 3990,20050",
        "calibration write --channel vbus --applied 4000,20000,1 --measured 3990,20050",
        "calibration write --channel vbus --applied 4000,20000",
        "calibration reset --yes",
        "calibration measure",
        "calibration measure --applied 2000",
        "calibration measure --applied 5000 --channel vbus",
        "calibration show",
        "calibration --yes",
    };
    for (const char* arguments : usage) {
        SCOPED_TRACE(arguments);
        const CliRun run = runCli(port + arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(contains(run.output, "see wattline-cli --help")) << run.output;
    }
    // No request at all across every usage error, so the port was never used.
    EXPECT_EQ(tester->requestsReceived(), 0U);

    // These commands parse, so they get as far as the model check and exit 1. Only calibration
    // requests are checked as absent, so other traffic is allowed.
    for (const char* arguments :
         {"calibration", "calibration reset --channel vbus --yes",
          "calibration write --channel vbus --applied 4000,20000 --measured 3990,20050"}) {
        SCOPED_TRACE(arguments);
        const CliRun run = runCli(port + arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "wattline-cli: Calibration only works on KT450 testers.\n");
    }
    EXPECT_TRUE(tester->calibrationRequests().empty());
}

// Takes the 3 s reading of the published VBUS: 5 V on the port is far from 20000 mV applied.
TEST_F(CalibrationCliTest, MeasureReadsVbusAndWarnsWhenFarOff) {
    start();
    const CliRun run = runCli(port + "calibration measure --applied 20000");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "applied: 20000\nmeasured: ")) << run.output;
    // Reads the number after "measured: ", which is ten characters long.
    const int measured = std::stoi(run.output.substr(run.output.find("measured: ") + 10));
    // The reading must be within 100 mV of the voltage the simulated port publishes. That is far
    // from 20000, so the warning must follow.
    EXPECT_NEAR(measured, tester->port().requestedMv, 100);
    EXPECT_TRUE(
        contains(run.output, "warning: The measured value is not close to the applied value.\n"));
}
