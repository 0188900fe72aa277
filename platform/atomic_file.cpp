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

constexpr std::size_t kBufferSize = 64 * 1024;

std::string reason(int errorNumber) {
    return std::strerror(errorNumber);
}

}  // namespace

std::unique_ptr<AtomicFileWriter> AtomicFileWriter::create(const fs::path& target,
                                                           std::string& error) {
    if (target.filename().empty()) {
        error = "cannot save " + target.string() + ": no file name";
        return nullptr;
    }
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", random());
        const fs::path temporary =
            folder / ("." + target.filename().string() + "." + suffix + ".tmp");
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            // Keep the permissions of the file being replaced.
            struct stat existing {};
            if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
                ::fchmod(fd, existing.st_mode & 07777);
            }
            return std::unique_ptr<AtomicFileWriter>(new AtomicFileWriter(target, temporary, fd));
        }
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
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_) {
        ::unlink(temporary_.c_str());
    }
}

void AtomicFileWriter::fail(const std::string& what, int errorNumber) {
    if (error_.empty()) {
        error_ = what + " " + target_.string() + ": " + reason(errorNumber);
    }
}

bool AtomicFileWriter::flushBuffer() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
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
    buffer_.clear();
    return true;
}

bool AtomicFileWriter::write(std::string_view data) {
    if (!error_.empty() || committed_) {
        return false;
    }
    buffer_.append(data);
    return buffer_.size() < kBufferSize || flushBuffer();
}

bool AtomicFileWriter::commit(std::string& error) {
    if (error_.empty() && !committed_ && flushBuffer()) {
        if (::fsync(fd_) != 0) {
            fail("cannot write", errno);
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && error_.empty()) {
            fail("cannot write", errno);
        }
        if (error_.empty()) {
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
