// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/instance_registry.h"
#include "app/tester_claims.h"

namespace wattline::platform {

// A lock shared by processes: flock on a POSIX shared memory object used only as a lock, so the
// kernel releases it when its holder ends, however it ends. Not for use by two threads of one
// process at once.
class CrossProcessLock {
public:
    // Opens (creates, mode 0600) the lock object "/name"; null and the reason when that fails or
    // when the object belongs to another user.
    static std::unique_ptr<CrossProcessLock> open(const std::string& name, std::string& error);
    ~CrossProcessLock();
    CrossProcessLock(const CrossProcessLock&) = delete;
    CrossProcessLock& operator=(const CrossProcessLock&) = delete;

    // Waits at most timeout for the lock; false when it stayed taken (or cannot be taken).
    bool lock(std::chrono::milliseconds timeout);
    void unlock();

private:
    explicit CrossProcessLock(int fd) : fd_(fd) {}
    int fd_ = -1;
    bool locked_ = false;
};

// Where the registry of the running copies lives.
struct SharedRegistryNames {
    std::string sharedMemoryName;  // POSIX shared memory object, "/name"
    std::string lockName;          // POSIX shared memory object taken as the lock, "/name"
};

// The registry's user texts, shown by the user interface when the registry cannot be had.
inline constexpr std::string_view kSharedMemoryFailureTitle = "Shared memory failure";
inline constexpr std::string_view kSharedMemoryFailureMessage =
    "Failed to open shared memory.\nWatbench will still run but it is not recommended to run "
    "more than 1 copy";

struct SharedRegistryError {
    std::string title;    // kSharedMemoryFailureTitle
    std::string message;  // kSharedMemoryFailureMessage
    std::string detail;   // what failed and why, for logs
};

// The instance registry in POSIX shared memory (1408 bytes, mode 0600, zero-filled by the copy
// that creates it), guarded by a CrossProcessLock. Every slot access takes the lock, waiting at
// most 5000 ms; after that the operation goes on without it, as a copy stuck elsewhere must
// not block this one for ever. Slots of processes that no longer run count as free.
//
// Used on the user interface thread only.
class SharedRegistry {
public:
    static constexpr std::chrono::milliseconds kLockTimeout{5000};

    // "/Watbench_pluginfo-<uid>" and "Watbench_pluginfo_mutex" in $XDG_RUNTIME_DIR, else in
    // /tmp/wattline-<uid>/ (created with mode 0700).
    static SharedRegistryNames defaultNames();

    // Joins the registry, creating it when this is the first copy. Null when the registry
    // cannot be had; the program then runs without the in-use check and shows error's message.
    static std::unique_ptr<SharedRegistry> open(const SharedRegistryNames& names,
                                                SharedRegistryError& error);

    // Releases this copy's slots.
    ~SharedRegistry();
    SharedRegistry(const SharedRegistry&) = delete;
    SharedRegistry& operator=(const SharedRegistry&) = delete;

    // Records the serial of the tester this copy selects; InUse means another running copy
    // holds it and the selection must be refused.
    InstanceRegistry::ClaimResult claim(std::u16string_view serial);
    InstanceRegistry::ClaimResult claim(std::string_view serialUtf8);

    // Frees this copy's slots (also done by the destructor).
    void releaseOwnSlots();

    // A copy of all slots, read under the lock.
    std::vector<InstanceRegistry::Slot> slots();

    // True when this copy created the shared memory.
    bool created() const { return created_; }

private:
    SharedRegistry(std::unique_ptr<CrossProcessLock> lock, unsigned char* block, bool created);

    std::unique_ptr<CrossProcessLock> lock_;
    unsigned char* block_ = nullptr;  // the mapping; shared with the other copies
    InstanceRegistry registry_;
    bool created_ = false;
};

// Whether a process with that id exists (kill with signal 0; a permission error means it does).
bool processRuns(std::uint32_t pid);

// The registry as tester selection uses it. The registry knows this copy's own process id.
class SharedRegistryClaims final : public TesterClaims {
public:
    explicit SharedRegistryClaims(SharedRegistry& registry) : registry_(registry) {}
    ClaimOutcome claim(const std::string& serial, std::uint32_t) override {
        return toClaimOutcome(registry_.claim(std::string_view(serial)));
    }

private:
    SharedRegistry& registry_;
};

}  // namespace wattline::platform
