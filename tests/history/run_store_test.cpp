// SPDX-License-Identifier: GPL-3.0-or-later
// The results history store on a real SQLite file and a real PostgreSQL server: the same cases
// on both.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "history/run_store.h"
#include "history/schema.h"
#include "store_backends.h"

namespace {

using namespace wattline::history;
using namespace std::chrono_literals;
using wattline::testing::PostgresBackend;
using wattline::testing::SqliteBackend;

// A sweep with every kind of value: optional fields left out on some rows, floats that only
// read back exactly when stored exactly.
Run sweepRun(const std::string& label, std::size_t rows = 4) {
    Run run;
    run.timeUtc = "2026-12-13T10:00:00Z";
    run.tester = {"KT450", "KTPD0001", "4.6", "2.1", "2026/03", "N/A"};
    run.profiles = {"PD-FIX Voltage:5.00V Max Current:3000mA",
                    "PD-PPS Voltage:3.30V-11.00V Max Current:5000mA"};
    run.fingerprint = profileFingerprint(run.profiles);
    run.label = label;
    run.test = TestKind::Sweep;
    run.parameters = {{"Current Intervals (mA) each step", "500"}, {"Current limit", "3000 mA"}};
    run.summary = "V(Min): 4.61V   V(Max): 5.00V";
    for (std::size_t k = 0; k < rows; ++k) {
        RunRow row;
        row.voltageV = double{4.996F - 0.0613F * static_cast<float>(k)};
        row.currentMa = 500.0 * static_cast<double>(k);
        row.powerW = double{0.1F * static_cast<float>(k)};
        if (k % 2 == 0) {
            row.lowerV = double{4.75F};
            row.upperV = double{5.5F};
        }
        if (k % 4 != 3) {
            row.measuredMa = 500.0 * static_cast<double>(k) - 7.0;
        }
        row.verdict = k % 3 == 2 ? Verdict::Fail : Verdict::Pass;
        if (row.verdict == Verdict::Fail) {
            row.note = "4.873 V is below 4.875 V";
        }
        run.rows.push_back(row);
    }
    run.complete = true;
    run.verdict = overallVerdict(run.rows, run.complete);
    return run;
}

template <typename Backend>
class RunStoreTest : public wattline::testing::StoreFixture<Backend> {
protected:
    std::unique_ptr<RunStore> open() { return openRunStore(this->location); }

