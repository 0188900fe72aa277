// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-cli qualify as a user runs it, against the simulated tester's chargers on a real
// pseudo-terminal: the lines, the exit status, the JSON, the JUnit XML and the PDF report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QXmlStreamReader>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sim/simulated_tester.h"
#include "support/child_process.h"
#include "support/file_text.h"
#include "support/json.h"
#include "support/pdf_text.h"

namespace wattline::testing {
namespace {

using namespace std::chrono_literals;

// One check line: profile,check,value,limit,PASS|FAIL|SKIPPED,reason.
struct CheckLine {
    std::string profile;
    std::string check;
    std::string verdict;
    std::string reason;
};

struct QualifyRun {
    int status = -1;
    std::vector<std::string> lines;
    std::vector<CheckLine> checks;
};

// Keeps only lines in the six-field check form and skips the rest of the output. The value and
// limit groups are matched but not kept, and a reason that contains a comma stops its line from
// matching.
std::vector<CheckLine> checkLines(const std::vector<std::string>& lines) {
    static const std::regex line(
        R"(^(\d+:[A-Z0-9.-]+@\d+\.\d\dV),([a-z_]+),([^,]*),([^,]*),(PASS|FAIL|SKIPPED),([^,]*)$)");
    std::vector<CheckLine> found;
    for (const std::string& text : lines) {
        std::smatch m;
        if (std::regex_match(text, m, line)) {
            found.push_back({m[1], m[2], m[5], m[6]});
        }
    }
    return found;
}

// The counts of a JUnit file, read with an XML parser: per testsuite name, and the totals.
struct JUnitCounts {
    int tests = 0;
    int failures = 0;
    int skipped = 0;
    int errors = 0;
    // Taken from each testsuite's own failures attribute, whereas failures counts the failure
    // elements across the whole file.
    std::map<std::string, int> failuresBySuite;
    std::vector<std::string> failedCases;
    // True only when the file opened and the whole stream was read without an XML error.
    bool wellFormed = false;
};

// Reads start elements in document order and remembers the last testsuite and testcase names, so
// each failure is recorded as suite/testcase: message. std::stoi throws if a testsuite has no
// numeric failures attribute.
JUnitCounts readJUnit(const std::filesystem::path& path) {
    JUnitCounts counts;
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        return counts;
    }
    QXmlStreamReader xml(&file);
    std::string suite;
    std::string testcase;
    // atEnd also turns true when the reader stops on an error, and hasError tells the two cases
    // apart.
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            continue;
        }
        const auto name = xml.name().toString().toStdString();
        const auto attribute = [&](const char* key) {
            return xml.attributes().value(QString::fromLatin1(key)).toString().toStdString();
        };
        if (name == "testsuite") {
            suite = attribute("name");
            counts.failuresBySuite[suite] = std::stoi(attribute("failures"));
        } else if (name == "testcase") {
            ++counts.tests;
            testcase = attribute("name");
        } else if (name == "failure") {
            ++counts.failures;
            counts.failedCases.push_back(suite + "/" + testcase + ": " + attribute("message"));
        } else if (name == "skipped") {
            ++counts.skipped;
        } else if (name == "error") {
            ++counts.errors;
        }
    }
    counts.wellFormed = !xml.hasError();
    return counts;
}

