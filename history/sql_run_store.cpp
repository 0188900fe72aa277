// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/sql_run_store.h"

#include <algorithm>

#include "history/schema.h"

namespace wattline::history {

namespace {

// Maps an absent number to SQL NULL (the default SqlValue), so an unset optional reading is stored
// as NULL rather than as zero.
SqlValue optionalNumber(const std::optional<double>& value) {
    return value ? SqlValue(*value) : SqlValue();
}

// The read-side inverse of optionalNumber: a NULL column arrives as an empty optional and stays
// empty, while any text is parsed by sqlDouble under the given description.
std::optional<double> readOptional(const std::optional<std::string>& text, std::string_view what) {
    return text ? std::optional<double>(sqlDouble(text, what)) : std::nullopt;
}

// NULL text reads as the empty string, so every text field of a Run or RunSummary is filled even
// when its column is NULL.
std::string textOf(const std::optional<std::string>& text) {
    return text.value_or(std::string());
}

// Turns the stored test name back into a TestKind. A name parseTestKind does not know, including a
// NULL column read as empty, ends the whole read with StoreError instead of guessing a kind.
TestKind readTest(const std::optional<std::string>& text) {
    const auto kind = parseTestKind(textOf(text));
    if (!kind) {
        throw StoreError("the history database holds a run of an unknown test '" + textOf(text) +
                         "'");
    }
    return *kind;
}

// Follows the same rule as readTest: an unknown or NULL verdict throws StoreError.
Verdict readVerdict(const std::optional<std::string>& text) {
    const auto verdict = parseVerdict(textOf(text));
    if (!verdict) {
        throw StoreError("the history database holds an unknown verdict '" + textOf(text) + "'");
    }
    return *verdict;
}

std::string text(std::string_view view) {
    return std::string(view);
}

// readSummary reads these columns by position, so their order here must match its at(0) to at(6).
constexpr std::string_view kSummaryColumns =
    "SELECT id, time_utc, label, fingerprint, test, verdict, complete FROM runs";

// Column 6 holds the 1 or 0 that store writes; any nonzero value reads as complete.
RunSummary readSummary(const SqlRow& row) {
    RunSummary summary;
    summary.id = sqlInteger(row.at(0), "a run's id");
    summary.timeUtc = textOf(row.at(1));
    summary.label = textOf(row.at(2));
    summary.fingerprint = textOf(row.at(3));
    summary.test = readTest(row.at(4));
    summary.verdict = readVerdict(row.at(5));
    summary.complete = sqlInteger(row.at(6), "a run's complete flag") != 0;
    return summary;
}

}  // namespace

SqlRunStore::SqlRunStore(std::unique_ptr<SqlConnection> connection) : db_(std::move(connection)) {
    upgradeSchema(*db_);
}

std::int64_t SqlRunStore::store(const Run& run) {
    // One transaction: a program killed halfway leaves no trace of the run.
    Transaction transaction(*db_, SqlConnection::TransactionKind::Write);
    // The runs row goes in first because its RETURNING id is needed by every child row. The
    // complete flag is written as integer 1 or 0, and test and verdict are written as their names.
    const auto inserted = db_->query(
        "INSERT INTO runs (time_utc, tester_model, tester_serial, tester_firmware, "
        "tester_hardware, tester_vbus_calibrated, tester_current_calibrated, fingerprint, label, "
        "test, summary, verdict, complete) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) RETURNING id",
        {run.timeUtc, run.tester.model, run.tester.serial, run.tester.firmware,
         run.tester.hardwareRevision, run.tester.vbusCalibrated, run.tester.currentCalibrated,
         run.fingerprint, run.label, text(testKindName(run.test)), run.summary,
         text(verdictName(run.verdict)), std::int64_t{run.complete ? 1 : 0}});
    // Guards against a driver that returns no row, or an empty row, for RETURNING. Throwing here
    // leaves the transaction uncommitted.
    if (inserted.empty() || inserted.front().empty()) {
        throw StoreError("the history database gave the new run no id");
    }
    const std::int64_t id = sqlInteger(inserted.front().front(), "the new run's id");
    // Each profile's position is its index, so find's ORDER BY position returns the profiles in
    // the order they were given.
    for (std::size_t i = 0; i < run.profiles.size(); ++i) {
        db_->query("INSERT INTO run_profiles (run_id, position, line) VALUES ($1, $2, $3)",
                   {id, static_cast<std::int64_t>(i), run.profiles[i]});
    }
    for (std::size_t i = 0; i < run.parameters.size(); ++i) {
        db_->query(
            "INSERT INTO run_parameters (run_id, position, name, value) VALUES ($1, $2, $3, $4)",
            {id, static_cast<std::int64_t>(i), run.parameters[i].first, run.parameters[i].second});
    }
    // Rows are written last, in the same transaction, and the commit only follows once every
    // insert has succeeded.
    storeRows(id, run.rows);
    transaction.commit();
    return id;
}

void SqlRunStore::storeRows(std::int64_t id, const std::vector<RunRow>& rows) {
    // Many rows to one statement: a real-time run with every reading has hundreds of thousands,
    // and one round trip each would keep a server busy for minutes.
    constexpr std::size_t kRowsPerStatement = 200;
    // Must equal both the number of columns listed and the number of values appended per row; the
    // placeholder numbering below counts on it.
    constexpr std::size_t kColumns = 11;
    // Batches hold 200 rows each. For example, 450 rows become statements of 200, 200 and 50 rows,
    // the last one sized by count.
    for (std::size_t first = 0; first < rows.size(); first += kRowsPerStatement) {
        const std::size_t count = std::min(kRowsPerStatement, rows.size() - first);
        std::string sql =
            "INSERT INTO run_rows (run_id, position, voltage_v, current_ma, measured_ma, power_w, "
            "time_us, lower_v, upper_v, verdict, note) VALUES ";
        std::vector<SqlValue> values;
        values.reserve(count * kColumns);
        for (std::size_t i = first; i < first + count; ++i) {
            const RunRow& row = rows[i];
            sql += i == first ? "(" : ", (";
            for (std::size_t c = 1; c <= kColumns; ++c) {
                // Placeholders continue from the values already queued. The first row of a batch
                // gets $1..$11 and the second gets $12..$22, because values.size() is 11 when its
                // loop starts.
                sql += (c == 1 ? "$" : ", $") + std::to_string(values.size() + c);
            }
            sql += ")";
            // Values are appended in the column list's order. position is the row's index in the
            // whole run (i), not in the batch.
            values.insert(
                values.end(),
                {id, static_cast<std::int64_t>(i), row.voltageV, optionalNumber(row.currentMa),
                 optionalNumber(row.measuredMa), optionalNumber(row.powerW),
                 optionalNumber(row.timeUs), optionalNumber(row.lowerV), optionalNumber(row.upperV),
                 text(verdictName(row.verdict)), row.note});
        }
        db_->query(sql, values);
    }
}

std::vector<RunSummary> SqlRunStore::list(const RunFilter& filter) {
    // Fixed clauses, values bound: only the parameter numbers depend on the filter.
    std::string sql(kSummaryColumns);
    std::vector<SqlValue> values;
    // Each condition appends its value first and then uses values.size() as its number. With a
    // label and a test set, the query becomes "... WHERE label = $1 AND test = $2 ORDER BY id".
    const auto where = [&](std::string_view column, std::string value) {
        sql += values.empty() ? " WHERE " : " AND ";
        values.emplace_back(std::move(value));
        sql += std::string(column) + " = $" + std::to_string(values.size());
    };
    if (filter.label) {
        where("label", *filter.label);
    }
    if (filter.fingerprint) {
        where("fingerprint", *filter.fingerprint);
    }
    if (filter.test) {
        where("test", text(testKindName(*filter.test)));
    }
    if (filter.verdict) {
        where("verdict", text(verdictName(*filter.verdict)));
    }
    // Ascending id returns runs in the order they were stored.
    sql += " ORDER BY id";
    std::vector<RunSummary> runs;
    for (const SqlRow& row : db_->query(sql, values)) {
        runs.push_back(readSummary(row));
    }
    return runs;
}

std::optional<Run> SqlRunStore::find(std::int64_t id) {
    // Read in one snapshot, so that a delete meanwhile cannot leave a run without its rows.
    Transaction transaction(*db_, SqlConnection::TransactionKind::Read);
    const auto found = db_->query(
        "SELECT time_utc, tester_model, tester_serial, tester_firmware, tester_hardware, "
        "tester_vbus_calibrated, tester_current_calibrated, fingerprint, label, test, summary, "
        "verdict, complete FROM runs WHERE id = $1",
        {id});
    // A missing id is not an error: the read transaction is committed and the caller gets an empty
    // optional.
    if (found.empty()) {
        transaction.commit();
        return std::nullopt;
    }
    const SqlRow& r = found.front();
    Run run;
    run.id = id;
    run.timeUtc = textOf(r.at(0));
    // The six tester fields come back as text in the struct's order, including the two calibration
    // values.
    run.tester = {textOf(r.at(1)), textOf(r.at(2)), textOf(r.at(3)),
                  textOf(r.at(4)), textOf(r.at(5)), textOf(r.at(6))};
    run.fingerprint = textOf(r.at(7));
    run.label = textOf(r.at(8));
    run.test = readTest(r.at(9));
    run.summary = textOf(r.at(10));
    run.verdict = readVerdict(r.at(11));
    run.complete = sqlInteger(r.at(12), "a run's complete flag") != 0;
    // Each child query is ordered by position, which restores the order that store wrote.
    for (const SqlRow& p :
         db_->query("SELECT line FROM run_profiles WHERE run_id = $1 ORDER BY position", {id})) {
        run.profiles.push_back(textOf(p.at(0)));
    }
    for (const SqlRow& p : db_->query(
             "SELECT name, value FROM run_parameters WHERE run_id = $1 ORDER BY position", {id})) {
        run.parameters.emplace_back(textOf(p.at(0)), textOf(p.at(1)));
    }
    for (const SqlRow& p : db_->query(
             "SELECT voltage_v, current_ma, measured_ma, power_w, time_us, lower_v, upper_v, "
             "verdict, note FROM run_rows WHERE run_id = $1 ORDER BY position",
             {id})) {
        RunRow row;
        // Voltage is the only required reading; the others may be NULL and come back as empty
        // optionals.
        row.voltageV = sqlDouble(p.at(0), "a row's voltage");
        row.currentMa = readOptional(p.at(1), "a row's current");
        row.measuredMa = readOptional(p.at(2), "a row's measured current");
        row.powerW = readOptional(p.at(3), "a row's power");
        row.timeUs = readOptional(p.at(4), "a row's time");
        row.lowerV = readOptional(p.at(5), "a row's lower limit");
        row.upperV = readOptional(p.at(6), "a row's upper limit");
        row.verdict = readVerdict(p.at(7));
        row.note = textOf(p.at(8));
        run.rows.push_back(row);
    }
    transaction.commit();
    return run;
}

bool SqlRunStore::remove(std::int64_t id) {
    Transaction transaction(*db_, SqlConnection::TransactionKind::Write);
    // Child rows are deleted first, all within one write transaction, so no reader ever sees rows
    // whose run is gone.
    db_->query("DELETE FROM run_rows WHERE run_id = $1", {id});
    db_->query("DELETE FROM run_parameters WHERE run_id = $1", {id});
    db_->query("DELETE FROM run_profiles WHERE run_id = $1", {id});
    // RETURNING tells whether a runs row was actually deleted. An id that never existed gives no
    // row, so the result is false even though the child deletes still ran.
    const bool existed = !db_->query("DELETE FROM runs WHERE id = $1 RETURNING id", {id}).empty();
    transaction.commit();
    return existed;
}

}  // namespace wattline::history
