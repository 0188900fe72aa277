// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/sqlite_connection.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "history/run_store.h"

namespace wattline::history {

namespace {

// Long enough for another program's run to be written, short enough to give up on a stuck one.
constexpr int kBusyTimeoutMs = 30000;

// Owns one prepared statement for the length of a query and finalizes it on destruction. Copying
// is deleted, so the handle is finalized exactly once.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql) {
        const char* tail = nullptr;
        // Only the first statement in sql is compiled. Any text after it is left in tail and never
        // run, so several statements in one string must go through execute.
        if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail) !=
            SQLITE_OK) {
            throw StoreError(std::string("the history database refused a statement: ") +
                             sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

class SqliteConnection final : public SqlConnection {
public:
    explicit SqliteConnection(const std::string& path) : path_(path) {
        // SQLITE_OPEN_CREATE turns a missing file into a new, empty database.
        const int rc = sqlite3_open_v2(path.c_str(), &db_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            // SQLite may hand back a handle even when opening fails, so its message is preferred
            // and the handle is then closed. Without a handle, the result code is turned into
            // text.
            const std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            throw StoreError("cannot open the history database " + path + ": " + reason);
        }
        // Each statement waits up to 30 s for another connection's lock before it reports busy.
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        try {
            // The first statement reads the file: a file that is no database fails here.
            useWriteAheadLog();
            execute("PRAGMA foreign_keys = ON");
        } catch (const StoreError& error) {
            // The handle is closed here because a constructor that throws never runs the
            // destructor.
            sqlite3_close(db_);
            throw StoreError("cannot use the history database " + path + ": " + error.what());
        }
    }
    ~SqliteConnection() override { sqlite3_close(db_); }

    // Two programs opening a new database at once both ask for the write-ahead log; SQLite
    // answers one of them "busy" at once, without waiting (waiting could deadlock), so that
    // one asks again for as long as it would wait for a lock.
    void useWriteAheadLog() {
        const auto giveUp =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
        for (;;) {
            try {
                query("PRAGMA journal_mode = WAL", {});
                return;
            } catch (const StoreError&) {
                // Only busy and locked are retried, every 10 ms. Any other error, or a busy error
                // after the deadline, is rethrown unchanged.
                const int code = sqlite3_errcode(db_);
                if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) ||
                    std::chrono::steady_clock::now() >= giveUp) {
                    throw;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    Dialect dialect() const override { return Dialect::Sqlite; }

    // Steps the statement to completion and collects each result row. A statement with no results,
    // such as an INSERT without RETURNING, gives an empty vector.
    std::vector<SqlRow> query(std::string_view sql,
                              const std::vector<SqlValue>& parameters) override {
        Statement statement(db_, sql);
        bind(statement.get(), parameters);
        std::vector<SqlRow> rows;
        for (;;) {
            const int rc = sqlite3_step(statement.get());
            if (rc == SQLITE_DONE) {
                return rows;
            }
            // Any step result other than a row or done is an error and ends the query.
            if (rc != SQLITE_ROW) {
                throw StoreError(std::string("the history database failed: ") +
                                 sqlite3_errmsg(db_));
            }
            rows.push_back(readRow(statement.get()));
        }
    }

    // Runs a script that may hold several statements and returns no rows. The message sqlite3_exec
    // allocates is freed before throwing.
    void execute(std::string_view script) override {
        char* message = nullptr;
        if (sqlite3_exec(db_, std::string(script).c_str(), nullptr, nullptr, &message) !=
            SQLITE_OK) {
            const std::string reason = message ? message : sqlite3_errmsg(db_);
            sqlite3_free(message);
            throw StoreError("the history database failed: " + reason);
        }
    }

    // The table name is bound as a value, so it never enters the SQL text.
    bool hasTable(std::string_view name) override {
        return !query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = $1",
                      {std::string(name)})
                    .empty();
    }

    void begin(TransactionKind kind) override {
        // IMMEDIATE takes the write lock now: a writer that has to wait does so before it
        // wrote anything, instead of failing on a lock upgrade halfway through.
        execute(kind == TransactionKind::Read ? "BEGIN" : "BEGIN IMMEDIATE");
    }
    void commit() override { execute("COMMIT"); }
    // Rollback ignores its result and cannot throw, so it can run while an exception is unwinding.
    void rollback() noexcept override { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

    void backupBeforeUpgrade(int fromVersion) override {
        // The first backup of a version is the one to keep: a failed upgrade tried again must
        // not replace it with a half-upgraded copy.
        const std::string target = path_ + ".v" + std::to_string(fromVersion) + ".backup";
        if (std::filesystem::exists(target)) {
            return;
        }
        sqlite3* copy = nullptr;
        bool done = sqlite3_open(target.c_str(), &copy) == SQLITE_OK;
        if (done) {
            sqlite3_backup* backup = sqlite3_backup_init(copy, "main", db_, "main");
            // A step of -1 copies every page in one call. finish runs even after a failed step,
            // and its result is combined with the step's.
            done = backup != nullptr && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
            done = sqlite3_backup_finish(backup) == SQLITE_OK && done;
        }
        // The message is read before the copy's handle is closed; a null handle means sqlite3_open
        // could not allocate one.
        const std::string reason = copy ? sqlite3_errmsg(copy) : "out of memory";
        sqlite3_close(copy);
        if (!done) {
            std::error_code ignored;
            // A failed copy is deleted so that the next attempt does not find it and skip the
            // backup. An error while removing it is ignored.
            std::filesystem::remove(target, ignored);
            throw StoreError("cannot back up the history database to " + target +
                             " before upgrading it: " + reason);
        }
    }

private:
    // Binds by name, so that $2 is the second value wherever it stands in the statement.
    void bind(sqlite3_stmt* stmt, const std::vector<SqlValue>& parameters) {
        // The statement's parameter count must equal the number of values: a statement using
        // $1..$13 needs exactly 13.
        const int count = sqlite3_bind_parameter_count(stmt);
        if (count != static_cast<int>(parameters.size())) {
            throw StoreError("the history database was given " + std::to_string(parameters.size()) +
                             " values for " + std::to_string(count) + " parameters");
        }
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const std::string name = "$" + std::to_string(i + 1);
            // Index 0 means the statement has no parameter of that name.
            const int index = sqlite3_bind_parameter_index(stmt, name.c_str());
            if (index == 0) {
                throw StoreError("a statement lacks the parameter " + name);
            }
            const SqlValue& value = parameters[i];
            int rc = SQLITE_OK;
            if (const auto* integer = std::get_if<std::int64_t>(&value)) {
                rc = sqlite3_bind_int64(stmt, index, *integer);
            } else if (const auto* number = std::get_if<double>(&value)) {
                rc = sqlite3_bind_double(stmt, index, *number);
            } else if (const auto* text = std::get_if<std::string>(&value)) {
                // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the value may go
                // away before the statement is stepped.
                rc = sqlite3_bind_text64(stmt, index, text->data(), text->size(), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
            } else {
                // A value holding none of integer, double or text is bound as NULL.
                rc = sqlite3_bind_null(stmt, index);
            }
            if (rc != SQLITE_OK) {
                throw StoreError(std::string("cannot bind a value: ") + sqlite3_errmsg(db_));
            }
        }
    }

    // Every column comes back as optional text. NULL stays empty, integers and floats are turned
    // into text by sqlNumberText, and text or blobs are copied byte for byte.
    static SqlRow readRow(sqlite3_stmt* stmt) {
        SqlRow row;
        const int columns = sqlite3_column_count(stmt);
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_NULL:
                    row.emplace_back();
                    break;
                case SQLITE_INTEGER:
                    row.emplace_back(sqlNumberText(std::int64_t{sqlite3_column_int64(stmt, c)}));
                    break;
                case SQLITE_FLOAT:
                    row.emplace_back(sqlNumberText(sqlite3_column_double(stmt, c)));
                    break;
                default: {
                    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, c));
                    const int size = sqlite3_column_bytes(stmt, c);
                    // A zero-length value may yield a null pointer; it reads as an empty string
                    // rather than as NULL.
                    row.emplace_back(bytes ? std::string(bytes, static_cast<std::size_t>(size))
                                           : std::string());
                    break;
                }
            }
        }
        return row;
    }

    std::string path_;
    sqlite3* db_ = nullptr;
};

}  // namespace

// Callers get the connection only through the SqlConnection interface.
std::unique_ptr<SqlConnection> openSqliteConnection(const std::string& path) {
    return std::make_unique<SqliteConnection>(path);
}

}  // namespace wattline::history
