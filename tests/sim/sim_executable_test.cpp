// SPDX-License-Identifier: GPL-3.0-or-later
// The wattline-sim executable next to wattline-cli, as a user runs them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/source_presets.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A started program with its standard output on a pipe.
class Child {
public:
    explicit Child(const std::vector<std::string>& args, bool withInput = false) {
        int fds[2];
        int input[2] = {-1, -1};
        if (pipe2(fds, O_CLOEXEC) != 0 || (withInput && pipe2(input, O_CLOEXEC) != 0)) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (withInput) {
            posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
        if (withInput) {
            close(input[0]);
            in_ = input[1];
        }
        if (rc != 0) {
            close(out_);
            throw std::runtime_error("cannot start " + args[0]);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        if (in_ >= 0) {
            close(in_);
        }
    }

    void write(const std::string& text) {
        ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The next line of output, or empty after the wait.
    std::string readLine(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (buffer_.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return {};
            }
            char chunk[256];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                return {};
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        const auto nl = buffer_.find('\n');
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
    }

    // Everything up to the end of output (or the wait).
    std::string readToEnd(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char chunk[256];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        std::string all;
        all.swap(buffer_);
        return all;
    }

    // Exit status once ended within the wait, else -1.
    int waitExit(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    void signal(int number) { kill(pid_, number); }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string buffer_;
};

// Runs a program to its end; its output and exit status.
std::pair<std::string, int> run(const std::vector<std::string>& args) {
    Child child(args);
    const std::string output = child.readToEnd(5000ms);
    return {output, child.waitExit(5000ms)};
}

class SimExecutableTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/wattline-sim-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        dir_ = root_ / "testers";
        setenv("WATTLINE_TESTER_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
        unsetenv("WATTLINE_TESTER_DIR");
    }

    fs::path root_;
    fs::path dir_;
};

TEST_P(SimExecutableTest, AnnouncesItselfServesTheCliAndWithdrawsOnSignal) {
    Child sim({WATTLINE_SIM_PATH, "--serial", "KTPD0001", "--model", "20", "--firmware", "46",
               "--source", "pd65w"});
    const std::string ptyPath = sim.readLine(5000ms);
    ASSERT_TRUE(ptyPath.starts_with("/dev/")) << ptyPath;
    const fs::path file = dir_ / "KTPD0001";
    ASSERT_TRUE(fs::exists(file));
    std::string announced;
    std::getline(std::ifstream(file), announced);
    EXPECT_EQ(announced, ptyPath);

    const auto [list, listStatus] = run({WATTLINE_CLI_PATH, "list"});
    EXPECT_EQ(listStatus, 0);
    EXPECT_NE(list.find("KTPD0001\t" + ptyPath + "\tannounced"), std::string::npos) << list;

    const auto [identity, identifyStatus] =
        run({WATTLINE_CLI_PATH, "--serial", "KTPD0001", "identify"});
    EXPECT_EQ(identifyStatus, 0);
    EXPECT_NE(identity.find("Model: KT450 (Hardware Revision: 2.1)"), std::string::npos)
        << identity;
    EXPECT_NE(identity.find("Firmware Version: 4.6"), std::string::npos) << identity;

    sim.signal(GetParam());
    EXPECT_EQ(sim.waitExit(5000ms), 0);
    EXPECT_FALSE(fs::exists(file));
}

INSTANTIATE_TEST_SUITE_P(Signals, SimExecutableTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& param) {
                             return std::string(param.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

TEST(SimExecutableInteractiveTest, CommandsOnStandardInputDriveThePort) {
    Child sim({WATTLINE_SIM_PATH, "--no-announce", "--detached", "--interactive"}, true);
    EXPECT_TRUE(sim.readLine(5000ms).starts_with("/dev/"));
    EXPECT_TRUE(sim.readLine(5000ms).starts_with("commands:"));
    sim.write("status\n");
    EXPECT_EQ(sim.readLine(5000ms), "no source attached");
    sim.write("attach\nstatus\n");
    EXPECT_TRUE(sim.readLine(5000ms).starts_with("profile 0: 5000 mV, rated 3000 mA"));
    sim.write("source qc3\nstatus\n");
    EXPECT_EQ(sim.readLine(5000ms), "source qc3");
    EXPECT_TRUE(sim.readLine(5000ms).starts_with("profile 0: 5000 mV, rated 1500 mA"));
    sim.write("source nope\n");
    EXPECT_TRUE(sim.readLine(5000ms).starts_with("commands:")) << "unknown input shows the help";
    sim.write("quit\n");
    EXPECT_EQ(sim.waitExit(5000ms), 0);
}

TEST(SimExecutableOptionsTest, HelpNamesEveryPresetAndBadOptionsAreRefused) {
    const auto [help, helpStatus] = run({WATTLINE_SIM_PATH, "--help"});
    EXPECT_EQ(helpStatus, 0);
    for (const auto& preset : wattline::sim::sourcePresets()) {
        EXPECT_NE(help.find("  " + std::string(preset.name) + " "), std::string::npos)
            << preset.name;
    }
    for (const char* option : {"--serial", "--model", "--firmware", "--source", "--detached",
                               "--no-announce", "--paced", "--interactive"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(run({WATTLINE_SIM_PATH, "--source", "nope"}).second, 2);
    EXPECT_EQ(run({WATTLINE_SIM_PATH, "--model", "15"}).second, 2);
    EXPECT_EQ(run({WATTLINE_SIM_PATH, "--firmware", "x"}).second, 2);
    EXPECT_EQ(run({WATTLINE_SIM_PATH, "--bogus"}).second, 2);
    EXPECT_EQ(run({WATTLINE_SIM_PATH, "--serial", "ABC", "--no-announce"}).second, 1);
}

}  // namespace
