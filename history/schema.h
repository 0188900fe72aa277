// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "history/sql_connection.h"

namespace wattline::history {

// The schema version this program writes. Every change of the schema bumps it and adds one step
// to schemaSteps(); a released step is never edited, so that every older database can be
// brought up to date by the steps after its own version.
inline constexpr int kSchemaVersion = 2;

struct SchemaStep {
    int version;           //!< the version the database has after this step
    std::string_view sql;  //!< "{id}" stands for the dialect's generated key column
};
std::span<const SchemaStep> schemaSteps();
// The step's SQL for one dialect.
std::string stepSql(const SchemaStep& step, SqlConnection::Dialect dialect);

// The version stored in the database; 0 for one without the schema yet.
int storedSchemaVersion(SqlConnection& connection);

// Brings the database to kSchemaVersion: each missing step in a transaction of its own, with the
// version written in the same transaction, after one backup of an existing database. Refuses a
// database of a newer version (StoreError) rather than touch it.
void upgradeSchema(SqlConnection& connection);

}  // namespace wattline::history
