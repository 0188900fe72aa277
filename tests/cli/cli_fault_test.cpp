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
#include <tuple>
#include <vector>

#include "cli_fixture.h"
#include "support/child_process.h"
#include "support/cli_run.h"
#include "support/file_text.h"
#include "support/json.h"
#include "support/pdf_text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wattline::testing::Child;
using wattline::testing::CliRun;
using wattline::testing::fileText;
using wattline::testing::runCli;

class CliFaultTest : public wattline::testing::SimulatedTesterCliTest {
protected:
    void SetUp() override {
        SimulatedTesterCliTest::SetUp();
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

// A sweep whose tester is killed half-way replaces no good file with its partial results, unless
// --partial asks for them: then the report's verdict says INCOMPLETE.
TEST_F(CliFaultTest, UnfinishedSweepReplacesNoGoodFileUnlessPartialIsAsked) {
    const fs::path csv = dir / "s.csv";
    const fs::path pdf = dir / "s.pdf";
    std::vector<std::string> outputs{"--csv", csv.string()};
    if (WATTLINE_CLI_REPORTS) {
        outputs.insert(outputs.end(), {"--report", pdf.string()});
    }
    for (const bool partial : {false, true}) {
        SCOPED_TRACE(partial);
        std::ofstream(csv) << "good\n";
        std::ofstream(pdf) << "good\n";
        std::vector<std::string> arguments{"sweep", "--step", "250", "--time", "400"};
        arguments.insert(arguments.end(), outputs.begin(), outputs.end());
        if (partial) {
            arguments.emplace_back("--partial");
        }
        Child sweep = start(arguments);
        ASSERT_FALSE(sweep.readLine(10s).empty());
        ASSERT_FALSE(sweep.readLine(10s).empty());
        tester.reset();  // the simulator is gone, as if killed
        const std::string output = sweep.readToEnd(15s);
        EXPECT_EQ(sweep.waitExit(5s), 1) << output;
        EXPECT_NE(output.find("lost the connection to the tester"), std::string::npos) << output;
        if (!partial) {
            EXPECT_NE(output.find("the sweep did not run to its end: no file written"),
                      std::string::npos)
                << output;
            EXPECT_EQ(fileText(csv), "good\n");
            EXPECT_EQ(fileText(pdf), "good\n");
        } else {
            EXPECT_EQ(fileText(csv).rfind("Voltage (V), Current (mA)", 0), 0U) << fileText(csv);
            if (WATTLINE_CLI_REPORTS) {
                EXPECT_NE(wattline::testing::pdfText(pdf).find("Overall verdict: INCOMPLETE"),
                          std::string::npos);
            }
        }
        EXPECT_EQ(files(), (std::vector<std::string>{"s.csv", "s.pdf"}));
        SimulatedTesterCliTest::SetUp();  // a new tester for the next round
    }

    // Targets that cannot be written are refused at once, before any test.
    for (const fs::path& target : {dir, dir / "missing" / "x.csv"}) {
        const CliRun run = runCli(port + "sweep --csv " + target.string());
        EXPECT_EQ(run.status, 2) << run.output;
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
            const CliRun run = runCli(port + command + " --csv " + target.string());
            EXPECT_EQ(run.status, 2) << run.output;
        }
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"good.csv", "link.csv"}));
}

