// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-cli's results history as a user runs it: the test commands store their runs in a
// real SQLite file, and `history` lists, shows, exports and deletes them. Against a simulated
// tester on a real pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "postgres_server.h"
#include "sim/simulated_tester.h"
#include "support/cli_run.h"
#include "support/file_text.h"
#include "support/json.h"
#include "support/pdf_text.h"

namespace {

using namespace std::chrono_literals;
using wattline::testing::Child;
using wattline::testing::CliRun;
using wattline::testing::fileText;
using wattline::testing::JsonParser;
using wattline::testing::runCli;
using wattline::testing::runCliArgs;

// Standard output and standard error apart.
struct SplitRun {
    int status = -1;
    std::string out;
    std::string err;
};

class HistoryCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("wattline-history-cli-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // The default database goes here, for this test only.
        if (const char* old = ::getenv("XDG_DATA_HOME")) {
            oldDataHome = old;
        }
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        wattline::sim::SimulatedTesterOptions options;
        options.noiseMv = 0;
        std::string error;
        tester = wattline::sim::SimulatedTester::start(options, error);
        ASSERT_TRUE(tester) << error;
        // Announced, so that a run made through --port is stored under the tester's serial.
        ::setenv("WATTLINE_TESTER_DIR", (folder / "testers").c_str(), 1);
        ASSERT_TRUE(tester->announce(folder / "testers", error)) << error;
        port = "--port " + tester->slavePath() + " ";
    }
    void TearDown() override {
        ::unsetenv("WATTLINE_TESTER_DIR");
        oldDataHome ? ::setenv("XDG_DATA_HOME", oldDataHome->c_str(), 1)
                    : ::unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(folder);
    }

    SplitRun run(const std::string& arguments) const {
        const auto out = folder / "stdout";
        const auto err = folder / "stderr";
        const int raw = std::system((std::string(WATTLINE_CLI) + " " + arguments + " >" +
                                     out.string() + " 2>" + err.string())
                                        .c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, fileText(out), fileText(err)};
    }

    // The lines after "Rows: N" of history show.
    static std::vector<std::string> shownRows(const CliRun& shown) {
        std::vector<std::string> rows;
        bool inRows = false;
        for (const std::string& line : shown.lines) {
            if (inRows) {
                rows.push_back(line);
            }
            inRows = inRows || line.starts_with("Rows: ");
        }
        return rows;
    }

    wattline::testing::JsonValue listJson() const {
        const CliRun listed = runCli("history list --json");
        EXPECT_EQ(listed.status, 0) << listed.output;
        return wattline::testing::JsonParser::parse(listed.output)
            .value_or(wattline::testing::JsonValue{});
    }

    std::filesystem::path folder;
    std::optional<std::string> oldDataHome;
    std::unique_ptr<wattline::sim::SimulatedTester> tester;
    std::string port;
};

