// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/run_record.h"

namespace wattline::history {

// The store could not do what was asked: the database cannot be opened, is of a newer schema,
// or refused a statement. The message says which, for the user.
struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Which runs a list shows; an empty field matches every run.
struct RunFilter {
    std::optional<std::string> label = std::nullopt;
    std::optional<std::string> fingerprint = std::nullopt;
    std::optional<TestKind> test = std::nullopt;
    std::optional<Verdict> verdict = std::nullopt;
};

// The results history, whatever keeps it. The command-line tool, the window and the tests all
// go through this. Each call is complete when it returns: a run is stored whole or not at all.
// Every call may throw StoreError.
class RunStore {
public:
    RunStore() = default;
    RunStore(const RunStore&) = delete;
    RunStore& operator=(const RunStore&) = delete;
    virtual ~RunStore() = default;

    // Stores the run (its id is ignored) and returns the id it got.
    virtual std::int64_t store(const Run& run) = 0;
    // The matching runs, oldest first.
    virtual std::vector<RunSummary> list(const RunFilter& filter) = 0;
    // The whole run, or nothing when there is no run with that id.
    virtual std::optional<Run> find(std::int64_t id) = 0;
    // Whether there was such a run to delete.
    virtual bool remove(std::int64_t id) = 0;
};

// Opens (creating and upgrading as needed) the store at `location`: a
// postgresql://user@host/db URL, or the path of an SQLite file. Throws StoreError.
std::unique_ptr<RunStore> openRunStore(const std::string& location);

}  // namespace wattline::history
