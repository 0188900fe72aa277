// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/documents_folder.h"

#include <QDir>
#include <QStandardPaths>

#include "platform/saved_files.h"

namespace wattline::platform {

std::filesystem::path userDocumentsDirectory() {
    // Qt returns an empty string when it has no documents location.
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty()) {
        // In that case the path is built under the home directory whether or not that folder
        // exists.
        documents = QDir::home().filePath(QStringLiteral("Documents"));
    }
    return std::filesystem::path(documents.toStdString());
}

bool documentsFolder(std::filesystem::path& folder, std::string& error) {
    // The overload in saved_files.h makes the program's folder inside this directory and puts any
    // failure into error.
    return documentsFolder(userDocumentsDirectory(), folder, error);
}

}  // namespace wattline::platform