TEST_F(HistoryCliTest, SweepAndStepAreStoredListedShownAndExportedAsTheTestWroteThem) {
    const auto sweepCsv = folder / "sweep.csv";
    const auto stepCsv = folder / "step.csv";
    const CliRun sweep =
        runCli(port + "sweep --step 500 --time 700 --label 'bench A' --csv " + sweepCsv.string());
    ASSERT_EQ(sweep.status, 0) << sweep.output;
    const CliRun step =
        runCli(port + "step --initial 0 --final 1000 --label 'bench B' --csv " + stepCsv.string());
    ASSERT_EQ(step.status, 0) << step.output;

    const CliRun listed = runCli("history list");
    ASSERT_EQ(listed.lines.size(), 2U) << listed.output;
    const std::regex line(
        R"((\d+),(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ),([^,]*),([0-9a-f]{16}),(\w+),(\w+))");
    std::smatch first;
    std::smatch second;
    ASSERT_TRUE(std::regex_match(listed.lines[0], first, line)) << listed.lines[0];
    ASSERT_TRUE(std::regex_match(listed.lines[1], second, line)) << listed.lines[1];
    EXPECT_EQ(first[3], "bench A");
    EXPECT_EQ(first[5], "sweep");
    EXPECT_EQ(first[6], "pass");
    EXPECT_EQ(second[3], "bench B");
    EXPECT_EQ(second[5], "step");
    EXPECT_EQ(second[6], "pass");
    EXPECT_EQ(first[4], second[4]) << "the same charger gives the same fingerprint";

    // Shown with the rows as the test printed them.
    const std::string sweepId = first[1];
    const std::string stepId = second[1];
    const CliRun shownSweep = runCli("history show " + sweepId);
    EXPECT_EQ(shownRows(shownSweep), sweep.lines) << shownSweep.output;
    const CliRun shownStep = runCli("history show " + stepId);
    EXPECT_EQ(shownRows(shownStep),
              std::vector<std::string>(step.lines.begin() + 1, step.lines.end()));
    EXPECT_NE(shownStep.output.find("Tester: KT450, serial KTPD0001"), std::string::npos)
        << shownStep.output;

    // Exported again byte for byte.
    for (const auto& [id, original] : {std::pair{sweepId, sweepCsv}, std::pair{stepId, stepCsv}}) {
        const auto again = folder / ("again-" + id + ".csv");
        ASSERT_EQ(runCli("history export " + id + " --csv " + again.string()).status, 0);
        EXPECT_EQ(fileText(again), fileText(original)) << id;
    }

    // The report of the stored run, where this build writes reports.
    const auto report = folder / "step.pdf";
    const CliRun reported = runCli("history export " + stepId + " --report " + report.string());
    if (WATTLINE_CLI_REPORTS) {
        ASSERT_EQ(reported.status, 0) << reported.output;
        const std::string text = wattline::testing::pdfText(report);
        EXPECT_NE(text.find("Overall verdict: PASS (75 of 75 rows pass)"), std::string::npos)
            << text;
        EXPECT_NE(text.find("Device under test: bench B"), std::string::npos) << text;
        EXPECT_NE(text.find("Step Response"), std::string::npos) << text;
    } else {
        EXPECT_EQ(reported.status, 1) << reported.output;
    }

    struct Filter {
        std::string options;
        std::vector<std::string> ids;
    };
    for (const Filter& filter : std::vector<Filter>{{"--test step", {stepId}},
                                                    {"--label 'bench A'", {sweepId}},
                                                    {"--verdict fail", {}},
                                                    {"--test sweep --verdict pass", {sweepId}}}) {
        std::vector<std::string> ids;
        for (const std::string& text : runCli("history list " + filter.options).lines) {
            ids.push_back(text.substr(0, text.find(',')));
        }
        EXPECT_EQ(ids, filter.ids) << filter.options;
    }

    const auto json =
        wattline::testing::JsonParser::parse(runCli("history show " + sweepId + " --json").output);
    ASSERT_TRUE(json && json->isObject());
    EXPECT_EQ((*json)["tester"]["model"].string(), "KT450");
    EXPECT_EQ((*json)["rows"].array().size(), sweep.lines.size());
    EXPECT_TRUE((*json)["complete"].boolean());

    EXPECT_EQ(runCli("history delete " + sweepId + " --yes").status, 0);
    EXPECT_EQ(runCli("history show " + sweepId).status, 1);
    EXPECT_EQ(runCli("history list").lines.size(), 1U);
}

