// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

namespace wattline {

// The file name the save dialogs propose, shared by the log save and the exports: the name part
// (no folder) of the last file the user chose, "WatbenchLog.txt" at start. Lasts for the run;
// used on the user interface thread only.
class LastSavedFileName {
public:
    static constexpr std::size_t kMaxChars = 99;

    // UTF-8.
    const std::string& name() const { return name_; }

    // Keeps the name part of the chosen file, cut to 99 characters. A path without a name
    // part leaves the stored name unchanged.
    void store(const std::filesystem::path& chosenFile);

    // The folder followed by the stored name: what the save dialog proposes.
    std::filesystem::path proposedPath(const std::filesystem::path& folder) const;

private:
    std::string name_ = "WatbenchLog.txt";
};

}  // namespace wattline
