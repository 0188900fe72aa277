// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/postgres_connection.h"

#include <libpq-fe.h>

#include "history/run_store.h"

namespace wattline::history {

namespace {

// Any fixed number: the key of the lock that keeps two programs from upgrading at once.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7265746)";

// libpq's messages end in a line break (sometimes several lines): the first line is enough.
std::string firstLine(const char* message) {
    // A null message is read as empty text. When there is no line break, find returns npos and
    // substr keeps the whole text.
    std::string text = message ? message : "";
    text = text.substr(0, text.find('\n'));
    // A message that starts with a line break leaves nothing, so a fixed text stands in.
    return text.empty() ? std::string("unknown error") : text;
}

// Every PGresult is held in a Result, so it is cleared on each path out, including when check
// throws.
struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

class PostgresConnection final : public SqlConnection {
public:
    explicit PostgresConnection(const std::string& url) {
        // The URL's own settings come later and win; connect_timeout keeps a server that is down
        // or unreachable from holding the test up for long.
        const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
        const char* values[] = {"10", "wattline", url.c_str(), nullptr};
        // The last argument, 1, makes libpq read the dbname value as a connection URL. Its
        // settings then override the two defaults listed before it.
        conn_ = PQconnectdbParams(keywords, values, 1);
        if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
            const std::string reason =
                conn_ ? firstLine(PQerrorMessage(conn_)) : std::string("out of memory");
            PQfinish(conn_);
            throw StoreError("cannot connect to the history database " + url + ": " + reason);
        }
        // The server's notices ("relation already exists, skipping") are not for the user.
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
        // A constructor that throws never runs its destructor, so the connection is finished here
        // before each throw.
        if (PQsetClientEncoding(conn_, "UTF8") != 0) {
            PQfinish(conn_);
            throw StoreError("the history database " + url + " does not take UTF-8 text");
        }
    }
    ~PostgresConnection() override { PQfinish(conn_); }

    Dialect dialect() const override { return Dialect::Postgres; }

    std::vector<SqlRow> query(std::string_view sql,
                              const std::vector<SqlValue>& parameters) override {
        // All strings are sized before any c_str is taken, so no reallocation can move them while
        // PQexecParams reads the pointers. An entry left nullptr is sent as SQL NULL.
        std::vector<std::string> texts(parameters.size());
        std::vector<const char*> values(parameters.size(), nullptr);
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const SqlValue& value = parameters[i];
            if (const auto* integer = std::get_if<std::int64_t>(&value)) {
                texts[i] = sqlNumberText(*integer);
            } else if (const auto* number = std::get_if<double>(&value)) {
                texts[i] = sqlNumberText(*number);
            } else if (const auto* text = std::get_if<std::string>(&value)) {
                texts[i] = *text;
            } else {
                continue;  // NULL
            }
            values[i] = texts[i].c_str();
        }
        // The null types, lengths and formats send every parameter as text, and the final 0 asks
        // for text results.
        Result result(PQexecParams(conn_, std::string(sql).c_str(), static_cast<int>(values.size()),
                                   nullptr, values.data(), nullptr, nullptr, 0));
        check(result.get());
        std::vector<SqlRow> rows;
        const int count = PQntuples(result.get());
        const int columns = PQnfields(result.get());
        for (int r = 0; r < count; ++r) {
            SqlRow row;
            for (int c = 0; c < columns; ++c) {
                // libpq returns an empty string for a NULL field, so NULL is tested first and
                // stored as a default-constructed value.
                if (PQgetisnull(result.get(), r, c)) {
                    row.emplace_back();
                } else {
                    row.emplace_back(
                        std::string(PQgetvalue(result.get(), r, c),
                                    static_cast<std::size_t>(PQgetlength(result.get(), r, c))));
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    void execute(std::string_view script) override {
        Result result(PQexec(conn_, std::string(script).c_str()));
        check(result.get());
    }

    bool hasTable(std::string_view name) override {
        return !query(
                    "SELECT 1 FROM information_schema.tables "
                    "WHERE table_schema = current_schema() AND table_name = $1",
                    {std::string(name)})
                    .empty();
    }

    // Read transactions see one snapshot across all their queries. Schema transactions take an
    // advisory lock that the server releases at COMMIT or ROLLBACK, so a second program waits
    // there.
    void begin(TransactionKind kind) override {
        switch (kind) {
            case TransactionKind::Read:
                execute("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
                break;
            case TransactionKind::Write:
                execute("BEGIN");
                break;
            case TransactionKind::Schema:
                execute("BEGIN");
                execute(kSchemaLock);
                break;
        }
    }
    void commit() override { execute("COMMIT"); }
    // Errors are ignored and the result is cleared, so this can run while an exception unwinds.
    void rollback() noexcept override { PQclear(PQexec(conn_, "ROLLBACK")); }

    // A server's database is backed up by whoever runs the server.
    void backupBeforeUpgrade(int) override {}

private:
    // A null result counts as fatal, and its message then comes from the connection itself.
    void check(PGresult* result) {
        const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            throw StoreError(
                "the history database failed: " +
                firstLine(result ? PQresultErrorMessage(result) : PQerrorMessage(conn_)));
        }
    }

    PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<SqlConnection> openPostgresConnection(const std::string& url) {
    return std::make_unique<PostgresConnection>(url);
}

}  // namespace wattline::history
