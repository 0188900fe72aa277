// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/shared_registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using wattline::InstanceRegistry;
using wattline::platform::CrossProcessLock;
using wattline::platform::SharedRegistry;
using wattline::platform::SharedRegistryError;
using wattline::platform::SharedRegistryNames;
using Claim = wattline::InstanceRegistry::ClaimResult;

namespace {

// Other copies of the program are forked children using their own registry handle. Each child
// reports "ready" through a pipe, then waits until the parent closes the "go" pipe.
class SharedRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter makes the names unique across tests in one process, and the pid makes them
        // unique across concurrent test runs.
        static std::atomic<int> counter{0};
        std::string pattern = (fs::path(::testing::TempDir()) / "wattline-reg-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        names_.sharedMemoryName = "/wattline-test-registry-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(counter++);
        names_.lockName =
            "/wattline-test-lock-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        ASSERT_EQ(::pipe(ready_), 0);
        ASSERT_EQ(::pipe(go_), 0);
    }
    void TearDown() override {
        // Closing go first lets children blocked in waitForGo return; any left, such as those in
        // pause(), are killed and then reaped.
        letGo();
        for (pid_t child : children_) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        ::close(ready_[0]);
        ::close(ready_[1]);
        ::close(go_[0]);
        ::shm_unlink(names_.sharedMemoryName.c_str());
        ::shm_unlink(names_.lockName.c_str());
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Runs body in a child; its return value is the child's exit status.
    pid_t spawn(const std::function<int()>& body) {
        // The child closes the ends it never uses. Once the parent closes go_[1], no writer is
        // left and the child's read on go_[0] sees end of file. _exit skips the exit handlers the
        // child inherited from the test process.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go_[1]);
            ::close(ready_[0]);
            ::_exit(body());
        }
        children_.push_back(pid);
        return pid;
    }
    // In the child.
    void signalReady() { (void)!::write(ready_[1], "r", 1); }
    void waitForGo() {
        // Nothing is ever written to go; the loop ends only at end of file or a read error.
        char byte = 0;
        while (::read(go_[0], &byte, 1) > 0) {
        }
    }
    // In the parent.
    bool waitReady(int count) {
        // Each ready child sends one byte. The test waits up to 20 seconds per byte and fails on
        // timeout or short read.
        for (int i = 0; i < count; ++i) {
            pollfd readable{ready_[0], POLLIN, 0};
            char byte = 0;
            if (::poll(&readable, 1, 20000) != 1 || ::read(ready_[0], &byte, 1) != 1) {
                return false;
            }
        }
        return true;
    }
    void letGo() {
        if (go_[1] >= 0) {
            ::close(go_[1]);
            go_[1] = -1;
        }
    }
    int reap(pid_t child) {
        int status = 0;
        ::waitpid(child, &status, 0);
        std::erase(children_, child);
        // Maps a death by signal to 128 plus the signal number, so a SIGKILL shows as 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::unique_ptr<SharedRegistry> openRegistry() {
        SharedRegistryError error;
        auto registry = SharedRegistry::open(names_, error);
        // EXPECT rather than ASSERT, because an ASSERT cannot return a value here; callers assert
        // on the result.
        EXPECT_TRUE(registry) << error.detail;
        return registry;
    }
    static std::vector<std::uint32_t> pidsOf(SharedRegistry& registry) {
        std::vector<std::uint32_t> pids;
        for (const auto& slot : registry.slots()) {
            pids.push_back(slot.pid);
        }
        return pids;
    }
    static bool holds(SharedRegistry& registry, pid_t pid, const std::u16string& serial) {
        for (const auto& slot : registry.slots()) {
            if (slot.pid == static_cast<std::uint32_t>(pid) && slot.serial == serial) {
                return true;
            }
        }
        return false;
    }
    static std::uint32_t self() { return static_cast<std::uint32_t>(::getpid()); }

    fs::path dir_;
    SharedRegistryNames names_;
    int ready_[2] = {-1, -1};
    int go_[2] = {-1, -1};
    std::vector<pid_t> children_;
};

