// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-cli's version, per-command help and option forms, and every command example of the
// README and the user's guide run against a simulated tester.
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

constexpr const char* kCommands[] = {"list",     "identify", "status", "profiles", "monitor",
                                     "select",   "voltage",  "load",   "sweep",    "step",
                                     "realtime", "settings", "trace",  "decode",   "calibration",
                                     "send",     "history"};

TEST(CliVersionTest, ProgramsPrintTheirNameAndTheProjectVersion) {
    for (const std::string program : {WATTLINE_CLI, WATTLINE_SIM}) {
        wattline::testing::Child child({program, "--version"}, false, true);
        const std::string output = child.readToEnd(std::chrono::seconds(10));
        EXPECT_EQ(child.waitExit(std::chrono::seconds(10)), 0) << program;
        EXPECT_EQ(output, std::filesystem::path(program).filename().string() + " " +
                              WATTLINE_VERSION + "\n");
    }
}

// Each command's help is its own part of the whole help, printed without opening a tester.
TEST(CliHelpTest, EveryCommandPrintsItsOwnHelp) {
    const CliRun whole = runCli("--help");
    ASSERT_EQ(whole.status, 0);
    for (const std::string command : kCommands) {
        for (const std::string ask : {"--help", "-h"}) {
            const CliRun run = runCli("--port /dev/null " + command + " " + ask, false);
            ASSERT_EQ(run.status, 0) << command << " " << ask << ": " << run.output;
            ASSERT_GE(run.lines.size(), 3U) << run.output;
            EXPECT_EQ(run.lines[0], "Usage: wattline-cli [--port PATH | --serial KTPD...] " +
                                        command + " [ARGS]");
            EXPECT_TRUE(run.lines[2].starts_with("  " + command + " ") ||
                        run.lines[2] == "  " + command)
                << run.output;
            // Every line of it stands in the whole help, and no other command's entry does.
            for (std::size_t i = 2; i < run.lines.size(); ++i) {
                EXPECT_NE(whole.output.find(run.lines[i] + "\n"), std::string::npos)
                    << run.lines[i];
                if (run.lines[i].starts_with("  ") && run.lines[i][2] != ' ') {
                    EXPECT_TRUE(run.lines[i].starts_with("  " + command)) << run.lines[i];
                }
            }
        }
    }
    // After "--" it is an argument like any other.
    const CliRun run = runCli("decode 6101 -- --help");
    EXPECT_EQ(run.status, 1) << run.output;
}

// --option=VALUE works wherever --option VALUE does; "--" ends the options.
TEST(CliHelpTest, OptionsTakeAnEqualsSignAndEndAtADoubleDash) {
    struct Case {
        const char* arguments;
        int status;
        const char* output;
    };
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
        if (c.output != nullptr) {
            EXPECT_EQ(run.output, c.output) << c.arguments;
        }
    }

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
    std::vector<std::string> args{"/bin/bash", script.string(), "wattline-cli"};
    args.insert(args.end(), words.begin(), words.end());
    wattline::testing::Child child(args);
    std::istringstream out(child.readToEnd(std::chrono::seconds(20)));
    child.waitExit(std::chrono::seconds(20));
    std::filesystem::remove(script);
    std::vector<std::string> offered;
    for (std::string line; std::getline(out, line);) {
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
    const CliRun settings = runCliArgs({"--port", tester->slavePath(), "settings"});
    ASSERT_EQ(settings.status, 0) << settings.output;
    std::vector<std::string> keys;
    for (const std::string& line : settings.lines) {
        const std::string key = line.substr(0, line.find(':'));
        if (key != "current_limit") {  // shown, never set
            keys.push_back(key + "=");
        }
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(completions({"settings", "set", ""}), keys);
    EXPECT_EQ(completions({"settings", "set", "limit_qc1"}),
              (std::vector<std::string>{"limit_qc12v="}));

    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> offered;
    };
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

// ---- The examples of the README and the guide ----

struct Example {
    std::string command;  //!< as written, comments removed
    int line = 0;
};

std::string unescapeHtml(std::string text) {
    for (const auto& [entity, character] :
         {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
        for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
            text.replace(at, std::string(entity).size(), character);
        }
    }
    return text;
}

// The wattline-cli command lines of a page: the README's indented blocks, the guide's <pre>.
std::vector<Example> examplesOf(const std::filesystem::path& page) {
    const bool html = page.extension() == ".html";
    std::ifstream in(page);
    std::vector<Example> examples;
    bool inPre = false;
    int number = 0;
    static const std::regex command(R"(^(build/cli/)?wattline-cli( |$))");
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (html) {
            if (line.find("<pre>") != std::string::npos) {
                inPre = true;
                line = line.substr(line.find("<pre>") + 5);
            }
            if (!inPre) {
                continue;
            }
            if (line.find("</pre>") != std::string::npos) {
                inPre = false;
                line = line.substr(0, line.find("</pre>"));
            }
            line = unescapeHtml(line);
        } else {
            if (!line.starts_with("    ")) {
                continue;
            }
            line = line.substr(4);
        }
        if (!std::regex_search(line, command)) {
            continue;
        }
        if (const auto comment = line.find(" #"); comment != std::string::npos) {
            line = line.substr(0, comment);
        }
        examples.push_back({line.substr(0, line.find_last_not_of(' ') + 1), number});
    }
    return examples;
}

