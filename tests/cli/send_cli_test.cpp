// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-cli send as a user runs it, against a simulated tester on a pty.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "sim/simulated_tester.h"
#include "support/child_process.h"
#include "support/cli_run.h"

using namespace std::chrono_literals;

namespace {

using wattline::testing::CliRun;
using wattline::testing::runCli;
using wattline::testing::runCliArgs;

// Collects, in output order, the lines starting with "1,", which the send tests treat as the
// marked trace line of the message that was sent.
std::vector<std::string> markedLines(const CliRun& run) {
    std::vector<std::string> out;
    std::copy_if(run.lines.begin(), run.lines.end(), std::back_inserter(out),
                 [](const std::string& line) { return line.starts_with("1,"); });
    return out;
}

// True when any output line begins with start, wherever it falls; used to find the source's answer
// among the trace lines.
bool hasLineStarting(const CliRun& run, const std::string& start) {
    return std::any_of(run.lines.begin(), run.lines.end(),
                       [&](const std::string& line) { return line.starts_with(start); });
}

using Bytes = std::vector<std::uint8_t>;

// Fixture that owns one simulated tester per test; start must run before send, because send reads
// the tester's pty path.
class SendCliTest : public ::testing::Test {
protected:
    // With detached set, the source is unplugged right after start, so the tester answers the CLI
    // but every message send reports a failure.
    void start(bool detached = false) {
        wattline::sim::SimulatedTesterOptions options;
        options.noiseMv = 0;
        std::string error;
        tester = wattline::sim::SimulatedTester::start(options, error);
        // An ASSERT in a helper only leaves start; the test body carries on, so a failed start
        // shows up as further failures.
        ASSERT_TRUE(tester) << error;
        if (detached) {
            tester->unplugSource();
        }
    }
    CliRun send(std::vector<std::string> arguments) const {
        // Prepends the global option and the subcommand, e.g. {"Hard Reset"} becomes --port <pty>
        // send "Hard Reset"; the vector form lets a name with a space travel as one element.
        arguments.insert(arguments.begin(), {"--port", tester->slavePath(), "send"});
        return runCliArgs(arguments);
    }

    std::unique_ptr<wattline::sim::SimulatedTester> tester;
};

}  // namespace

// Each kind of send is covered: a plain type, typed data objects, --raw, --extended and Hard
// Reset. Every case checks the bytes the tester receives, that there is exactly one marked line
// and that it comes first, and that the source's answer appears.
TEST_F(SendCliTest, EachKindGoesOutAndItsTraceLineIsMarked) {
    start();
    struct Case {
        std::vector<std::string> arguments;
        Bytes request;       // as the tester receives it
        std::string marked;  // the marked line's start
        std::string detail;  // further in the marked line
        std::string answer;  // a line of the source's answer
    };
    // Worked numbers: "2d12c" is read as 0x0002D12C and goes out as 2C D1 02 00, the same width as
    // the eight-digit object, and the trace's count is 2. The raw bytes 87 00 are traced under the
    // same name as the typed Get_Source_Cap.
    const std::vector<Case> cases{
        {{"Get_Source_Cap"},
         {0x15, 7, 0},
         "1,Get_Source_Cap,UFP,Sink,3.0,",
         ",0, ,0x87",
         "0,Source_Capabilities,"},
        // Each object typed most significant byte first goes out least significant first.
        {{"Sink_Capabilities", "0x0001912C", "2d12c"},
         {0x15, 4, 1, 0x2C, 0x91, 0x01, 0x00, 0x2C, 0xD1, 0x02, 0x00},
         "1,Sink_Capabilities,UFP,Sink,3.0,",
         ",2,0x0001912C 0x0002D12C,",
         "0,GoodCRC,DFP,Source,"},
        {{"--raw", "8700"},
         {0x16, 0x87, 0x00},
         "1,Get_Source_Cap,UFP,Sink,3.0,0,0, ,0x8700",
         "",
         "0,Source_Capabilities,"},
        {{"--extended", "Get_Manufacturer_Info", "0000"},
         {0x15, 6, 2, 0, 0},
         "1,Get_Manufacturer_Info,UFP,Sink,3.0,",
         "",
         "0,Manufacturer_Info,"},
        {{"Hard Reset"}, {0x15, 0, 3}, "1,Hard Reset, , , , , , , ", "", "0,PS_RDY,"},
    };
    for (const Case& c : cases) {
        // Labels failures with the first argument, e.g. "--raw", so the failing case can be told
        // apart.
        SCOPED_TRACE(c.arguments.front());
        const CliRun run = send(c.arguments);
        ASSERT_EQ(run.status, 0) << run.output;
        // Only the last request is compared: requests from earlier cases stay in messageRequests,
        // so the list grows case by case.
        EXPECT_EQ(tester->messageRequests().back(), c.request);
        ASSERT_EQ(markedLines(run).size(), 1U) << run.output;
        // The marked line must be the very first output line, before any line of the answer.
        EXPECT_TRUE(run.lines.front().starts_with(c.marked)) << run.output;
        // An empty detail always matches, since find("") returns 0; the raw, extended and Hard
        // Reset cases check only the marked prefix.
        EXPECT_NE(run.lines.front().find(c.detail), std::string::npos) << run.output;
        EXPECT_TRUE(hasLineStarting(run, c.answer)) << run.output;
        // Checked after every case, so each send on its own must switch tracing off again.
        EXPECT_FALSE(tester->tracing()) << "tracing is switched off again";
    }
}