// A child copy that claims one serial, then holds it until told to go and ends normally.
int claimAndHold(const SharedRegistryNames& names, const std::string& serial,
                 const std::function<void()>& ready, const std::function<void()>& waitForGo) {
    // Distinct exit codes show the parent which step failed: 10 open, 11 a new section instead of
    // the parent's, 12 the claim.
    SharedRegistryError error;
    auto registry = SharedRegistry::open(names, error);
    if (!registry) {
        return 10;
    }
    if (registry->created()) {
        return 11;
    }
    if (registry->claim(serial) != Claim::Claimed) {
        return 12;
    }
    ready();
    waitForGo();
    return 0;  // the registry's destructor releases the slot
}

}  // namespace

TEST_F(SharedRegistryTest, FirstCopyCreatesFreeSlotsSecondJoinsAndNormalEndLeavesNoSlot) {
    auto registry = openRegistry();
    ASSERT_TRUE(registry);
    EXPECT_TRUE(registry->created());
    // A newly created section has 32 slots, each with pid 0.
    EXPECT_EQ(pidsOf(*registry), std::vector<std::uint32_t>(32, 0));

    const pid_t other = spawn([&] {
        return claimAndHold(
            names_, "KTPD0001", [&] { signalReady(); }, [&] { waitForGo(); });
    });
    ASSERT_TRUE(waitReady(1));
    EXPECT_TRUE(holds(*registry, other, u"KTPD0001"));
    EXPECT_EQ(registry->claim(u"KTPD0001"), Claim::InUse);
    EXPECT_EQ(registry->claim(u"KTPD0002"), Claim::Claimed);
    // The parent already holds KTPD0002, so the narrow-string overload updates that slot.
    EXPECT_EQ(registry->claim("KTPD0003"), Claim::Updated);

    letGo();
    // Exit status 0 means every step passed; the child's destructor released its slot, so no slot
    // names it any more.
    EXPECT_EQ(reap(other), 0);
    const auto pids = pidsOf(*registry);
    EXPECT_EQ(std::count(pids.begin(), pids.end(), static_cast<std::uint32_t>(other)), 0);
    EXPECT_TRUE(holds(*registry, ::getpid(), u"KTPD0003"));
    EXPECT_EQ(registry->claim(u"KTPD0001"), Claim::Updated);  // free again

    // Dropping the handle releases this copy's slot. The section is not removed, so a later open
    // joins it and finds every slot empty.
    registry.reset();  // this copy ends normally too
    auto later = openRegistry();
    ASSERT_TRUE(later);
    EXPECT_FALSE(later->created());  // the section stays for the next copy
    EXPECT_EQ(pidsOf(*later), std::vector<std::uint32_t>(32, 0));
}

TEST_F(SharedRegistryTest, KilledCopysSlotIsReclaimedOnceItsProcessHasEnded) {
    auto registry = openRegistry();
    ASSERT_TRUE(registry);
    const pid_t victim = spawn([&] {
        return claimAndHold(
            names_, "KTPD0005", [&] { signalReady(); }, [] { ::pause(); });
    });
    ASSERT_TRUE(waitReady(1));
    EXPECT_EQ(registry->claim(u"KTPD0005"), Claim::InUse);

    ASSERT_EQ(::kill(victim, SIGKILL), 0);
    siginfo_t info{};
    // WNOWAIT waits for the death but leaves the child unreaped, so its pid is not reused while
    // the registry is checked.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(victim), &info, WEXITED | WNOWAIT), 0);
    // Dead but not yet reaped: its slot still names it, yet it no longer runs.
    EXPECT_TRUE(holds(*registry, victim, u"KTPD0005"));
    // The dead process still holds the slot, but it no longer runs, so the parent takes the serial
    // and that slot.
    EXPECT_EQ(registry->claim(u"KTPD0005"), Claim::Claimed);
    EXPECT_TRUE(holds(*registry, ::getpid(), u"KTPD0005"));
    EXPECT_EQ(reap(victim), 128 + SIGKILL);
    const auto pids = pidsOf(*registry);
    EXPECT_EQ(std::count(pids.begin(), pids.end(), static_cast<std::uint32_t>(victim)), 0);
}

