// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

namespace wattline::platform {

// The user's documents folder as the desktop knows it (Qt reads the XDG user directories),
// else ~/Documents.
std::filesystem::path userDocumentsDirectory();

// The program's folder for saved files in it (see platform/saved_files.h), created when missing.
bool documentsFolder(std::filesystem::path& folder, std::string& error);

}  // namespace wattline::platform
