// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-cli under faults, as scripts meet them: signals, closed pipes, full disks and testers
// that stop answering. Whatever happens, the exit status is true, no good file is replaced by a
// worse one, no temporary file stays and the tester's load ends at 0.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulated_tester.h"
#include "support/child_process.h"
#include "support/cli_run.h"
#include "support/file_text.h"
#include "support/json.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wattline::testing::Child;
using wattline::testing::CliRun;
using wattline::testing::fileText;
using wattline::testing::runCli;

class CliFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        wattline::sim::SimulatedTesterOptions options;
        options.noiseMv = 0;
        std::string error;
        tester = wattline::sim::SimulatedTester::start(options, error);
        ASSERT_TRUE(tester) << error;
        dir = fs::temp_directory_path() /
              ("wattline-cli-fault-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // wattline-cli on the simulated tester with these arguments, standard error with the output.
    Child start(const std::vector<std::string>& arguments) const {
        std::vector<std::string> all{WATTLINE_CLI, "--port", tester->slavePath()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return Child(all, false, true);
    }

    // The files of the test's folder: a temporary file left behind shows here.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs a bash script (the shell's pipes and redirections as a user writes them).
    static int bash(const std::string& script) {
        const std::string command = "bash -c '" + script + "'";
        const int raw = std::system(command.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    std::unique_ptr<wattline::sim::SimulatedTester> tester;
    fs::path dir;
};

// A sweep whose output pipe closes, or that is ended by a signal, stops at once, says why, puts
// the load back to 0 and leaves no temporary file.
TEST_F(CliFaultTest, SweepEndedByAClosedPipeOrASignalReleasesTheLoad) {
    const std::string cli = std::string(WATTLINE_CLI) + " --port " + tester->slavePath();
    const std::string csv = (dir / "s.csv").string();
    const std::string err = (dir / "err").string();
    const std::string status = (dir / "status").string();

    // Into head: it leaves after three lines and the sweep meets a closed pipe.
    EXPECT_EQ(bash("(" + cli + " sweep --step 250 --time 400 --csv " + csv + " 2>" + err +
                   "; echo $? >" + status + ") | head -3 >/dev/null"),
              0);
    EXPECT_EQ(fileText(status), "1\n") << fileText(err);
    EXPECT_NE(fileText(err).find("wattline-cli: cannot write to standard output"),
              std::string::npos)
        << fileText(err);
    EXPECT_EQ(tester->port().setpointMa, 0);
    fs::remove(err);
    fs::remove(status);
    fs::remove(csv);
    EXPECT_TRUE(files().empty());

    for (const int signal : {SIGHUP, SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Child sweep = start({"sweep", "--step", "250", "--time", "400", "--csv", csv});
        ASSERT_FALSE(sweep.readLine(10s).empty());
        ASSERT_FALSE(sweep.readLine(10s).empty());
        ASSERT_GT(tester->port().setpointMa, 0);
        sweep.signal(signal);
        EXPECT_EQ(sweep.waitExit(10s), 1);
        EXPECT_EQ(tester->port().setpointMa, 0);
        fs::remove(csv);
        EXPECT_TRUE(files().empty()) << "a temporary file was left behind";
    }
}

// A tester that stops answering mid-sweep is named as such, and the load is put back to 0 as soon
// as it answers again.
TEST_F(CliFaultTest, SilentTesterDuringASweepIsReportedAndTheLoadReleasedWhenItAnswers) {
    Child sweep = start({"sweep", "--step", "500", "--time", "700"});
    ASSERT_FALSE(sweep.readLine(10s).empty());
    ASSERT_FALSE(sweep.readLine(10s).empty());
    ASSERT_GT(tester->port().setpointMa, 0);
    tester->setSilent(true);
    std::this_thread::sleep_for(3s);
    tester->setSilent(false);
    const std::string output = sweep.readToEnd(15s);
    EXPECT_EQ(sweep.waitExit(5s), 1) << output;
    EXPECT_NE(output.find("wattline-cli: the tester does not answer"), std::string::npos) << output;
    EXPECT_EQ(output.find("detached"), std::string::npos) << output;
    EXPECT_EQ(tester->port().setpointMa, 0);
}

// A tester that never answers again: the command says that the load may still be on.
TEST_F(CliFaultTest, TesterThatNeverAnswersAgainLeavesAWarningAboutTheLoad) {
    Child sweep = start({"sweep", "--step", "500", "--time", "700"});
    ASSERT_FALSE(sweep.readLine(10s).empty());
    tester->setSilent(true);
    const std::string output = sweep.readToEnd(30s);
    EXPECT_EQ(sweep.waitExit(5s), 1) << output;
    EXPECT_NE(output.find("wattline-cli: the tester did not confirm that the load is off"),
              std::string::npos)
        << output;
}

TEST_F(CliFaultTest, MonitorStopsOnASilentTesterUnlessToldToKeepGoing) {
    Child plain = start({"monitor", "--interval", "0.5"});
    ASSERT_FALSE(plain.readLine(10s).empty());
    tester->setSilent(true);
    std::string output = plain.readToEnd(15s);
    EXPECT_EQ(plain.waitExit(5s), 1) << output;
    EXPECT_NE(output.find("wattline-cli: the tester does not answer"), std::string::npos) << output;
    EXPECT_EQ(output.find("no source attached"), std::string::npos) << output;

    tester->setSilent(false);
    Child going = start({"monitor", "--interval", "0.5", "--json", "--keep-going"});
    ASSERT_FALSE(going.readLine(10s).empty());
    tester->setSilent(true);
    std::this_thread::sleep_for(4s);
    tester->setSilent(false);
    std::this_thread::sleep_for(3s);
    going.signal(SIGINT);
    output = going.readToEnd(5s);
    EXPECT_EQ(going.waitExit(5s), 0) << output;
    const auto silent = output.find("wattline-cli: the tester does not answer");
    const auto back = output.find("wattline-cli: the tester answers again");
    EXPECT_NE(silent, std::string::npos) << output;
    EXPECT_NE(back, std::string::npos) << output;
    EXPECT_LT(silent, back);
    EXPECT_NE(output.find("\"answering\":false"), std::string::npos) << output;
}

// The CSV targets of monitor and trace: an existing file (or the file a link names) is untouched
// by a run that got no tester, and unwritable targets are refused before anything starts.
TEST_F(CliFaultTest, ExistingFilesSurviveARunWithoutTesterAndBadTargetsAreRefused) {
    const fs::path good = dir / "good.csv";
    std::ofstream(good) << "good data\n";
    fs::create_symlink(good, dir / "link.csv");
    for (const char* command : {"monitor", "trace"}) {
        for (const char* target : {"good.csv", "link.csv"}) {
            SCOPED_TRACE(std::string(command) + " " + target);
            const CliRun run = runCli(std::string("--port /dev/nonexistent-tty ") + command +
                                      " --csv " + (dir / target).string());
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_EQ(fileText(good), "good data\n");
        }
        for (const fs::path& target : {dir, dir / "missing" / "x.csv"}) {
            const CliRun run = runCli(std::string("--port ") + tester->slavePath() + " " + command +
                                      " --csv " + target.string());
            EXPECT_EQ(run.status, 2) << run.output;
        }
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"good.csv", "link.csv"}));
}

TEST_F(CliFaultTest, TraceOnATesterThatStopsAnsweringFails) {
    Child trace = start({"trace", "--seconds", "30"});
    std::this_thread::sleep_for(1s);
    tester->setSilent(true);
    const std::string output = trace.readToEnd(20s);
    EXPECT_EQ(trace.waitExit(5s), 1) << output;
    EXPECT_NE(output.find("wattline-cli: the tester does not answer"), std::string::npos) << output;
}

TEST_F(CliFaultTest, OutputThatCannotBeWrittenIsAFailure) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    const std::string err = (dir / "err").string();
    const std::string cli = std::string(WATTLINE_CLI) + " --port " + tester->slavePath();
    EXPECT_EQ(bash(cli + " status >/dev/full 2>" + err), 1);
    EXPECT_NE(fileText(err).find("wattline-cli: cannot write to standard output: No space left"),
              std::string::npos)
        << fileText(err);

    // Standard output that is a device takes a CSV directly.
    const CliRun csv =
        runCli("--port " + tester->slavePath() + " realtime --seconds 1 --csv /dev/stdout");
    EXPECT_EQ(csv.status, 0) << csv.output;
    EXPECT_NE(csv.output.find("time_ms,voltage_V,total_mA"), std::string::npos) << csv.output;
}

}  // namespace