class QualifyCliTest : public ::testing::Test {
protected:
    // Starts the simulated tester with the named charger and firmware number, 46 unless one is
    // given. It then makes a folder named after the process and the test, so runs and tests never
    // share files.
    void start(const std::string& source, std::uint8_t firmware = 46) {
        sim::SimulatedTesterOptions options;
        options.source = source;
        options.firmwareVersion = firmware;
        std::string error;
        tester = sim::SimulatedTester::start(options, error);
        ASSERT_TRUE(tester) << error;
        folder = std::filesystem::temp_directory_path() /
                 ("wattline-qualify-cli-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        // The folder is empty when start never ran, and then there is nothing to remove.
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
    }

    std::vector<std::string> command(const std::vector<std::string>& arguments) const {
        // The port option comes before the qualify subcommand and points the CLI at the simulated
        // tester's pseudo-terminal.
        std::vector<std::string> all{WATTLINE_CLI, "--port", tester->slavePath(), "qualify"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }

    // Reads all output, allowing up to 300 s, before waiting for the exit, then parses the check
    // lines out of what was printed.
    QualifyRun run(const std::vector<std::string>& arguments) {
        Child child(command(arguments), false, true);
        QualifyRun r;
        std::istringstream output(child.readToEnd(300s));
        for (std::string line; std::getline(output, line);) {
            r.lines.push_back(line);
        }
        r.status = child.waitExit(10s);
        r.checks = checkLines(r.lines);
        return r;
    }

    std::filesystem::path file(const std::string& name) const { return folder / name; }

    // A file that doesn't parse fails the test without stopping it, and later lookups then run
    // against an empty value.
    static JsonValue json(const std::filesystem::path& path) {
        const auto parsed = JsonParser::parse(fileText(path));
        EXPECT_TRUE(parsed.has_value()) << fileText(path);
        return parsed.value_or(JsonValue{});
    }

    std::unique_ptr<sim::SimulatedTester> tester;
    std::filesystem::path folder;
};

// Ends every line with a newline, the last one too, which is the form the exported CSV body is
// compared in.
std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) {
        all += line + "\n";
    }
    return all;
}

// A fixed and a PPS profile are enough to show every file's form; the sweep's rows are in the
// next test. bench/qualify_quick.sh times a whole quick run.
TEST_F(QualifyCliTest, GoodChargerPassesEveryCheckAndEveryFileSaysSo) {
    start("good-65w");
    // With --quick, one fixed and one PPS profile and two checks give eight lines: two for profile
    // 0 and two at each of the PPS profile's three voltages. They come in profile, voltage, then
    // check order.
    const QualifyRun r = run({"--quick", "--profiles", "0,4", "--checks", "no_load_voltage,ripple",
                              "--json", file("q.json").string(), "--junit", file("q.xml").string(),
                              "--report", file("q.pdf").string()});
    ASSERT_EQ(r.status, 0) << joined(r.lines);
    // The fixed profile and the PPS one at three voltages, two checks each.
    ASSERT_EQ(r.checks.size(), 8U) << joined(r.lines);
    for (const CheckLine& c : r.checks) {
        EXPECT_EQ(c.verdict, "PASS") << c.profile << " " << c.check << ": " << c.reason;
    }
    EXPECT_EQ(r.checks[1].check, "ripple");
    // Index 4 is the first check at the second PPS voltage.
    EXPECT_EQ(r.checks[4].profile, "4:PD-PPS@7.16V");

    const JsonValue j = json(file("q.json"));
    for (const char* key : {"tester", "source", "started", "finished", "verdict", "profiles"}) {
        EXPECT_TRUE(j.has(key)) << key;
    }
    EXPECT_EQ(j["verdict"].string(), "PASS");
    EXPECT_TRUE(j["complete"].boolean());
    for (const char* key : {"model", "serial", "firmware", "hardware_revision", "calibration"}) {
        EXPECT_TRUE(j["tester"].has(key)) << key;
    }
    EXPECT_EQ(j["tester"]["model"].string(), "KT450");
    // The source lists all six profiles it offers, not only the two that were qualified.
    EXPECT_EQ(j["source"]["profiles"].array().size(), 6U);
    EXPECT_EQ(j["source"]["profiles"][4]["text"].string(), "PD-PPS 3.30V-11.00V");
    // Local time to the second, with a numeric offset from UTC.
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    EXPECT_TRUE(std::regex_match(j["started"].string(), iso)) << j["started"].string();
    EXPECT_TRUE(std::regex_match(j["finished"].string(), iso)) << j["finished"].string();
    const auto& profiles = j["profiles"].array();
    ASSERT_EQ(profiles.size(), 2U);
    const JsonValue& pps = profiles[1];
    EXPECT_EQ(pps["position"].number(), 4);
    EXPECT_EQ(pps["name"].string(), "PD-PPS");
    ASSERT_EQ(pps["checks"].array().size(), 6U);
    const JsonValue& ripple = pps["checks"][3];
    EXPECT_EQ(ripple["check"].string(), "ripple");
    EXPECT_EQ(ripple["voltage_mv"].number(), 7160);
    EXPECT_EQ(ripple["verdict"].string(), "PASS");
    EXPECT_FALSE(profiles[0]["checks"][0].has("voltage_mv"));  // fixed: no voltage of its own

    const JUnitCounts junit = readJUnit(file("q.xml"));
    EXPECT_TRUE(junit.wellFormed);
    EXPECT_EQ(junit.tests, 8);
    EXPECT_EQ(junit.failures, 0);
    EXPECT_EQ(junit.failuresBySuite.size(), 2U);  // a suite per profile

    const std::string pdf = pdfText(file("q.pdf"));
    EXPECT_NE(pdf.find("Overall verdict: PASS"), std::string::npos) << pdf;
    // The summary row has one column per check after the profile and voltage, with - for checks
    // not chosen; ripple is the last column.
    EXPECT_NE(pdf.find("4: PD-PPS 3.30V-11.00V @ 7.16V PASS - - PASS"), std::string::npos) << pdf;
    // Cover, summary and a page per profile.
    EXPECT_GE(pdfPages(file("q.pdf")), 4);
}

