// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/announce_dir_watcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wattline::platform {

namespace {

// A file being written appears with IN_CREATE while still empty, when listing it would still
// skip it; IN_CLOSE_WRITE gives the listing a second look once the device path is in.
constexpr std::uint32_t kArrival = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE;
// Deleting a file and moving it out of the directory both count as a withdrawal of that tester.
constexpr std::uint32_t kRemoval = IN_DELETE | IN_MOVED_FROM;

}  // namespace

std::unique_ptr<AnnounceDirWatcher> AnnounceDirWatcher::create(const std::filesystem::path& dir,
                                                               TesterChangeCallback callback,
                                                               std::string& error) {
    // Non-blocking, so process() can keep reading until read() gives EAGAIN without sleeping.
    // Close-on-exec keeps the descriptor out of child programs.
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot watch files: ") + std::strerror(errno);
        return nullptr;
    }
    // IN_ONLYDIR makes the watch fail when the path is not a directory, so create() reports an
    // error instead of watching a plain file.
    if (::inotify_add_watch(fd, dir.c_str(), kArrival | kRemoval | IN_ONLYDIR) < 0) {
        error = "cannot watch " + dir.string() + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<AnnounceDirWatcher>(new AnnounceDirWatcher(fd, std::move(callback)));
}

AnnounceDirWatcher::~AnnounceDirWatcher() {
    ::close(fd_);
}

void AnnounceDirWatcher::process() {
    // Each read returns only whole records, so a record never spans two reads of this buffer.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;  // EAGAIN: nothing more pending
        }
        const auto size = static_cast<std::size_t>(got);
        // Each record is the fixed header followed by event.len bytes of padded name. The walk
        // stops once a full header no longer fits in what was read.
        for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
            inotify_event event{};
            std::memcpy(&event, buffer + at, sizeof event);
            const char* nameStart = buffer + at + sizeof(inotify_event);
            // The offset advances before any check, so a skipped record still moves the walk on to
            // the next one.
            at += sizeof(inotify_event) + event.len;
            // A zero len is an event about the watched directory itself. An offset past the data
            // means the name was cut off. Subdirectories are not testers.
            if (event.len == 0 || at > size || (event.mask & IN_ISDIR) != 0) {
                continue;
            }
            // The name is NUL-padded up to event.len; strnlen trims the padding without reading
            // past it.
            const std::string name(nameStart, ::strnlen(nameStart, event.len));
            if (name.empty() || name.front() == '.' || !callback_) {
                continue;
            }
            // Arrival is tested first, so an event carrying bits of both masks is reported as an
            // arrival.
            if ((event.mask & kArrival) != 0) {
                callback_(name, true);
            } else if ((event.mask & kRemoval) != 0) {
                callback_(name, false);
            }
        }
    }
}

}  // namespace wattline::platform