TEST_F(SendCliTest, RefusedInputAndFailedSendsSayWhy) {
    start(true);  // no charger: every send fails
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string output;
    };
    // Status 1 is for data refused while the message is built; status 2 is for usage errors, which
    // add the help line. Output is compared whole, so every character of each message matters.
    const Case cases[] = {
        // Refused input: nothing is sent.
        {{"Request", "123456789"},
         1,
         "wattline-cli: Length of data object 1 exceeds the maximum allowed length.\n"},
        {{"Request"}, 1, "wattline-cli: The set message type requires at least one data object.\n"},
        {{"Request", "xyz", "1F"}, 1, "wattline-cli: Data object 1 is not a hexademical number.\n"},
        {{"--raw", "0x41"}, 1, "wattline-cli: Custom message must be at least 2 bytes long.\n"},
        {{"--raw", "41 00"}, 1, "wattline-cli: Custom message is not a hexademical number.\n"},
        {{"--extended", "Status", "0x12G4"},
         1,
         "wattline-cli: Extended data is not a hexademical number.\n"},
        // Bad usage.
        {{"Foo"},
         2,
         "wattline-cli: unknown message type 'Foo' (wattline-cli send --list shows "
         "them)\nsee wattline-cli --help\n"},
        {{"Status", "00"},
         2,
         "wattline-cli: 'Status' is an extended message: send --extended Status HEX\nsee "
         "wattline-cli --help\n"},
        {{"Accept", "00"},
         2,
         "wattline-cli: 'Accept' takes no data objects\nsee wattline-cli --help\n"},
        {{"--raw", "4100", "--extended", "Status"},
         2,
         "wattline-cli: --raw and --extended exclude each other\nsee wattline-cli --help\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const CliRun run = send(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.output, c.output);
    }
    // No refused or misused case reached the tester: the request list stays empty after all ten.
    EXPECT_TRUE(tester->messageRequests().empty());

    // A send the tester reports as failed: the outcome's message, exit 2.
    const CliRun failed = send({"Get_Source_Cap"});
    // The tester's failure reason is printed alone, without the help line that usage errors carry,
    // though both exit with 2.
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.output, "wattline-cli: No device under test connected\n");
    // Unlike the refused cases, this send reached the tester, so exactly one request is recorded.
    EXPECT_EQ(tester->messageRequests().size(), 1U);
    EXPECT_FALSE(tester->tracing());
}

// A plain TEST without the fixture: --list is given no --port and needs no tester.
TEST(SendCliList, ListsTheMessageTypesWithoutATester) {
    const CliRun run = runCliArgs({"send", "--list"});
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 42U) << "Custom is --raw";
    EXPECT_EQ(run.lines.front(), "Accept");
    // "Hard Reset", with its space, is listed as one name; it lies between the first entry,
    // Accept, and the last, Wait.
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "Hard Reset"), run.lines.end());
    EXPECT_EQ(run.lines.back(), "Wait");
}
