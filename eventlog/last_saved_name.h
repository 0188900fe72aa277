// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

namespace wattline {

// The file name a save dialog proposes: the name part (no folder) of the last file the user
// chose in it. Lasts for the run; used on the user interface thread only.
class LastSavedFileName {
public:
    static constexpr std::size_t kMaxChars = 99;

    explicit LastSavedFileName(std::string initial = "WatbenchLog.txt")
        : name_(std::move(initial)) {}

    // UTF-8.
    const std::string& name() const { return name_; }

    // Keeps the name part of the chosen file, cut to 99 characters. A path without a name
    // part leaves the stored name unchanged.
    void store(const std::filesystem::path& chosenFile);

    // The folder followed by the stored name: what the save dialog proposes.
    std::filesystem::path proposedPath(const std::filesystem::path& folder) const;

private:
    std::string name_;
};

// Each save dialog remembers its own last name, so that one never proposes another's file (a
// trace's CSV name offered for the log). The log's starts as "WatbenchLog.txt", the others
// with none.
struct SaveDialogNames {
    LastSavedFileName log;
    LastSavedFileName graphImage{""};
    LastSavedFileName graphCsv{""};
    LastSavedFileName graphReport{""};
    LastSavedFileName trace{""};
    LastSavedFileName recording{""};
};

}  // namespace wattline