TEST_F(SharedRegistryTest, ThirtyThirdCopyRunsWithoutAClaimButHeldTestersStayRefused) {
    auto registry = openRegistry();
    ASSERT_TRUE(registry);
    std::vector<pid_t> copies;
    // Each of the 32 children claims its own serial, which fills every slot.
    for (int i = 0; i < 32; ++i) {
        const std::string serial = "KTPD" + std::to_string(1000 + i);
        copies.push_back(spawn([&, serial] {
            return claimAndHold(
                names_, serial, [&] { signalReady(); }, [&] { waitForGo(); });
        }));
    }
    ASSERT_TRUE(waitReady(32));
    const auto pids = pidsOf(*registry);
    EXPECT_EQ(std::count(pids.begin(), pids.end(), 0U), 0);
    // With every slot held by a running copy, this copy gets no slot but can still run. A serial
    // held by another copy is still refused, and the parent is recorded nowhere.
    EXPECT_EQ(registry->claim(u"KTPD2000"), Claim::NoFreeSlot);
    EXPECT_EQ(registry->claim(u"KTPD1017"), Claim::InUse);
    EXPECT_EQ(std::count(pids.begin(), pids.end(), self()), 0);

    letGo();
    for (pid_t copy : copies) {
        EXPECT_EQ(reap(copy), 0);
    }
    EXPECT_EQ(pidsOf(*registry), std::vector<std::uint32_t>(32, 0));
    // Every child ended normally and released its slot, so all 32 read 0 and the serial is free
    // again.
    EXPECT_EQ(registry->claim(u"KTPD1017"), Claim::Claimed);
}

TEST_F(SharedRegistryTest, LockIsReleasedWhenItsHolderDies) {
    std::string error;
    auto lock = CrossProcessLock::open(names_.lockName, error);
    ASSERT_TRUE(lock) << error;
    const pid_t holder = spawn([&] {
        std::string childError;
        auto childLock = CrossProcessLock::open(names_.lockName, childError);
        // A zero wait makes the child's lock a single try: if it fails, the child exits with 1 and
        // never signals ready.
        if (!childLock || !childLock->lock(std::chrono::milliseconds(0))) {
            return 1;
        }
        signalReady();
        ::pause();
        return 0;
    });
    ASSERT_TRUE(waitReady(1));
    // The child holds the lock, so a 50 ms try fails.
    EXPECT_FALSE(lock->lock(std::chrono::milliseconds(50)));

    ::kill(holder, SIGKILL);
    reap(holder);
    // After the holder is killed, the lock can be taken at once, with no wait.
    EXPECT_TRUE(lock->lock(std::chrono::milliseconds(0)));
    lock->unlock();
}

TEST_F(SharedRegistryTest, UnusableRegistryGivesTheSharedMemoryFailureMessage) {
    SharedRegistryError error;
    // A lock that cannot be made (a name POSIX refuses).
    SharedRegistryNames names = names_;
    // The lock name has extra slashes, so the lock cannot be opened, and the whole registry fails
    // with the shared-memory message.
    names.lockName = "/no/such/lock";
    EXPECT_FALSE(SharedRegistry::open(names, error));
    EXPECT_EQ(error.title, "Shared memory failure");
    EXPECT_EQ(error.message,
              "Failed to open shared memory.\nWatbench will still run but it is not recommended "
              "to run more than 1 copy");
    EXPECT_FALSE(error.detail.empty());

    // A section of the wrong size is not ours to use.
    const int fd = ::shm_open(names_.sharedMemoryName.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // A 100-byte section under the registry's name fails the size check; the detail names the
    // size.
    ASSERT_EQ(::ftruncate(fd, 100), 0);
    ::close(fd);
    error = {};
    EXPECT_FALSE(SharedRegistry::open(names_, error));
    EXPECT_NE(error.detail.find("size"), std::string::npos) << error.detail;
    EXPECT_EQ(error.title, "Shared memory failure");
}

TEST(SharedRegistryNamesTest, DefaultNamesCarryTheUserIdAlone) {
    // Two copies of one user with different runtime directories share section and lock.
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // XDG_RUNTIME_DIR is restored, or unset if it was absent, before the checks, so the rest of
    // the process sees the original environment.
    const std::string before = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/a", 1);
    const auto first = SharedRegistry::defaultNames();
    ::setenv("XDG_RUNTIME_DIR", "/run/user/b", 1);
    const auto second = SharedRegistry::defaultNames();
    if (saved) {
        ::setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    const std::string uid = std::to_string(::getuid());
    EXPECT_EQ(first.sharedMemoryName, "/Watbench_pluginfo-" + uid);
    EXPECT_EQ(first.lockName, "/Watbench_pluginfo_mutex-" + uid);
    EXPECT_EQ(second.sharedMemoryName, first.sharedMemoryName);
    EXPECT_EQ(second.lockName, first.lockName);
}
