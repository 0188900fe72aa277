// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "history/sql_connection.h"

namespace wattline::history {

// Connects to a PostgreSQL server by a postgresql:// URL. The password, when the server wants
// one, comes from libpq's own means (~/.pgpass, PGPASSWORD). Throws StoreError.
std::unique_ptr<SqlConnection> openPostgresConnection(const std::string& url);

}  // namespace wattline::history
