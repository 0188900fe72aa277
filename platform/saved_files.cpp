// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/saved_files.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>

#include "eventlog/log_file.h"
#include "platform/atomic_file.h"

namespace wattline::platform {

namespace fs = std::filesystem;

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

fs::path homeDirectory() {
    if (std::string home = environment("HOME"); !home.empty()) {
        return home;
    }
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        return entry->pw_dir;
    }
    return "/";
}

// One value of user-dirs.dirs: a double-quoted shell word that is "$HOME/..." or absolute.
std::optional<fs::path> parseUserDirValue(std::string_view value, const fs::path& home) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
        return std::nullopt;
    }
    value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            ++i;
        }
        unescaped.push_back(value[i]);
    }
    if (unescaped.starts_with("$HOME")) {
        std::string rest = unescaped.substr(5);
        if (!rest.empty() && rest.front() != '/') {
            return std::nullopt;
        }
        while (!rest.empty() && rest.front() == '/') {
            rest.erase(0, 1);
        }
        return rest.empty() ? home : home / rest;
    }
    if (unescaped.starts_with('/')) {
        return fs::path(unescaped);
    }
    return std::nullopt;
}

std::optional<fs::path> documentsFromUserDirs(const fs::path& home) {
    std::string config = environment("XDG_CONFIG_HOME");
    const fs::path configDir = config.empty() ? home / ".config" : fs::path(config);
    std::ifstream file(configDir / "user-dirs.dirs");
    std::string line;
    std::optional<fs::path> result;
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    while (std::getline(file, line)) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') {
            continue;
        }
        std::string_view rest = std::string_view(line).substr(start);
        if (rest.starts_with(kKey)) {
            rest.remove_prefix(kKey.size());
            while (!rest.empty() &&
                   (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) {
                rest.remove_suffix(1);
            }
            result = parseUserDirValue(rest, home);  // the last assignment wins, as in a shell
        }
    }
    return result;
}

}  // namespace

fs::path userDocumentsDirectory() {
    if (std::string dir = environment("XDG_DOCUMENTS_DIR"); !dir.empty() && dir.front() == '/') {
        return dir;
    }
    const fs::path home = homeDirectory();
    if (auto fromFile = documentsFromUserDirs(home)) {
        return *fromFile;
    }
    return home / "Documents";
}

bool documentsFolder(fs::path& folder, std::string& error) {
    const fs::path result = userDocumentsDirectory() / "Brindell" / "Voltaris";
    std::error_code ec;
    fs::create_directories(result, ec);
    if (ec || !fs::is_directory(result, ec)) {
        error = "cannot create the folder " + result.string() + ": " +
                (ec ? ec.message() : std::string("not a directory"));
        return false;
    }
    folder = result;
    return true;
}

bool saveLogFile(const Logger& log, const fs::path& file, std::string& error) {
    std::unique_ptr<AtomicFileWriter> writer = AtomicFileWriter::create(file, error);
    if (!writer) {
        return false;
    }
    writeLogFile(log, [&writer](std::string_view text) { return writer->write(text); });
    return writer->commit(error);
}

}  // namespace wattline::platform