TEST_F(HistoryCliTest, StoppedSweepIsStoredAsIncompleteWithWhatItMeasured) {
    Child sweep({WATTLINE_CLI, "--port", tester->slavePath(), "sweep", "--step", "100", "--time",
                 "300", "--label", "stopped"},
                false, true);
    ASSERT_FALSE(sweep.readLine(10s).empty());
    ASSERT_FALSE(sweep.readLine(10s).empty());
    sweep.signal(SIGINT);
    sweep.readToEnd(10s);
    EXPECT_EQ(sweep.waitExit(10s), 1);

    const auto json = listJson();
    ASSERT_TRUE(json.has("runs"));
    ASSERT_EQ(json["runs"].array().size(), 1U);
    const auto& run = json["runs"][0];
    EXPECT_EQ(run["label"].string(), "stopped");
    EXPECT_FALSE(run["complete"].boolean());
    EXPECT_EQ(run["verdict"].string(), "fail");
    const CliRun shown =
        runCli("history show " + std::to_string(static_cast<int>(run["id"].number())));
    EXPECT_NE(shown.output.find("Verdict: FAIL (incomplete)"), std::string::npos) << shown.output;
    EXPECT_GE(shownRows(shown).size(), 2U);
    if (WATTLINE_CLI_REPORTS) {
        const auto report = folder / "stopped.pdf";
        ASSERT_EQ(runCli("history export 1 --report " + report.string()).status, 0);
        EXPECT_NE(wattline::testing::pdfText(report).find("Overall verdict: INCOMPLETE"),
                  std::string::npos);
    }
}

TEST_F(HistoryCliTest, RunNotStoredLeavesTheTestsResultAndSaysSoOnce) {
    std::ofstream(folder / "file") << "not a folder";
    std::ofstream(folder / "garbage") << std::string(4096, 'x');
    struct Case {
        std::string options;
        std::string reason;  //!< empty: nothing said
    };
    const std::vector<Case> cases{
        {"--no-history", ""},
        {"--database " + (folder / "file" / "history.sqlite").string(), "cannot create the folder"},
        {"--database " + (folder / "garbage").string(), "not a database"},
        {"--database postgresql://wattline@127.0.0.1:1/lab", "cannot connect"},
    };
    const std::regex sample(R"(\d+,\d+\.\d{3},(PASS|FAIL))");
    for (const Case& c : cases) {
        const auto csv = folder / "step.csv";
        std::filesystem::remove(csv);
        const SplitRun step =
            run(port + "step --initial 0 --final 1000 --csv " + csv.string() + " " + c.options);
        EXPECT_EQ(step.status, 0) << c.options << ": " << step.err;
        EXPECT_TRUE(std::filesystem::exists(csv)) << c.options;
        std::istringstream out(step.out);
        int samples = 0;
        for (std::string text; std::getline(out, text);) {
            samples += std::regex_match(text, sample) ? 1 : 0;
        }
        EXPECT_EQ(samples, 75) << c.options;
        if (c.reason.empty()) {
            EXPECT_EQ(step.err, "") << c.options;
        } else {
            EXPECT_TRUE(
                step.err.starts_with("wattline-cli: the run was not stored in the history: "))
                << step.err;
            EXPECT_NE(step.err.find(c.reason), std::string::npos) << step.err;
            EXPECT_EQ(std::count(step.err.begin(), step.err.end(), '\n'), 1) << step.err;
        }
    }
    EXPECT_EQ(runCli("history list").output, "") << "nothing went into the default database";
}

TEST_F(HistoryCliTest, HostileLabelsAreStoredAndShownAsTyped) {
    const std::vector<std::string> labels{
        "O'Brien's \"fast\", charger'); DROP TABLE runs; --",
        "tab\tnew\nline\x01\x1b[31m",
        std::string(10240, 'W'),
    };
    for (const std::string& label : labels) {
        const CliRun step = runCliArgs({"--port", tester->slavePath(), "step", "--initial", "0",
                                        "--final", "1000", "--label", label});
        ASSERT_EQ(step.status, 0) << step.output;
    }
    const auto json = listJson();
    ASSERT_EQ(json["runs"].array().size(), labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(json["runs"][i]["label"].string(), labels[i]) << i;
        const CliRun shown = runCliArgs({"history", "show", std::to_string(i + 1)});
        EXPECT_NE(shown.output.find("Label: " + labels[i] + "\n"), std::string::npos) << i;
        const CliRun filtered = runCliArgs({"history", "list", "--label", labels[i]});
        EXPECT_EQ(filtered.output.substr(0, 2), std::to_string(i + 1) + ",") << i;
    }
    // The list line quotes a label with a comma, quote or line break as CSV does.
    EXPECT_NE(runCli("history list")
                  .output.find(",\"O'Brien's \"\"fast\"\", charger'); DROP TABLE runs; --\","),
              std::string::npos);
}

