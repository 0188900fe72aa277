// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/tester_watch.h"

namespace wattline::platform {

// Reports testers announced in, or withdrawn from, the announce directory, through inotify. A
// file created, moved in or finished writing is an arrival named by the file name; one deleted
// or moved out is a removal. Hidden files (an announcement being written) are ignored. The owner
// polls fd() for reading and calls process() when it is readable; process() never blocks and
// runs the callback on the calling thread.
class AnnounceDirWatcher {
public:
    // The directory must exist (ensureAnnounceDirectory creates it).
    static std::unique_ptr<AnnounceDirWatcher> create(const std::filesystem::path& dir,
                                                      TesterChangeCallback callback,
                                                      std::string& error);
    ~AnnounceDirWatcher();
    AnnounceDirWatcher(const AnnounceDirWatcher&) = delete;
    AnnounceDirWatcher& operator=(const AnnounceDirWatcher&) = delete;

    int fd() const { return fd_; }
    // Handles every pending change.
    void process();

private:
    AnnounceDirWatcher(int fd, TesterChangeCallback callback)
        : fd_(fd), callback_(std::move(callback)) {}

    int fd_;
    TesterChangeCallback callback_;
};

}  // namespace wattline::platform
