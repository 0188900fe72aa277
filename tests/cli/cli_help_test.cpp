// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-cli's version, per-command help, option forms and completion.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulated_tester.h"
#include "support/cli_run.h"
#include "support/file_text.h"

namespace {

using wattline::testing::CliRun;
using wattline::testing::runCli;
using wattline::testing::runCliArgs;

// The seventeen commands whose help is checked one by one below; a command missing from this list
// has its help and its entry in the whole help go unchecked.
constexpr const char* kCommands[] = {"list",     "identify", "status", "profiles", "monitor",
                                     "select",   "voltage",  "load",   "sweep",    "step",
                                     "realtime", "settings", "trace",  "decode",   "calibration",
                                     "send",     "history"};

TEST(CliVersionTest, ProgramsPrintTheirNameAndTheProjectVersion) {
    // The loop variable is a std::string so that both program macros become strings. The expected
    // text uses the executable's file name, not its path: a program at build/cli/wattline-cli must
    // print "wattline-cli", a space, the version and one newline, and nothing else.
    for (const std::string program : {WATTLINE_CLI, WATTLINE_SIM}) {
        wattline::testing::Child child({program, "--version"}, false, true);
        // The output is read to its end before the exit status is collected, and each step has its
        // own ten-second limit.
        const std::string output = child.readToEnd(std::chrono::seconds(10));
        EXPECT_EQ(child.waitExit(std::chrono::seconds(10)), 0) << program;
        EXPECT_EQ(output, std::filesystem::path(program).filename().string() + " " +
                              WATTLINE_VERSION + "\n");
    }
}

// Each command's help is its own part of the whole help, printed without opening a tester.
TEST(CliHelpTest, EveryCommandPrintsItsOwnHelp) {
    // The whole help is taken once, and each command's lines are then looked up in it.
    const CliRun whole = runCli("--help");
    ASSERT_EQ(whole.status, 0);
    for (const std::string command : kCommands) {
        for (const std::string ask : {"--help", "-h"}) {
            // /dev/null as the port is no tester, and connecting to it fails with status 1 (see
            // CliUsageTest), so status 0 shows that the help was printed before any port was
            // opened.
            const CliRun run = runCli("--port /dev/null " + command + " " + ask, false);
            ASSERT_EQ(run.status, 0) << command << " " << ask << ": " << run.output;
            // At least three lines are needed: the usage line, the line after it, and the
            // command's own entry at index 2.
            ASSERT_GE(run.lines.size(), 3U) << run.output;
            EXPECT_EQ(run.lines[0], "Usage: wattline-cli [--port PATH | --serial KTPD...] " +
                                        command + " [ARGS]");
            // The entry either names the command followed by its arguments or, for a command that
            // takes none, the command alone.
            EXPECT_TRUE(run.lines[2].starts_with("  " + command + " ") ||
                        run.lines[2] == "  " + command)
                << run.output;
            // Every line of it stands in the whole help, and no other command's entry does.
            for (std::size_t i = 2; i < run.lines.size(); ++i) {
                // The appended newline means a command's line must end where a line of the whole
                // help ends, not merely begin one.
                EXPECT_NE(whole.output.find(run.lines[i] + "\n"), std::string::npos)
                    << run.lines[i];
                // Only lines indented by exactly two spaces are entries. Deeper-indented
                // continuation lines may mention other commands and are not checked for the
                // prefix.
                if (run.lines[i].starts_with("  ") && run.lines[i][2] != ' ') {
                    EXPECT_TRUE(run.lines[i].starts_with("  " + command)) << run.lines[i];
                }
            }
        }
    }
    // After "--" it is an argument like any other.
    const CliRun run = runCli("decode 6101 -- --help");
    // Status 1 rather than help's 0 shows that "--help" after "--" reached decode as an argument.
    EXPECT_EQ(run.status, 1) << run.output;
}

// --option=VALUE works wherever --option VALUE does; "--" ends the options.
TEST(CliHelpTest, OptionsTakeAnEqualsSignAndEndAtADoubleDash) {
    // One call: its arguments, the expected exit status, and the expected full output, or nullptr
    // when only the status is checked.
    struct Case {
        const char* arguments;
        int status;
        const char* output;
    };
    // Each "=VALUE" form fails with the same message as its spaced form. A "--" before the command
    // does not stop the command's own options: --json=yes is still refused. A "--" after the
    // command turns "--json" into an unexpected argument and "6101" into a message to decode.
    const Case cases[] = {
        {"load 100 --speed=warp", 2,
         "wattline-cli: --speed must be slow, fast or instant\nsee wattline-cli --help\n"},
        {"monitor --interval=0", 2,
         "wattline-cli: --interval 0 is out of range (0.05-86400 s)\nsee wattline-cli --help\n"},
        {"status --json=yes", 2, "wattline-cli: --json takes no value\nsee wattline-cli --help\n"},
        {"list -- --json", 2,
         "wattline-cli: unexpected argument '--json'\nsee wattline-cli --help\n"},
        {"--port=/dev/null identify", 1, nullptr},
        {"decode -- 6101", 0, "GoodCRC,DFP,Source,2.0,0,0, ,0x6101\n"},
        {"-- decode --json=yes 6101", 2,
         "wattline-cli: --json takes no value\nsee wattline-cli --help\n"},
    };
    for (const Case& c : cases) {
        const CliRun run = runCli(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << ": " << run.output;
        // The --port=/dev/null case has no expected text: its status 1 alone shows that the port
        // was taken from the equals form and that opening it failed.
        if (c.output != nullptr) {
            EXPECT_EQ(run.output, c.output) << c.arguments;
        }
    }

    // On a real simulated tester, both equals forms must take effect: the port is opened, and the
    // setpoint becomes exactly 1500 mA at instant speed.
    wattline::sim::SimulatedTesterOptions options;
    std::string error;
    auto tester = wattline::sim::SimulatedTester::start(options, error);
    ASSERT_TRUE(tester) << error;
    const CliRun run =
        runCliArgs({"--port=" + tester->slavePath(), "load", "--speed=instant", "1500"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(tester->port().setpointMa, 1500);
}

// ---- Shell completion ----

// What bash completion offers for the words typed so far (the last one being completed), with
// the completion of the package and wattline-cli on the path.
std::vector<std::string> completions(const std::vector<std::string>& words) {
    const auto script = std::filesystem::temp_directory_path() /
                        ("wattline-completion-" + std::to_string(::getpid()) + ".sh");
    // The script defines _init_completion, _filedir and compopt itself, so the packaged completion
    // runs without the bash-completion library. Its _init_completion only fills cur, prev, words
    // and cword from COMP_WORDS. The built wattline-cli's folder goes first on PATH. The script's
    // arguments become COMP_WORDS, and COMP_CWORD is their last index, so the last word is the one
    // completed. For example, "wattline-cli settings set ''" gives COMP_CWORD 3.
    std::ofstream(script) << "_init_completion() { cur=${COMP_WORDS[COMP_CWORD]}; "
                             "prev=${COMP_WORDS[COMP_CWORD-1]}; words=(\"${COMP_WORDS[@]}\"); "
                             "cword=$COMP_CWORD; }\n"
                             "_filedir() { :; }\ncompopt() { :; }\n"
                             "PATH="
                          << std::filesystem::path(WATTLINE_CLI).parent_path().string()
                          << ":$PATH\n"
                          << "source " << WATTLINE_SOURCE_DIR
                          << "/packaging/wattline-cli.bash-completion\n"
                          << "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _wattline_cli\n"
                             "printf '%s\\n' \"${COMPREPLY[@]}\" | sort\n";
    // "wattline-cli" is word 0, as bash puts the command name first.
    std::vector<std::string> args{"/bin/bash", script.string(), "wattline-cli"};
    args.insert(args.end(), words.begin(), words.end());
    wattline::testing::Child child(args);
    std::istringstream out(child.readToEnd(std::chrono::seconds(20)));
    child.waitExit(std::chrono::seconds(20));
    // The script's name carries the process id, so test programs running at once never share it.
    // It is removed once the child has ended.
    std::filesystem::remove(script);
    std::vector<std::string> offered;
    for (std::string line; std::getline(out, line);) {
        // With nothing offered, printf still prints one empty line, so empty lines are dropped and
        // no offers give an empty vector.
        if (!line.empty()) {
            offered.push_back(line);
        }
    }
    return offered;
}

// settings set completes every key the tester's settings show that can be set; each command
// completes the options its help names.
TEST(CliCompletionTest, CompletesSettingKeysAndEachCommandsOptions) {
    wattline::sim::SimulatedTesterOptions options;
    std::string error;
    auto tester = wattline::sim::SimulatedTester::start(options, error);
    ASSERT_TRUE(tester) << error;
    // The settings output is one "key: value" line per setting. The key is the text before the
    // colon.
    const CliRun settings = runCliArgs({"--port", tester->slavePath(), "settings"});
    ASSERT_EQ(settings.status, 0) << settings.output;
    std::vector<std::string> keys;
    for (const std::string& line : settings.lines) {
        const std::string key = line.substr(0, line.find(':'));
        if (key != "current_limit") {  // shown, never set
            keys.push_back(key + "=");
        }
    }
    // The keys are sorted because the script pipes its offers through sort.
    std::sort(keys.begin(), keys.end());
    // An empty word offers every settable key, each with "=" attached, so the value follows
    // directly.
    EXPECT_EQ(completions({"settings", "set", ""}), keys);
    // A prefix narrows the offers, here to the single key that starts with it.
    EXPECT_EQ(completions({"settings", "set", "limit_qc1"}),
              (std::vector<std::string>{"limit_qc12v="}));

    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> offered;
    };
    // Options that come before the command (--port /dev/null) are passed over to find the command
    // whose options are offered. A word before any command completes to global options.
    const Case cases[] = {
        {{"monitor", "--"}, {"--csv", "--interval", "--json", "--keep-going"}},
        {{"sweep", "--"}, {"--csv", "--partial", "--report", "--step", "--time"}},
        {{"--port", "/dev/null", "step", "--"},
         {"--csv", "--final", "--initial", "--partial", "--report"}},
        {{"--v"}, {"--version"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(completions(c.words), c.offered) << c.words.front();
    }
}

}  // namespace
