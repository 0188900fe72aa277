// SPDX-License-Identifier: GPL-3.0-or-later
// The databases the store tests run on: a real SQLite file in a temporary folder, and a fresh
// database on a real PostgreSQL server.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "history/sqlite_connection.h"
#include "postgres_server.h"

namespace wattline::testing {

struct SqliteBackend {
    static std::string freshLocation(const std::filesystem::path& folder, std::string&) {
        return (folder / "history.sqlite").string();
    }
    static std::unique_ptr<history::SqlConnection> connect(const std::string& location) {
        return history::openSqliteConnection(location);
    }
};

struct PostgresBackend {
    static std::string freshLocation(const std::filesystem::path&, std::string& skip) {
        PostgresServer* server = PostgresServer::instance(skip);
        return server ? server->createDatabase() : std::string();
    }
    static std::unique_ptr<history::SqlConnection> connect(const std::string& location) {
        return history::openPostgresConnection(location);
    }
};

struct BackendNames {
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, SqliteBackend> ? "Sqlite" : "Postgres";
    }
};

// A temporary folder per test, and the store's location on the backend.
template <typename Backend>
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("wattline-history-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::string skip;
        location = Backend::freshLocation(folder, skip);
        if (location.empty()) {
            GTEST_SKIP() << skip;
        }
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
    std::string location;
};

}  // namespace wattline::testing
