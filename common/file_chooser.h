// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace wattline {

struct SaveFileRequest {
    std::string title;
    // Dialog filters such as "TXT Files (*.TXT)", the first one selected at opening.
    std::vector<std::string> filters;
    // Added by the dialog to a name typed without one, before it asks about overwriting.
    std::string defaultSuffix;
    std::string proposedPath;  //!< a file, or a folder to open the dialog in with no name
};

struct SaveFileChoice {
    std::string path;
    std::size_t filter = 0;  //!< index of the filter the user chose
};

struct OpenFileRequest {
    std::string title;
    std::vector<std::string> filters;
    std::string startPath;  //!< folder or file the dialog starts at
};

// Asks the user for a file to write or to read. The GUI shows its file dialogs; tests answer
// directly. Nothing when the user cancels.
class FileChooser {
public:
    FileChooser() = default;
    FileChooser(const FileChooser&) = delete;
    FileChooser& operator=(const FileChooser&) = delete;
    virtual ~FileChooser() = default;

    virtual std::optional<SaveFileChoice> chooseSaveFile(const SaveFileRequest& request) = 0;
    virtual std::optional<std::string> chooseOpenFile(const OpenFileRequest& request) {
        (void)request;
        return std::nullopt;
    }
};

}  // namespace wattline
