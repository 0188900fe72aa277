// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The calling process's environment, handed unchanged to every spawned program.
extern char** environ;

namespace wattline::testing {

// A started program with its standard output (and, when asked, its standard error) on a pipe;
// killed when the object goes.
class Child {
public:
    // Both pipes are opened with O_CLOEXEC so the parent's ends do not leak into the child. The
    // dup2 actions then place the child's ends on its standard descriptors, and those copies do
    // not carry the close-on-exec flag. Because posix_spawn is used rather than posix_spawnp,
    // args[0] must be a path and is not looked up in PATH. With withStandardError, standard output
    // and standard error share one pipe, so their text arrives interleaved.
    explicit Child(const std::vector<std::string>& args, bool withInput = false,
                   bool withStandardError = false) {
        int fds[2];
        int input[2] = {-1, -1};
        if (pipe2(fds, O_CLOEXEC) != 0 || (withInput && pipe2(input, O_CLOEXEC) != 0)) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (withStandardError) {
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        }
        if (withInput) {
            posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        // The argv pointers point into the strings of args, which outlive this call.
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its copy of the write end; otherwise read would never see end of
        // file once the child exits.
        close(fds[1]);
        out_ = fds[0];
        if (withInput) {
            // Only the child keeps the read end, so closing in_ later is what gives the child end
            // of file.
            close(input[0]);
            in_ = input[1];
        }
        if (rc != 0) {
            close(out_);
            throw std::runtime_error("cannot start " + args[0]);
        }
    }
    // SIGKILL followed by waitpid reaps the child so no zombie is left. After waitExit has reaped
    // it, pid_ is -1 and this step is skipped.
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

    // Needs a Child made with withInput. A short write counts as a failure just like an error.
    void write(const std::string& text) {
        if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("cannot write to the child");
        }
    }

    // Ends the child's standard input (it reads end of file).
    void closeInput() {
        if (in_ >= 0) {
            close(in_);
            in_ = -1;
        }
    }

    // The next line of output, or empty after the wait.
    std::string readLine(std::chrono::milliseconds wait) {
        // One deadline covers all polls. Bytes after the first newline stay in buffer_ for the
        // next call: with buffer "a\nb" this returns "a" and keeps "b". A partial line at timeout
        // or end of file returns empty but stays buffered, so only readToEnd can return it.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (buffer_.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            // A remainder under one millisecond truncates to 0 and ends the wait rather than
            // calling poll with a zero timeout.
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return {};
            }
            char chunk[256];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            // A result of 0 is end of file, meaning the child closed its output.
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
        // Also returns anything readLine left in buffer_. It stops at end of file, a read error or
        // the deadline, and the swap leaves buffer_ empty.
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
            // WNOHANG lets the loop check the deadline every 10 ms instead of blocking.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // Death by a signal is folded into shell style: SIGKILL (9) gives 128 + 9 = 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    void signal(int number) { kill(pid_, number); }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string buffer_;
};

// Runs a program to its end; its output and exit status.
inline std::pair<std::string, int> run(const std::vector<std::string>& args) {
    Child child(args, false, true);
    const std::string output = child.readToEnd(std::chrono::milliseconds(5000));
    return {output, child.waitExit(std::chrono::milliseconds(5000))};
}

}  // namespace wattline::testing