// settings set succeeds only for what the tester confirmed and holds.
TEST_F(CliFaultTest, SettingsSetFailsWhenTheTesterStopsAnsweringDuringTheWrite) {
    tester->clearSettingRequests();
    Child set = start({"settings", "set", "loopback=1"});
    const auto writeSeen = [&] {
        for (const auto& request : tester->settingRequests()) {
            if (!request.empty() && request[0] == 0xE0) {
                return true;
            }
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!writeSeen() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(writeSeen());
    tester->setSilent(true);
    const std::string output = set.readToEnd(40s);
    EXPECT_EQ(set.waitExit(5s), 1) << output;
    EXPECT_NE(output.find("wattline-cli: the tester did not"), std::string::npos) << output;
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
    const CliRun csv = runCli(port + "realtime --seconds 1 --csv /dev/stdout");
    EXPECT_EQ(csv.status, 0) << csv.output;
    EXPECT_NE(csv.output.find("time_ms,voltage_V,total_mA"), std::string::npos) << csv.output;
}

}  // namespace

namespace {

// The faults a tester may have mid-command: the kinds that persist until they end, and the
// kinds that end the tester.
enum class Fault { Silent, WrongCode, LateReplies, HangUp, Killed };

struct CommandCase {
    const char* name;
    std::vector<std::string> arguments;  //!< {csv} stands for the output file, if any
    bool keepsFileOnFailure;             //!< an existing output file survives a failed run whole
    bool setsLoad;                       //!< the load must end at 0
    // Its replies may take 3 s (tracing, with no monitoring loop polling beside it): replies
    // 700 ms late are no fault for it.
    bool waitsLong;
    // Waits for one reply through a fault that ends: the fault is kept until the command ends.
    bool outlastsShortFaults;
    const char* alsoNamed;  //!< what else may name the fault, besides the tester's state
};

// clang-format off
const CommandCase kCommands[] = {
    {"monitor", {"monitor", "--interval", "0.5", "--csv", "{csv}"},
     false, false, false, false, nullptr},
    {"sweep", {"sweep", "--step", "250", "--time", "400", "--csv", "{csv}"},
     true, true, false, false, nullptr},
    // A capture may be whole before the fault: its file is then written, the exit status still 1
    // for a load that was not confirmed off.
    {"step", {"step", "--initial", "0", "--final", "1000", "--csv", "{csv}"},
     false, true, false, true, "wattline-cli: the tester did not deliver the whole capture"},
    {"realtime", {"realtime", "--seconds", "20", "--csv", "{csv}"},
     true, false, false, false, nullptr},
    {"trace", {"trace", "--seconds", "30", "--csv", "{csv}"},
     false, false, true, false, nullptr},
    {"calibration", {"calibration", "measure", "--applied", "5000"},
     true, false, false, false,
     "wattline-cli: The tester's VBUS readings stopped; nothing was measured."},
};
// clang-format on

const char* faultName(Fault fault) {
    switch (fault) {
        case Fault::Silent:
            return "Silent";
        case Fault::WrongCode:
            return "WrongCode";
        case Fault::LateReplies:
            return "LateReplies";
        case Fault::HangUp:
            return "HangUp";
        case Fault::Killed:
            break;
    }
    return "Killed";
}

using Cell = std::tuple<int, Fault>;

std::string cellName(const ::testing::TestParamInfo<Cell>& cell) {
    return std::string(kCommands[std::get<0>(cell.param)].name) + "_" +
           faultName(std::get<1>(cell.param));
}

class CliFaultTableTest : public CliFaultTest, public ::testing::WithParamInterface<Cell> {
protected:
    const CommandCase& command() const { return kCommands[std::get<0>(GetParam())]; }
    Fault fault() const { return std::get<1>(GetParam()); }

    void inject(bool on) {
        switch (fault()) {
            case Fault::Silent:
                tester->setSilent(on);
                break;
            case Fault::WrongCode:
                tester->setWrongReplyCode(on);
                break;
            case Fault::LateReplies:
                tester->setReplyDelay(on ? 700ms : 0ms);
                break;
            case Fault::HangUp:
                if (on) {
                    tester->hangUp();
                }
                break;
            case Fault::Killed:
                if (on) {
                    tester.reset();
                }
                break;
        }
    }
};

}  // namespace

// Each command meets each fault mid-run: it fails (exit 1) naming what happened, never prints a
// success, replaces no good file with a broken-off result, leaves no temporary file, and a load
// it set is 0 once the tester answers again.
TEST_P(CliFaultTableTest, FailsTrulyAndLeavesNothingWorse) {
    const fs::path csv = dir / "out.csv";
    std::ofstream(csv) << "good\n";
    std::vector<std::string> arguments;
    for (const std::string& argument : command().arguments) {
        arguments.push_back(argument == "{csv}" ? csv.string() : argument);
    }
    tester->setStepCaptureTime(4000ms);
    Child cli = start(arguments);
    // Under way: connected, the source's profiles read, the command's work begun.
    std::this_thread::sleep_for(2500ms);
    inject(true);
    const bool endsTheTester = fault() == Fault::HangUp || fault() == Fault::Killed;
    const bool keptOn = !endsTheTester && command().outlastsShortFaults;
    if (!endsTheTester && !keptOn) {
        std::this_thread::sleep_for(4s);
        inject(false);
    }
    const std::string output = cli.readToEnd(60s);
    const int status = cli.waitExit(10s);
    if (keptOn) {
        inject(false);
    }
    if (fault() == Fault::LateReplies && command().waitsLong) {
        EXPECT_EQ(status, 0) << "late replies within its wait are no fault\n" << output;
        return;
    }
    // A capture waits long for its reply, while the loop beside it waits 500 ms: whether late
    // replies cost the loop two polls in a row depends on when they fall. Either outcome must be
    // true: a whole capture and the load confirmed off, or a failure that says why.
    if (fault() == Fault::LateReplies && command().outlastsShortFaults && status == 0) {
        return;
    }
    EXPECT_EQ(status, 1) << output;
    const bool named =
        output.find("wattline-cli: the tester does not answer") != std::string::npos ||
        output.find("wattline-cli: lost the connection to the tester") != std::string::npos ||
        output.find("wattline-cli: the tester did not confirm that the load is off") !=
            std::string::npos ||
        (command().alsoNamed != nullptr && output.find(command().alsoNamed) != std::string::npos);
    EXPECT_TRUE(named) << output;
    if (command().keepsFileOnFailure) {
        EXPECT_EQ(fileText(csv), "good\n");
    }
    EXPECT_EQ(files(), std::vector<std::string>{"out.csv"}) << "a temporary file was left";
    if (command().setsLoad && !endsTheTester && !keptOn) {
        EXPECT_EQ(tester->port().setpointMa, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cells, CliFaultTableTest,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kCommands))),
                       ::testing::Values(Fault::Silent, Fault::WrongCode, Fault::LateReplies,
                                         Fault::HangUp, Fault::Killed)),
    cellName);
