// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

namespace wattline {

// Asks the user for a file to write. The GUI shows a save dialog; tests answer directly.
class FileChooser {
public:
    FileChooser() = default;
    FileChooser(const FileChooser&) = delete;
    FileChooser& operator=(const FileChooser&) = delete;
    virtual ~FileChooser() = default;

    // filter is a dialog filter such as "TXT Files (*.txt)"; proposedPath the suggested file.
    // Nothing when the user cancels.
    virtual std::optional<std::string> chooseSaveFile(const std::string& title,
                                                      const std::string& filter,
                                                      const std::string& proposedPath) = 0;
};

}  // namespace wattline
