// SPDX-License-Identifier: GPL-3.0-or-later
// A real PostgreSQL server for the tests: initdb and pg_ctl from the postgresql package, in a
// temporary folder, on a free local port, as a user other than root (the server refuses root).
// One server per test program, started on first use and stopped when the program ends.
#pragma once

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "history/postgres_connection.h"
#include "support/file_text.h"

namespace wattline::testing {

class PostgresServer {
public:
    // The server, or nothing with the reason in `skip` when the server programs are not
    // installed. A server that is installed but does not start throws.
    static PostgresServer* instance(std::string& skip) {
        static std::unique_ptr<PostgresServer> server;
        if (!server) {
            const auto bin = serverPrograms();
            if (!bin) {
                skip =
                    "PostgreSQL server programs (initdb, pg_ctl) are not installed: install the "
                    "postgresql package to run the PostgreSQL store tests";
                return nullptr;
            }
            server.reset(new PostgresServer(*bin));
        }
        return server.get();
    }

    ~PostgresServer() {
        run(pgCtl() + " -D " + data() + " -m immediate stop >/dev/null 2>&1");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string url(const std::string& database) const {
        return "postgresql://wattline@127.0.0.1:" + std::to_string(port_) + "/" + database;
    }

    // A new, empty database on the server; its URL.
    std::string createDatabase() {
        static std::atomic<int> count{0};
        const std::string name =
            "wattline_" + std::to_string(::getpid()) + "_" + std::to_string(++count);
        history::openPostgresConnection(url("postgres"))->execute("CREATE DATABASE " + name);
        return url(name);
    }

private:
    explicit PostgresServer(std::filesystem::path bin) : bin_(std::move(bin)) {
        char pattern[] = "/tmp/wattline-postgres-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("cannot make a folder for the PostgreSQL server");
        }
        folder_ = pattern;
        // The server refuses to run as root: then it runs as the package's own user.
        if (::geteuid() == 0) {
            const passwd* user = ::getpwnam("postgres");
            if (user == nullptr) {
                user = ::getpwnam("nobody");
            }
            if (user == nullptr || ::chown(folder_.c_str(), user->pw_uid, user->pw_gid) != 0) {
                throw std::runtime_error("no user to run the PostgreSQL server as");
            }
            asUser_ = std::string("runuser -u ") + user->pw_name + " -- ";
        }
        if (!run(asUser_ + (bin_ / "initdb").string() + " -D " + data() +
                 " -U wattline -A trust -E UTF8 --no-sync >" + folder_.string() +
                 "/initdb.log 2>&1")) {
            throw std::runtime_error("initdb failed: " + fileText(folder_ / "initdb.log"));
        }
        // A port that was free a moment ago may be taken meanwhile: try a few.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = freePort();
            if (run(pgCtl() + " -D " + data() + " -l " + folder_.string() +
                    "/server.log -w -t 60 -o \"-p " + std::to_string(port_) +
                    " -c listen_addresses=127.0.0.1 -k " + folder_.string() +
                    " -c fsync=off\" start >/dev/null 2>&1")) {
                return;
            }
        }
        throw std::runtime_error("the PostgreSQL server did not start: " +
                                 fileText(folder_ / "server.log"));
    }

    static std::optional<std::filesystem::path> serverPrograms() {
        std::error_code error;
        std::optional<std::filesystem::path> newest;
        for (const auto& entry :
             std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
            const auto bin = entry.path() / "bin";
            if (std::filesystem::exists(bin / "initdb") &&
                std::filesystem::exists(bin / "pg_ctl") && (!newest || bin > *newest)) {
                newest = bin;
            }
        }
        return newest;
    }

    static int freePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        int port = 0;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port = ntohs(address.sin_port);
        }
        ::close(fd);
        return port;
    }

    bool run(const std::string& command) const {
        // From the server's folder: the server user may not enter the current one.
        return std::system(("cd " + folder_.string() + " && " + command).c_str()) == 0;
    }
    std::string pgCtl() const { return asUser_ + (bin_ / "pg_ctl").string(); }
    std::string data() const { return (folder_ / "data").string(); }

    std::filesystem::path bin_;
    std::filesystem::path folder_;
    std::string asUser_;
    int port_ = 0;
};

}  // namespace wattline::testing