TEST_F(QualifyCliTest, SaggingChargerFailsExactlyIts15VoltSweep) {
    start("sag-15v");
    const QualifyRun r = run({"--quick", "--profiles", "0,2", "--checks", "no_load_voltage,sweep",
                              "--json", file("q.json").string(), "--junit", file("q.xml").string(),
                              "--report", file("q.pdf").string()});
    // A failed check gives exit status 3, here and in the ripple run.
    EXPECT_EQ(r.status, 3) << joined(r.lines);
    ASSERT_EQ(r.checks.size(), 4U) << joined(r.lines);
    for (const CheckLine& c : r.checks) {
        const bool the15VSweep = c.profile == "2:PD-FIX@15.00V" && c.check == "sweep";
        EXPECT_EQ(c.verdict, the15VSweep ? "FAIL" : "PASS") << c.profile << " " << c.check;
        if (the15VSweep) {
            EXPECT_TRUE(c.reason.starts_with("step at 3000mA failed")) << c.reason;
        }
    }

    const JsonValue j = json(file("q.json"));
    EXPECT_EQ(j["verdict"].string(), "FAIL");
    ASSERT_EQ(j["profiles"].array().size(), 2U);
    for (const JsonValue& p : j["profiles"].array()) {
        EXPECT_EQ(p["verdict"].string(), p["position"].number() == 2 ? "FAIL" : "PASS");
    }
    const JsonValue& sweep = j["profiles"][1]["checks"][1];
    EXPECT_EQ(sweep["check"].string(), "sweep");
    EXPECT_EQ(sweep["verdict"].string(), "FAIL");
    ASSERT_EQ(sweep["rows"].array().size(), 9U);  // 0 to 3000 mA in steps of 375
    // The last of the nine rows is the 3000 mA step, the one the reason names.
    EXPECT_EQ(sweep["rows"][8]["current_mA"].number(), 3000);

    const JUnitCounts junit = readJUnit(file("q.xml"));
    EXPECT_TRUE(junit.wellFormed);
    EXPECT_EQ(junit.tests, 4);
    ASSERT_EQ(junit.failedCases.size(), 1U);
    // A JUnit suite is named by its profile text, as in 2: PD-FIX 15.00V, and the failure message
    // starts with the check's reason.
    EXPECT_TRUE(junit.failedCases[0].starts_with("2: PD-FIX 15.00V/sweep: step at 3000mA failed"))
        << junit.failedCases[0];

    const std::string pdf = pdfText(file("q.pdf"));
    EXPECT_NE(pdf.find("Overall verdict: FAIL"), std::string::npos);
    // PASS for no_load_voltage, then FAIL for sweep, so sweep is the second check column; the two
    // checks not chosen show -.
    EXPECT_NE(pdf.find("2: PD-FIX 15.00V PASS FAIL - -"), std::string::npos) << pdf;
}

