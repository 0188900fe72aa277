// SPDX-License-Identifier: GPL-3.0-or-later
// Every wattline-cli example of the README and the user's guide, run against a simulated tester.
// Its own program, since a page's examples together take as long as their commands do.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulated_tester.h"
#include "support/file_text.h"

namespace {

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

INSTANTIATE_TEST_SUITE_P(
    Pages, CliExamplesTest,
    ::testing::Values("README.md", "resources/help/calibration.html",
                      "resources/help/command-line.html", "resources/help/configuration.html",
                      "resources/help/graphs.html", "resources/help/qualification.html",
                      "resources/help/simulator.html", "resources/help/tracer.html"),
    [](const auto& page) {
        std::string name = std::filesystem::path(page.param).stem();
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

}  // namespace
