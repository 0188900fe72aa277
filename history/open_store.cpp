// SPDX-License-Identifier: GPL-3.0-or-later
// Chooses the driver for a location; the only place that knows both.
#include <filesystem>

#include "history/postgres_connection.h"
#include "history/run_store.h"
#include "history/sql_run_store.h"
#include "history/sqlite_connection.h"
#include "history/store_location.h"

namespace wattline::history {

std::unique_ptr<RunStore> openRunStore(const std::string& location) {
    checkStoreLocation(location);
    if (isServerLocation(location)) {
        return std::make_unique<SqlRunStore>(openPostgresConnection(location));
    }
    // Created on first use, like the folder it goes in.
    const std::filesystem::path folder = std::filesystem::path(location).parent_path();
    std::error_code error;
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, error);
        if (error) {
            throw StoreError("cannot create the folder of the history database " + folder.string() +
                             ": " + error.message());
        }
    }
    return std::make_unique<SqlRunStore>(openSqliteConnection(location));
}

}  // namespace wattline::history
