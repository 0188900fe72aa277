// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

namespace wattline::testing {

// What a PDF reader makes of a file, through poppler's command-line tools (poppler-utils).
inline std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    ::pclose(pipe);
    return output;
}

// The text of every page laid out as printed, with every run of blanks made one: a table row
// reads "4.999 0 PASS".
inline std::string pdfText(const std::filesystem::path& file) {
    const std::string text =
        commandOutput("pdftotext -q -layout '" + file.string() + "' - 2>/dev/null");
    return std::regex_replace(text, std::regex("[ \t]+"), " ");
}

// The page count pdfinfo reports; 0 when it cannot read the file.
inline int pdfPages(const std::filesystem::path& file) {
    const std::string info = commandOutput("pdfinfo '" + file.string() + "' 2>/dev/null");
    std::smatch m;
    if (std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))"))) {
        return std::stoi(m[1]);
    }
    return 0;
}

}  // namespace wattline::testing