// The other faulty chargers, on the profiles that show their fault.
TEST_F(QualifyCliTest, RippleFailsAndARefusedProfileIsSkippedNotPassed) {
    start("ripple-pps");
    // Even without --quick, profile 2 of this charger gives three ripple lines, and each must fail
    // with the limit reason.
    const QualifyRun ripple = run({"--profiles", "2", "--checks", "ripple", "--seconds", "1"});
    EXPECT_EQ(ripple.status, 3) << joined(ripple.lines);
    ASSERT_EQ(ripple.checks.size(), 3U) << joined(ripple.lines);
    for (const CheckLine& c : ripple.checks) {
        EXPECT_EQ(c.verdict, "FAIL") << c.profile << ": " << c.reason;
        EXPECT_NE(c.reason.find("(above the limit)"), std::string::npos) << c.reason;
    }
    // A looser limit passes the same ripple: the limit is the one given.
    EXPECT_EQ(run({"--profiles", "0", "--checks", "ripple", "--ripple-mv", "400", "--seconds", "1"})
                  .status,
              0);

    // The first tester is destroyed before the next one starts. start then recreates the same
    // folder name, because the test name hasn't changed.
    tester.reset();
    start("refuses-profile");
    const QualifyRun refused = run({"--quick", "--profiles", "1,2", "--checks",
                                    "no_load_voltage,ripple", "--json", file("r.json").string()});
    // A skipped check with no failure gives exit status 4, and the overall JSON verdict becomes
    // SKIPPED.
    EXPECT_EQ(refused.status, 4) << joined(refused.lines);
    ASSERT_EQ(refused.checks.size(), 4U) << joined(refused.lines);
    for (const CheckLine& c : refused.checks) {
        const bool refusedProfile = c.profile.starts_with("2:");
        EXPECT_EQ(c.verdict, refusedProfile ? "SKIPPED" : "PASS") << c.profile << " " << c.check;
        if (refusedProfile) {
            EXPECT_TRUE(c.reason.starts_with("the source refused the profile")) << c.reason;
        }
    }
    const JsonValue j = json(file("r.json"));
    EXPECT_EQ(j["verdict"].string(), "SKIPPED");
    EXPECT_EQ(j["profiles"][1]["verdict"].string(), "SKIPPED");
    // The device is left on its first profile with no load.
    EXPECT_EQ(tester->port().activePosition, 0);
    EXPECT_EQ(tester->port().setpointMa, 0);
}

