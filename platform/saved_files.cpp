// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/saved_files.h"

#include <system_error>

#include "eventlog/log_file.h"
#include "platform/atomic_file.h"

namespace wattline::platform {

namespace fs = std::filesystem;

// create_directories makes both levels in one call and is not an error when they already exist.
bool documentsFolder(const fs::path& documents, fs::path& folder, std::string& error) {
    const fs::path result = documents / "Brindell" / "Voltaris";
    std::error_code ec;
    fs::create_directories(result, ec);
    // The is_directory check catches a plain file at that path; when ec is clear, the reason is
    // given as "not a directory".
    if (ec || !fs::is_directory(result, ec)) {
        error = "cannot create the folder " + result.string() + ": " +
                (ec ? ec.message() : std::string("not a directory"));
        return false;
    }
    // folder is written only on success and is left as it was on failure.
    folder = result;
    return true;
}

bool saveLogFile(const Logger& log, const fs::path& file, std::string& error) {
    std::unique_ptr<AtomicFileWriter> writer = AtomicFileWriter::create(file, error);
    if (!writer) {
        return false;
    }
    // writeLogFile passes the text piece by piece to the temporary file, and commit replaces
    // `file` only after all of it has been handed over.
    writeLogFile(log, [&writer](std::string_view text) { return writer->write(text); });
    return writer->commit(error);
}

}  // namespace wattline::platform
