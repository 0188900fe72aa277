// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/shared_registry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "eventlog/utf16.h"

namespace wattline::platform {

namespace {

// This is the pause between non-blocking attempts while lock() waits for its deadline.
constexpr std::chrono::milliseconds kLockPoll{10};

std::string reason(int errorNumber) {
    return std::strerror(errorNumber);
}

std::uint32_t ownPid() {
    return static_cast<std::uint32_t>(::getpid());
}

// A zombie still answers kill(pid, 0), but its copy has ended.
bool isZombie(std::uint32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

class ScopedLock {
public:
    // The constructor waits up to kLockTimeout; on timeout the guarded work still runs, only
    // without the lock, and nothing is unlocked afterwards.
    explicit ScopedLock(CrossProcessLock& lock)
        : lock_(lock), held_(lock.lock(SharedRegistry::kLockTimeout)) {}
    ~ScopedLock() {
        if (held_) {
            lock_.unlock();
        }
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CrossProcessLock& lock_;
    bool held_;
};

}  // namespace

bool processRuns(std::uint32_t pid) {
    // kill treats 0 and values that become negative as a pid as process groups, so these are ruled
    // out first.
    if (pid == 0 || pid > 0x7FFFFFFF) {
        return false;
    }
    // EPERM means the process exists but belongs to someone else, so it still counts as running.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) {
        return false;
    }
    return !isZombie(pid);
}

std::unique_ptr<CrossProcessLock> CrossProcessLock::open(const std::string& name,
                                                         std::string& error) {
    // The shared-memory object serves only as a file descriptor for flock; O_CLOEXEC keeps it, and
    // with it the lock, out of programs started by exec.
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot open the lock " + name + ": " + reason(errno);
        return nullptr;
    }
    // A lock object made by another user could be held by that user for ever.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
        error = "the lock " + name + " belongs to another user";
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<CrossProcessLock>(new CrossProcessLock(fd));
}

// Closing the descriptor ends the flock, so a crashed or exiting copy never leaves the lock held.
CrossProcessLock::~CrossProcessLock() {
    ::close(fd_);  // also drops the lock
}

bool CrossProcessLock::lock(std::chrono::milliseconds timeout) {
    // There is no count: a second lock() just returns true, and one unlock() releases it.
    if (locked_) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            locked_ = true;
            return true;
        }
        // EINTR is retried, while any other error fails at once without waiting.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        // With a zero timeout, this makes exactly one attempt.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kLockPoll);
    }
}

void CrossProcessLock::unlock() {
    if (locked_) {
        ::flock(fd_, LOCK_UN);
        locked_ = false;
    }
}

SharedRegistryNames SharedRegistry::defaultNames() {
    // getuid gives the real user ID.
    const std::string uid = std::to_string(::getuid());
    SharedRegistryNames names;
    // Both keyed by the user alone: every copy of one user meets the same section and the same
    // lock, whatever its environment says.
    names.sharedMemoryName = "/Watbench_pluginfo-" + uid;
    names.lockName = "/Watbench_pluginfo_mutex-" + uid;
    return names;
}