// A qualification is kept in the history like any test: listed under its label, and exported
// again as the lines it printed; --no-history keeps a run out.
TEST_F(QualifyCliTest, RunIsStoredInTheHistoryWithItsLines) {
    start("refuses-profile");
    // The database lives in the fresh test folder, so the stored run is the first one and gets id
    // 1.
    const std::string database = file("history.sqlite").string();
    const QualifyRun r = run({"--profiles", "1,2", "--checks", "no_load_voltage", "--label",
                              "Charger, \"A\"", "--database", database});
    ASSERT_EQ(r.status, 4) << joined(r.lines);
    // A run kept out of the history still exits with 0, and the list below must show the first run
    // alone.
    EXPECT_EQ(run({"--profiles", "1", "--checks", "no_load_voltage", "--database", database,
                   "--no-history"})
                  .status,
              0);

    // Runs another CLI subcommand without a port and fails the test unless it exits with 0.
    const auto cli = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), WATTLINE_CLI);
        Child child(arguments, false, true);
        std::string output = child.readToEnd(30s);
        EXPECT_EQ(child.waitExit(10s), 0) << output;
        return output;
    };
    const std::string list = cli({"history", "list", "--test", "qualify", "--database", database});
    // The label is a single CSV field: quoted, with its inner quotes doubled.
    EXPECT_TRUE(
        std::regex_match(list, std::regex(R"(1,[^,]+,"Charger, ""A""",[0-9a-f]+,qualify,none\n)")))
        << list;
    cli({"history", "export", "1", "--csv", file("again.csv").string(), "--database", database});
    // The export must give the CSV header followed by every line the run printed, not only the
    // lines checkLines matched.
    EXPECT_EQ(fileText(file("again.csv")),
              "profile,check,value,limit,verdict,reason\n" + joined(r.lines));
}

TEST_F(QualifyCliTest, StepResponseRunsWhereTheFirmwareHasItAndIsSkippedWhereNot) {
    start("good-65w");
    // Profile 4 is the PPS profile, so the step response is checked at three voltages; fixed
    // profile 0 below gives a single line.
    const QualifyRun run46 = run({"--profiles", "4", "--checks", "step_response"});
    EXPECT_EQ(run46.status, 0) << joined(run46.lines);
    ASSERT_EQ(run46.checks.size(), 3U) << joined(run46.lines);
    for (const CheckLine& c : run46.checks) {
        EXPECT_EQ(c.verdict, "PASS") << c.profile << ": " << c.reason;
    }
    tester.reset();
    // Firmware 38 lacks the step response, so the only check is skipped and the run exits with 4.
    start("good-65w", 38);
    const QualifyRun run38 = run({"--profiles", "0", "--checks", "step_response"});
    EXPECT_EQ(run38.status, 4) << joined(run38.lines);
    ASSERT_EQ(run38.checks.size(), 1U);
    EXPECT_EQ(run38.checks[0].verdict, "SKIPPED");
    EXPECT_EQ(run38.checks[0].reason, "the step response needs firmware 3.9 or later");
}

TEST_F(QualifyCliTest, BetweenProfilesTheFirstProfileComesBackWithoutLoad) {
    start("good-65w");
    // Polls the simulated port every 5 ms while waitExit returns a negative value, that is, while
    // the CLI is still running.
    Child child(command({"--profiles", "2,3", "--checks", "no_load_voltage"}), false, true);
    // The positions the source goes through, each change once.
    std::vector<int> positions;
    while (child.waitExit(5ms) < 0) {
        const auto port = tester->port();
        // Records a position only while attached and only when it differs from the last one.
        // Whenever profile 0 is active, the load must be off.
        if (port.attached && (positions.empty() || positions.back() != port.activePosition)) {
            positions.push_back(port.activePosition);
            EXPECT_TRUE(port.activePosition != 0 || port.setpointMa == 0);
        }
    }
    // Each profile is entered from profile 0, and the run ends back on profile 0.
    EXPECT_EQ(positions, (std::vector<int>{0, 2, 0, 3, 0}));
}

TEST_F(QualifyCliTest, StopLeavesTheFirstProfileSelectedAndNoLoad) {
    start("good-65w");
    Child child(command({"--profiles", "2", "--json", file("q.json").string()}), false, true);
    // The sweep on 15 V starts after the no-load check.
    std::string line;
    // An empty string ends the loop when nothing more arrives in time, and the assertion after the
    // loop reports it.
    while (!(line = child.readLine(30s)).empty() &&
           line.find("no_load_voltage") == std::string::npos) {
    }
    ASSERT_NE(line, "");
    // By now the 15 V sweep has a load on the port, which the two expectations confirm before the
    // interrupt.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(tester->port().requestedMv, 15000);
    EXPECT_GT(tester->port().setpointMa, 0);
    ::kill(child.pid(), SIGINT);
    EXPECT_EQ(child.waitExit(30s), 1) << child.readToEnd(1s);
    const auto port = tester->port();
    EXPECT_EQ(port.activePosition, 0);
    EXPECT_EQ(port.requestedMv, 5000);
    EXPECT_EQ(port.setpointMa, 0);
    const JsonValue j = json(file("q.json"));
    EXPECT_FALSE(j["complete"].boolean());
    EXPECT_EQ(j["verdict"].string(), "INCOMPLETE");
}

TEST_F(QualifyCliTest, ALostTesterEndsTheRunWithAPartialReport) {
    start("good-65w");
    Child child(command({"--quick", "--profiles", "0,1", "--json", file("q.json").string(),
                         "--junit", file("q.xml").string()}),
                false, true);
    // Between the profiles the load went back to 0: the second one starts without load.
    std::string line;
    // Waits until the second profile's no-load check has printed, then removes the tester while
    // that profile's other checks remain.
    while (!(line = child.readLine(60s)).empty() && !line.starts_with("1:PD-FIX@9.00V,no_load")) {
    }
    ASSERT_NE(line, "");
    EXPECT_EQ(tester->port().setpointMa, 0);
    tester.reset();  // the tester goes away
    // Losing the tester also exits with status 1, and the output names the lost connection.
    EXPECT_EQ(child.waitExit(30s), 1);
    EXPECT_NE(child.readToEnd(1s).find("lost the connection to the tester"), std::string::npos);

    const JsonValue j = json(file("q.json"));
    EXPECT_FALSE(j["complete"].boolean());
    EXPECT_EQ(j["verdict"].string(), "INCOMPLETE");
    // The partial report keeps the verdicts already reached and marks unreached checks NOT_RUN,
    // which JUnit shows as errors.
    EXPECT_EQ(j["profiles"][0]["verdict"].string(), "PASS");
    EXPECT_EQ(j["profiles"][1]["checks"][0]["verdict"].string(), "PASS");
    EXPECT_EQ(j["profiles"][1]["checks"][2]["verdict"].string(), "NOT_RUN");
    const JUnitCounts junit = readJUnit(file("q.xml"));
    EXPECT_TRUE(junit.wellFormed);
    EXPECT_GE(junit.errors, 1);  // the checks the run never reached
}

TEST_F(QualifyCliTest, UnwritableTargetsAndBadOptionsAreRefusedBeforeTheTesterIsUsed) {
    start("good-65w");
    // Counts the requests the tester has had so far, so the end can show that no refused
    // invocation sent it one.
    const std::uint32_t before = tester->requestsReceived();
    // Each invocation has one bad target or option: a JSON or PDF file in a missing folder, a
    // JUnit target that is a folder, a non-numeric profile, an unknown check, or a ripple limit of
    // 0. Each must exit with 2 and print a message.
    struct Case {
        std::vector<std::string> arguments;
        int status;
    } cases[] = {{{"--json", (folder / "missing" / "q.json").string()}, 2},
                 {{"--junit", folder.string()}, 2},
                 {{"--report", (folder / "missing" / "q.pdf").string()}, 2},
                 {{"--profiles", "1,x"}, 2},
                 {{"--checks", "sweep,noise"}, 2},
                 {{"--ripple-mv", "0"}, 2}};
    for (const Case& c : cases) {
        Child child(command(c.arguments), false, true);
        const std::string output = child.readToEnd(10s);
        EXPECT_EQ(child.waitExit(10s), c.status) << c.arguments[0] << ": " << output;
        EXPECT_FALSE(output.empty());
    }
    EXPECT_EQ(tester->requestsReceived(), before);
    // None of the refused runs may create the missing folder.
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

}  // namespace
}  // namespace wattline::testing
