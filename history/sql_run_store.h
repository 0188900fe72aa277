// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "history/run_store.h"
#include "history/sql_connection.h"

namespace wattline::history {

// The results history over any SQL driver: the same statements for every database.
class SqlRunStore final : public RunStore {
public:
    // Upgrades the schema first (StoreError when that cannot be done).
    explicit SqlRunStore(std::unique_ptr<SqlConnection> connection);

    std::int64_t store(const Run& run) override;
    std::vector<RunSummary> list(const RunFilter& filter) override;
    std::optional<Run> find(std::int64_t id) override;
    bool remove(std::int64_t id) override;

private:
    void storeRows(std::int64_t id, const std::vector<RunRow>& rows);

    std::unique_ptr<SqlConnection> db_;
};

}  // namespace wattline::history
