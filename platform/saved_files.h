// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

#include "eventlog/logger.h"

namespace wattline::platform {

// The program's folder for saved files in the user's documents folder: "Brindell", "Voltaris".
// Both sub-folders are created when missing. Gives false and the reason when that fails. The
// windows find the documents folder through the toolkit (platform/qt/documents_folder.h).
bool documentsFolder(const std::filesystem::path& documents, std::filesystem::path& folder,
                     std::string& error);

// Saves the event log in its text format. The file is replaced only when the whole log was
// written; on failure the error names the file and the reason and an existing file is intact.
bool saveLogFile(const Logger& log, const std::filesystem::path& file, std::string& error);

}  // namespace wattline::platform
