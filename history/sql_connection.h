// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wattline::history {

// A value bound to a statement's $1, $2, ... (never written into the SQL text).
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;
// One result row, each column as text (numbers written exactly, NULL as nothing).
using SqlRow = std::vector<std::optional<std::string>>;

// One connection to a database, the part of a driver that the store uses. The SQL is the same
// for every driver: $1, $2, ... for parameters, standard types. Every call throws StoreError on
// failure.
class SqlConnection {
public:
    enum class Dialect { Sqlite, Postgres };

    SqlConnection() = default;
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;
    virtual ~SqlConnection() = default;

    virtual Dialect dialect() const = 0;
    // One statement with bound parameters; the rows it returns.
    virtual std::vector<SqlRow> query(std::string_view sql,
                                      const std::vector<SqlValue>& parameters = {}) = 0;
    // Statements without parameters (the schema steps), several separated by semicolons.
    virtual void execute(std::string_view script) = 0;
    virtual bool hasTable(std::string_view name) = 0;

    // Read: one consistent snapshot for several statements. Write: holds the write lock from its
    // start, so that writers from several processes queue instead of failing halfway. Schema:
    // a write that also takes the database's schema lock, so that two programs never upgrade at
    // once.
    enum class TransactionKind { Read, Write, Schema };
    virtual void begin(TransactionKind kind) = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;

    // Called once before the schema of an existing database is upgraded from `fromVersion`.
    virtual void backupBeforeUpgrade(int fromVersion) = 0;
};

// Rolls back unless committed, so that an error halfway leaves nothing behind.
class Transaction {
public:
    Transaction(SqlConnection& connection, SqlConnection::TransactionKind kind)
        : connection_(connection) {
        connection_.begin(kind);
    }
    ~Transaction() {
        if (!done_) {
            connection_.rollback();
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit() {
        connection_.commit();
        done_ = true;
    }

private:
    SqlConnection& connection_;
    bool done_ = false;
};

// Numbers as the drivers exchange them: the shortest text that reads back to the same value,
// with a point whatever the locale.
std::string sqlNumberText(double value);
std::string sqlNumberText(std::int64_t value);
// Reads such a text; a StoreError naming `what` when it is not a number.
double sqlDouble(const std::optional<std::string>& text, std::string_view what);
std::int64_t sqlInteger(const std::optional<std::string>& text, std::string_view what);

}  // namespace wattline::history
