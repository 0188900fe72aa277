// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace wattline::platform {

// Writes a file through a temporary file in the same folder that replaces the target only when
// everything was written and synced: a failed save never destroys an existing file.
//
// A target that is a symbolic link is written through to the file it names, as editors do, so
// the link stays. A target that exists and is not a regular file (a terminal, /dev/null,
// /dev/stdout, a FIFO) is written directly: there is nothing to replace, and a rename would put a
// regular file in place of the device.
class AtomicFileWriter {
public:
    // Creates the temporary file (or opens the device); gives null and an error naming the file
    // and the reason when that is impossible: a directory, a missing or unwritable folder.
    static std::unique_ptr<AtomicFileWriter> create(const std::filesystem::path& target,
                                                    std::string& error);
    // Removes the temporary file unless commit succeeded.
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Buffered; false once a write has failed (the first error is kept for commit).
    bool write(std::string_view data);

    // Flushes, syncs and renames the temporary file onto the target.
    bool commit(std::string& error);

private:
    // An empty temporary means the target itself is open (a device or FIFO).
    AtomicFileWriter(std::filesystem::path target, std::filesystem::path temporary, int fd);
    bool flushBuffer();
    void fail(const std::string& what, int errorNumber);

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    std::string buffer_;
    std::string error_;  // first failure
    bool committed_ = false;
};

}  // namespace wattline::platform
