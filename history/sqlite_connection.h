// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "history/sql_connection.h"

namespace wattline::history {

// Opens (creating when missing) an SQLite database file in write-ahead-log mode: a program
// killed in a transaction leaves the file as it was before it. Throws StoreError.
std::unique_ptr<SqlConnection> openSqliteConnection(const std::string& path);

}  // namespace wattline::history
