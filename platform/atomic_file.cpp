// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace wattline::platform {

namespace fs = std::filesystem;

namespace {

// Writes collect in memory until they reach 64 KiB (65536 bytes), then go to the file in one
// flush.
constexpr std::size_t kBufferSize = 64 * 1024;

std::string reason(int errorNumber) {
    return std::strerror(errorNumber);
}

// The file a path names once its symbolic links are followed (the last one may dangle: the file
// it names is then created). Empty, with errorNumber set, for a loop of links.
fs::path followLinks(fs::path path, int& errorNumber) {
    // Follows up to 40 links, the number Linux itself follows before it gives ELOOP.
    for (int depth = 0; depth < 40; ++depth) {
        std::error_code failed;
        // symlink_status does not follow the last link. A path that does not exist is not a link,
        // so a dangling link's target comes back as the file to create.
        if (!fs::is_symlink(fs::symlink_status(path, failed))) {
            return path;
        }
        const fs::path next = fs::read_symlink(path, failed);
        if (failed) {
            errorNumber = failed.value();
            return {};
        }
        // A relative link is read against the link's own folder: /a/b pointing to c gives /a/c.
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    errorNumber = ELOOP;
    return {};
}

}  // namespace

std::unique_ptr<AtomicFileWriter> AtomicFileWriter::create(const fs::path& target,
                                                           std::string& error) {
    // A path such as "out/" has an empty file name and cannot be saved to.
    if (target.filename().empty()) {
        error = "cannot save " + target.string() + ": no file name";
        return nullptr;
    }
    const auto refuse = [&](int errorNumber) {
        error = "cannot save " + target.string() + ": " + reason(errorNumber);
        return nullptr;
    };
    // What the target finally names, through any links (also the kernel's own, such as
    // /dev/stdout to a pipe, which name no path).
    struct stat existing {};
    // stat follows every link. A missing target or a failing stat falls through to the
    // temporary-file route.
    if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        if (S_ISDIR(existing.st_mode)) {
            return refuse(EISDIR);
        }
        // There is no O_CREAT or O_TRUNC: the device or FIFO is written as it already is.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            return refuse(errno);
        }
        return std::unique_ptr<AtomicFileWriter>(new AtomicFileWriter(target, {}, fd));
    }
    // A regular file, or none yet: replaced where the links lead.
    int linkError = 0;
    const fs::path file = followLinks(target, linkError);
    if (file.empty()) {
        return refuse(linkError);
    }
    // A bare name like "log.csv" has no parent, so its temporary goes in the current directory.
    // Keeping it beside the file keeps the later rename on one filesystem.
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[16];
        // %08x always gives eight hex digits, so saving "log.csv" uses a name like
        // ".log.csv.1a2b3c4d.tmp".
        std::snprintf(suffix, sizeof suffix, "%08x", random());
        const fs::path temporary =
            folder / ("." + file.filename().string() + "." + suffix + ".tmp");
        // O_EXCL fails with EEXIST when the name is taken, which triggers another attempt.
        // O_NOFOLLOW refuses to open through a link at that name. A new file gets 0666 less the
        // umask.
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            // Keep the permissions of the file being replaced.
            if (::stat(file.c_str(), &existing) == 0) {
                ::fchmod(fd, existing.st_mode & 07777);
            }
            return std::unique_ptr<AtomicFileWriter>(new AtomicFileWriter(file, temporary, fd));
        }
        // Only a name clash is retried, up to 16 times. A missing or unwritable folder stops at
        // the first attempt.
        if (errno != EEXIST) {
            error = "cannot save " + target.string() + ": " + reason(errno);
            return nullptr;
        }
    }
    error = "cannot save " + target.string() + ": no free temporary file name";
    return nullptr;
}

AtomicFileWriter::AtomicFileWriter(fs::path target, fs::path temporary, int fd)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {
    buffer_.reserve(kBufferSize);
}

AtomicFileWriter::~AtomicFileWriter() {
    // fd_ is already -1 here when commit() has closed the descriptor.
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_ && !temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
}

void AtomicFileWriter::fail(const std::string& what, int errorNumber) {
    // Only the first failure is kept, because later ones usually follow from it.
    if (error_.empty()) {
        error_ = what + " " + target_.string() + ": " + reason(errorNumber);
    }
}

bool AtomicFileWriter::flushBuffer() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        // write() may take only part of the buffer; the loop resumes at the first unwritten byte.
        const ssize_t written = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write", errno);
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    // The buffer is cleared only once all of it is out. After a failure, error_ blocks any further
    // writes.
    buffer_.clear();
    return true;
}

bool AtomicFileWriter::write(std::string_view data) {
    if (!error_.empty() || committed_) {
        return false;
    }
    buffer_.append(data);
    // Appending 70000 bytes at once crosses the limit and flushes them immediately. Smaller writes
    // stay in memory until the total reaches 65536.
    return buffer_.size() < kBufferSize || flushBuffer();
}

bool AtomicFileWriter::commit(std::string& error) {
    // A second commit after success skips all of this and returns true again, since committed_
    // stays set.
    if (error_.empty() && !committed_ && flushBuffer()) {
        const bool direct = temporary_.empty();
        // fsync runs only for the temporary file; on a pipe, fsync fails with EINVAL.
        if (!direct && ::fsync(fd_) != 0) {
            fail("cannot write", errno);
        }
        // fd_ is cleared before close(), so the destructor never closes the descriptor a second
        // time, even when close() fails.
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && error_.empty()) {
            fail("cannot write", errno);
        }
        if (direct) {
            committed_ = error_.empty();
        } else if (error_.empty()) {
            // On one filesystem, rename() swaps the file in atomically: readers see either the old
            // content or the new.
            if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
                fail("cannot replace", errno);
            } else {
                committed_ = true;
            }
        }
    }
    if (!committed_) {
        error = error_.empty() ? "cannot save " + target_.string() + ": already saved" : error_;
        return false;
    }
    return true;
}

}  // namespace wattline::platform