std::unique_ptr<SharedRegistry> SharedRegistry::open(const SharedRegistryNames& names,
                                                     SharedRegistryError& error) {
    // The title and message are filled in up front, so every failure path only has to set detail;
    // success clears all three.
    error.title = kSharedMemoryFailureTitle;
    error.message = kSharedMemoryFailureMessage;
    std::string detail;
    std::unique_ptr<CrossProcessLock> lock = CrossProcessLock::open(names.lockName, detail);
    if (!lock) {
        error.detail = detail;
        return nullptr;
    }
    // Creation and sizing happen under the lock, so a copy never sees a half-made section.
    const bool locked = lock->lock(kLockTimeout);
    bool created = false;
    const auto fail = [&](const std::string& what, int errorNumber) {
        error.detail = what + " " + names.sharedMemoryName + ": " + reason(errorNumber);
        if (locked) {
            lock->unlock();
        }
        return nullptr;
    };
    // O_EXCL tells whether this call made the section; on EEXIST the existing section is opened
    // instead.
    int fd = ::shm_open(names.sharedMemoryName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        created = true;
    } else if (errno == EEXIST) {
        fd = ::shm_open(names.sharedMemoryName.c_str(), O_RDWR, 0);
    }
    if (fd < 0) {
        return fail("cannot open shared memory", errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int saved = errno;
        ::close(fd);
        return fail("cannot inspect shared memory", saved);
    }
    // Another user's section is refused with EPERM as its reason.
    if (info.st_uid != ::geteuid()) {
        ::close(fd);
        return fail("refusing shared memory owned by another user:", EPERM);
    }
    constexpr auto kSize = static_cast<off_t>(InstanceRegistry::kBlockSize);
    // Size 0: created but never sized (its creator died in between); ftruncate zero-fills.
    if (info.st_size == 0 && ::ftruncate(fd, kSize) != 0) {
        const int saved = errno;
        ::close(fd);
        // A section is removed only when this call created it, so a section made by another copy
        // is never unlinked here.
        if (created) {
            ::shm_unlink(names.sharedMemoryName.c_str());
        }
        return fail("cannot size shared memory", saved);
    }
    // Any size other than 0 or kBlockSize is refused, so the mapping below never reaches past the
    // object.
    if (info.st_size != 0 && info.st_size != kSize) {
        ::close(fd);
        return fail("shared memory has the wrong size:", EINVAL);
    }
    void* mapping =
        ::mmap(nullptr, InstanceRegistry::kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // errno is saved before close, which may change it.
    const int mapError = errno;
    ::close(fd);
    if (mapping == MAP_FAILED) {
        return fail("cannot map shared memory", mapError);
    }
    if (locked) {
        lock->unlock();
    }
    error = {};
    return std::unique_ptr<SharedRegistry>(
        new SharedRegistry(std::move(lock), static_cast<unsigned char*>(mapping), created));
}

// registry_ works directly on the mapped block and asks processRuns whether a slot's owner is
// still alive.
SharedRegistry::SharedRegistry(std::unique_ptr<CrossProcessLock> lock, unsigned char* block,
                               bool created)
    : lock_(std::move(lock)),
      block_(block),
      registry_(std::span<unsigned char, InstanceRegistry::kBlockSize>(
                    block, InstanceRegistry::kBlockSize),
                processRuns),
      created_(created) {}

SharedRegistry::~SharedRegistry() {
    // Slots are released before the unmap, because releasing writes into the block.
    releaseOwnSlots();
    ::munmap(block_, InstanceRegistry::kBlockSize);
}

InstanceRegistry::ClaimResult SharedRegistry::claim(std::u16string_view serial) {
    // The slot is taken under the cross-process lock, in this process's pid.
    ScopedLock lock(*lock_);
    return registry_.claim(serial, ownPid());
}

InstanceRegistry::ClaimResult SharedRegistry::claim(std::string_view serialUtf8) {
    // The converted UTF-16 temporary lives until the end of the full expression, so it outlasts
    // the call.
    return claim(std::u16string_view(utf8ToUtf16(serialUtf8)));
}

void SharedRegistry::releaseOwnSlots() {
    ScopedLock lock(*lock_);
    registry_.releaseAll(ownPid());
}

// All kSlotCount slots are copied under one lock, so the snapshot is consistent across processes.
std::vector<InstanceRegistry::Slot> SharedRegistry::slots() {
    ScopedLock lock(*lock_);
    std::vector<InstanceRegistry::Slot> result;
    for (std::size_t i = 0; i < InstanceRegistry::kSlotCount; ++i) {
        result.push_back(registry_.slot(i));
    }
    return result;
}

}  // namespace wattline::platform