// The page's examples, in order, in one folder, against one announced simulated tester
// (KTPD0001, also standing in for the README's /dev/ttyUSB0). Commands that run until Ctrl+C
// (monitor, trace) get it after a few seconds.
class CliExamplesTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CliExamplesTest, RunsAgainstTheSimulatedTester) {
    const std::filesystem::path page = std::filesystem::path(WATTLINE_SOURCE_DIR) / GetParam();
    const std::vector<Example> examples = examplesOf(page);
    ASSERT_FALSE(examples.empty()) << page;

    const auto dir = std::filesystem::temp_directory_path() /
                     ("wattline-examples-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "testers");
    std::filesystem::permissions(dir / "testers", std::filesystem::perms::owner_all);
    wattline::sim::SimulatedTesterOptions options;
    std::string error;
    auto tester = wattline::sim::SimulatedTester::start(options, error);
    ASSERT_TRUE(tester) << error;
    ASSERT_TRUE(tester->announce(dir / "testers", error)) << error;
    ::setenv("WATTLINE_TESTER_DIR", (dir / "testers").c_str(), 1);
    // A history of the page's own: the runs its examples store are numbered from 1.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const std::string savedDataHome = dataHome != nullptr ? dataHome : "";
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);

    static const std::regex program(R"((^|[ ;&|(])(build/cli/)?wattline-cli\b)");
    for (const Example& example : examples) {
        std::string command =
            std::regex_replace(example.command, program, std::string("$1") + WATTLINE_CLI);
        command = std::regex_replace(command, std::regex("/dev/ttyUSB0"), tester->slavePath());
        // A build without Qt writes no PDF reports: its examples run without asking for one (an
        // export that then has nothing to write is passed over).
        if (!WATTLINE_CLI_REPORTS) {
            command = std::regex_replace(command, std::regex(R"( --report \S+)"), "");
            if (command.find("history export") != std::string::npos &&
                command.find("--csv") == std::string::npos) {
                continue;
            }
        }
        const bool untilInterrupted =
            std::regex_search(example.command, std::regex(R"(wattline-cli (monitor|trace)\b)"));
        // Ctrl+C goes to the command itself (exec), not to a shell that would die of it.
        std::ofstream(dir / "example.sh") << (untilInterrupted ? "exec " : "") << command << "\n";
        const std::string shell = "cd " + dir.string() + " && timeout --preserve-status -s INT " +
                                  (untilInterrupted ? "3" : "60") +
                                  " sh example.sh </dev/null >output.txt 2>&1";
        // A trace needs messages to catch: the charger is plugged in again while it runs.
        std::thread replug;
        if (example.command.find("wattline-cli trace") != std::string::npos) {
            replug = std::thread([&tester] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                tester->unplugSource();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                tester->plugSource();
            });
        }
        const int raw = std::system(shell.c_str());
        if (replug.joinable()) {
            replug.join();
        }
        const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        EXPECT_EQ(status, 0) << GetParam() << ":" << example.line << ": " << example.command << "\n"
                             << wattline::testing::fileText(dir / "output.txt");
    }
    ::unsetenv("WATTLINE_TESTER_DIR");
    if (savedDataHome.empty()) {
        ::unsetenv("XDG_DATA_HOME");
    } else {
        ::setenv("XDG_DATA_HOME", savedDataHome.c_str(), 1);
    }
    tester->withdraw();
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Pages, CliExamplesTest,
                         ::testing::Values("README.md", "resources/help/calibration.html",
                                           "resources/help/command-line.html",
                                           "resources/help/configuration.html",
                                           "resources/help/graphs.html",
                                           "resources/help/simulator.html",
                                           "resources/help/tracer.html"),
                         [](const auto& page) {
                             std::string name = std::filesystem::path(page.param).stem();
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