TEST_F(HistoryCliTest, RealtimeKeepsItsSummaryAndOnRequestEveryReading) {
    const auto csv = folder / "realtime.csv";
    ASSERT_EQ(runCli(port + "realtime --seconds 1 --label plain").status, 0);
    const CliRun sampled =
        runCli(port + "realtime --seconds 1 --store-samples --label sampled --csv " + csv.string());
    ASSERT_EQ(sampled.status, 0) << sampled.output;

    const auto json = listJson();
    ASSERT_EQ(json["runs"].array().size(), 2U);
    for (const auto& run : json["runs"].array()) {
        EXPECT_EQ(run["test"].string(), "realtime");
        EXPECT_EQ(run["verdict"].string(), "none");
        EXPECT_TRUE(run["complete"].boolean());
    }
    const auto plain = JsonParser::parse(runCli("history show 1 --json").output);
    ASSERT_TRUE(plain && plain->isObject());
    EXPECT_TRUE((*plain)["rows"].array().empty());
    EXPECT_NE((*plain)["summary"].string().find("Ripple: "), std::string::npos);
    // The readings come back as the command wrote them.
    const auto again = folder / "again.csv";
    ASSERT_EQ(runCli("history export 2 --csv " + again.string()).status, 0);
    const std::string written = fileText(csv);
    EXPECT_GT(std::count(written.begin(), written.end(), '\n'), 10);
    EXPECT_EQ(fileText(again), written);
}

TEST_F(HistoryCliTest, LabsShareOneRunStoreOnAPostgresqlServer) {
    std::string skip;
    wattline::testing::PostgresServer* server = wattline::testing::PostgresServer::instance(skip);
    if (server == nullptr) {
        GTEST_SKIP() << skip;
    }
    const std::string database = "--database " + server->createDatabase() + " ";
    const CliRun step = runCli(port + "step --initial 0 --final 1000 --label lab " + database);
    ASSERT_EQ(step.status, 0) << step.output;
    EXPECT_EQ(step.output.find("not stored"), std::string::npos) << step.output;

    const CliRun listed = runCli("history list " + database);
    ASSERT_EQ(listed.lines.size(), 1U) << listed.output;
    EXPECT_NE(listed.lines[0].find(",lab,"), std::string::npos) << listed.lines[0];
    EXPECT_EQ(runCli("history list").output, "") << "nothing went into the default file";
    const CliRun shown = runCli("history show 1 " + database);
    EXPECT_EQ(shownRows(shown), std::vector<std::string>(step.lines.begin() + 1, step.lines.end()));
}

TEST_F(HistoryCliTest, BadUsageIsRefusedBeforeAnythingIsDone) {
    struct Case {
        std::string arguments;
        int status;
    };
    const std::vector<Case> cases{
        {"history", 2},
        {"history drop 1", 2},
        {"history delete 1", 2},
        {"history show", 2},
        {"history show 0", 2},
        {"history export 1", 2},
        {"history list --test nothing", 2},
        {"history list --verdict none", 2},
        {"history list --database postgresql://u:secret@localhost/lab", 2},
        {port + "step --initial 0 --final 1000 --label \"$(printf '\\377')\"", 2},
        {port + "sweep --database postgresql://u:secret@localhost/lab", 2},
        {"history show 7", 1},
        {"history delete 7 --yes", 1},
    };
    for (const Case& c : cases) {
        const SplitRun refused = run(c.arguments);
        EXPECT_EQ(refused.status, c.status) << c.arguments << ": " << refused.err;
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), c.status == 2 ? 2 : 1)
            << c.arguments << ": " << refused.err;
    }
}

}  // namespace
