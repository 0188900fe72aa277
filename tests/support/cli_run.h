// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-cli as a user runs it: the tests' binary is named by WATTLINE_CLI.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace wattline::testing {

struct CliRun {
    int status = -1;
    std::string output;              //!< standard output, and standard error unless left out
    std::vector<std::string> lines;  //!< the output line by line
};

inline void splitLines(CliRun& run) {
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);) {
        run.lines.push_back(line);
    }
}

// Through the shell, so that arguments may carry redirections and background jobs.
inline CliRun runCli(const std::string& arguments, bool withErrors = true) {
    const std::string command =
        std::string(WATTLINE_CLI) + " " + arguments + (withErrors ? " 2>&1" : " 2>/dev/null");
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
    splitLines(run);
    return run;
}

// Without a shell: each argument exactly as given (blanks, quotes and all).
inline CliRun runCliArgs(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{WATTLINE_CLI};
    all.insert(all.end(), arguments.begin(), arguments.end());
    Child child(all, false, true);
    CliRun run;
    run.output = child.readToEnd(std::chrono::seconds(30));
    run.status = child.waitExit(std::chrono::seconds(30));
    splitLines(run);
    return run;
}

}  // namespace wattline::testing