    // Stores runs from a separate process, as a second program would.
    pid_t storeInChild(const std::string& prefix, int runs, std::size_t rows) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            int status = 0;
            try {
                auto store = openRunStore(this->location);
                for (int i = 0; i < runs; ++i) {
                    store->store(sweepRun(prefix + std::to_string(i), rows));
                }
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        return pid;
    }
};

using Backends = ::testing::Types<SqliteBackend, PostgresBackend>;
TYPED_TEST_SUITE(RunStoreTest, Backends, wattline::testing::BackendNames);

TYPED_TEST(RunStoreTest, StoresRunAndReadsItBackExactlyUntilDeleted) {
    auto store = this->open();
    Run run = sweepRun("charger A");
    Run other = sweepRun("charger B", 450);  // more rows than one statement takes
    other.complete = false;
    other.verdict = Verdict::Fail;
    run.id = store->store(run);
    other.id = store->store(other);
    EXPECT_NE(run.id, other.id);

    // A second program sees both as they were stored.
    auto reader = this->open();
    EXPECT_EQ(reader->find(run.id), run);
    EXPECT_EQ(reader->find(other.id), other);
    EXPECT_FALSE(reader->find(other.id + 1000));

    EXPECT_TRUE(store->remove(run.id));
    EXPECT_FALSE(store->remove(run.id));
    EXPECT_FALSE(reader->find(run.id));
    EXPECT_EQ(reader->find(other.id), other);
    // Its profiles, parameters and rows went with it.
    auto db = TypeParam::connect(this->location);
    for (const char* table : {"run_rows", "run_profiles", "run_parameters"}) {
        EXPECT_TRUE(
            db->query(std::string("SELECT 1 FROM ") + table + " WHERE run_id = $1", {run.id})
                .empty())
            << table;
    }
}

TYPED_TEST(RunStoreTest, ListsRunsByLabelFingerprintTestAndVerdict) {
    auto store = this->open();
    Run a = sweepRun("A");
    a.verdict = Verdict::Pass;
    Run b = sweepRun("B");
    b.verdict = Verdict::Fail;
    Run c = sweepRun("A");
    c.verdict = Verdict::Pass;
    c.test = TestKind::Step;
    c.profiles = {"QC3 5V"};
    c.fingerprint = profileFingerprint(c.profiles);
    Run d = sweepRun("B");
    d.test = TestKind::Realtime;
    d.verdict = Verdict::None;
    const std::vector<std::int64_t> ids{store->store(a), store->store(b), store->store(c),
                                        store->store(d)};
    struct Case {
        RunFilter filter;
        std::vector<std::size_t> expected;  //!< positions in ids
    };
    const std::vector<Case> cases{
        {{}, {0, 1, 2, 3}},
        {{.label = "A"}, {0, 2}},
        {{.label = "a"}, {}},
        {{.fingerprint = c.fingerprint}, {2}},
        {{.test = TestKind::Sweep}, {0, 1}},
        {{.test = TestKind::Qualify}, {}},
        {{.verdict = Verdict::Fail}, {1}},
        {{.label = "B", .verdict = Verdict::Pass}, {}},
        {{.label = "A", .test = TestKind::Step, .verdict = Verdict::Pass}, {2}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::int64_t> listed;
        for (const RunSummary& summary : store->list(cases[i].filter)) {
            listed.push_back(summary.id);
        }
        std::vector<std::int64_t> expected;
        for (const std::size_t k : cases[i].expected) {
            expected.push_back(ids[k]);
        }
        EXPECT_EQ(listed, expected) << "case " << i;
    }
    const RunSummary first = store->list({.label = "B", .test = TestKind::Realtime}).at(0);
    EXPECT_EQ(first.timeUtc, d.timeUtc);
    EXPECT_EQ(first.fingerprint, d.fingerprint);
    EXPECT_EQ(first.verdict, Verdict::None);
    EXPECT_TRUE(first.complete);
}

TYPED_TEST(RunStoreTest, HostileLabelsAreKeptAsTyped) {
    auto store = this->open();
    const std::vector<std::string> labels{
        "O'Brien's \"fast\" charger",
        "x'); DROP TABLE runs; --",
        "' OR '1'='1",
        "$1 ? :name %s %n \\",
        std::string(10240, 'W') + "end",
        "tab\there\r\nnew line\x01\x1b[31mred\x7f",
        "Ladeger\xc3\xa4t \xe2\x9a\xa1",
        "",
    };
    std::vector<std::int64_t> ids;
    for (const std::string& label : labels) {
        ids.push_back(store->store(sweepRun(label, 1)));
    }
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(store->find(ids[i])->label, labels[i]) << i;
        const auto found = store->list({.label = labels[i]});
        ASSERT_EQ(found.size(), 1U) << i;
        EXPECT_EQ(found[0].id, ids[i]);
        EXPECT_EQ(found[0].label, labels[i]);
    }
    EXPECT_EQ(store->list({}).size(), labels.size());
}

TYPED_TEST(RunStoreTest, UpgradesVersionOneDatabaseKeepingItsRuns) {
    {
        // A database as the first version left it, with one run.
        auto db = TypeParam::connect(this->location);
        db->execute(stepSql(schemaSteps()[0], db->dialect()));
        db->execute("CREATE TABLE wattline_schema (version INTEGER NOT NULL)");
        db->query("INSERT INTO wattline_schema (version) VALUES (1)");
        db->query(
            "INSERT INTO runs (time_utc, tester_model, tester_serial, tester_firmware, "
            "tester_hardware, fingerprint, label, test, summary, verdict, complete) VALUES "
            "('2025-01-02T03:04:05Z', 'KT410', 'KTPD0009', '4.0', '1.0', '00ff', 'old', "
            "'step', 's', 'fail', 0)");
        db->query(
            "INSERT INTO run_rows (run_id, position, voltage_v, time_us, verdict) "
            "SELECT id, 0, 5.25, 100, 'fail' FROM runs");
    }
    auto store = this->open();
    const auto old = store->list({});
    ASSERT_EQ(old.size(), 1U);
    const Run run = *store->find(old[0].id);
    EXPECT_EQ(run.label, "old");
    EXPECT_EQ(run.test, TestKind::Step);
    EXPECT_FALSE(run.complete);
    EXPECT_EQ(run.tester, (TesterIdentity{"KT410", "KTPD0009", "4.0", "1.0", "", ""}));
    ASSERT_EQ(run.rows.size(), 1U);
    EXPECT_EQ(run.rows[0].voltageV, 5.25);
    EXPECT_EQ(run.rows[0].timeUs, 100.0);
    EXPECT_FALSE(run.rows[0].currentMa);
    EXPECT_FALSE(run.rows[0].measuredMa);
    EXPECT_EQ(run.rows[0].note, "");

    // What the new version keeps too (the calibration dates) is kept.
    Run added = sweepRun("new");
    added.id = store->store(added);
    EXPECT_EQ(store->find(added.id), added);
    auto db = TypeParam::connect(this->location);
    EXPECT_EQ(storedSchemaVersion(*db), kSchemaVersion);
    if constexpr (std::is_same_v<TypeParam, SqliteBackend>) {
        // The file as it was before the upgrade is kept beside it.
        auto backup = TypeParam::connect(this->location + ".v1.backup");
        EXPECT_EQ(storedSchemaVersion(*backup), 1);
        EXPECT_EQ(backup->query("SELECT label FROM runs").at(0).at(0), "old");
    }
}

TYPED_TEST(RunStoreTest, RefusesDatabaseOfNewerVersionAndLeavesItAlone) {
    this->open()->store(sweepRun("kept"));
    TypeParam::connect(this->location)->query("UPDATE wattline_schema SET version = 99");
    try {
        this->open();
        FAIL() << "a newer database was opened";
    } catch (const StoreError& error) {
        EXPECT_NE(std::string(error.what()).find("newer"), std::string::npos) << error.what();
    }
    auto db = TypeParam::connect(this->location);
    EXPECT_EQ(storedSchemaVersion(*db), 99);
    EXPECT_EQ(db->query("SELECT label FROM runs").size(), 1U);
}

TYPED_TEST(RunStoreTest, TwoProcessesStoringAtOnceLoseNothing) {
    constexpr int kRuns = 20;
    constexpr std::size_t kRows = 30;
    // Both start on a database that does not exist yet: they also race to create the schema.
    const pid_t first = this->storeInChild("first-", kRuns, kRows);
    const pid_t second = this->storeInChild("second-", kRuns, kRows);
    for (const pid_t pid : {first, second}) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    auto store = this->open();
    const auto runs = store->list({});
    ASSERT_EQ(runs.size(), 2U * kRuns);
    std::set<std::string> labels;
    for (const RunSummary& summary : runs) {
        labels.insert(summary.label);
        Run expected = sweepRun(summary.label, kRows);
        expected.id = summary.id;
        EXPECT_EQ(store->find(summary.id), expected) << summary.label;
    }
    EXPECT_EQ(labels.size(), 2U * kRuns);
}

TYPED_TEST(RunStoreTest, ProcessKilledWhileWritingLeavesOnlyWholeRuns) {
    constexpr std::size_t kRows = 3000;
    this->open();  // the schema is there before the writer starts
    const pid_t writer = this->storeInChild("run-", 1000, kRows);
    auto store = this->open();
    // Killed once it has written a couple of runs: most likely halfway through the next.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (store->list({}).size() < 2 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
    }
    ::kill(writer, SIGKILL);
    ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);

    auto after = this->open();
    const auto runs = after->list({});
    ASSERT_GE(runs.size(), 2U);
    for (const RunSummary& summary : runs) {
        EXPECT_EQ(after->find(summary.id)->rows.size(), kRows) << summary.label;
    }
    auto db = TypeParam::connect(this->location);
    EXPECT_EQ(db->query("SELECT COUNT(*) FROM run_rows").at(0).at(0),
              std::to_string(runs.size() * kRows));
    if constexpr (std::is_same_v<TypeParam, SqliteBackend>) {
        EXPECT_EQ(db->query("PRAGMA integrity_check").at(0).at(0), "ok");
    }
    // The database takes new runs as before.
    EXPECT_GT(after->store(sweepRun("after")), runs.back().id);
}

}  // namespace
