// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-cli qualify: every profile of the source through the qualification checks, one line
// per check, with optional JSON, JUnit XML and PDF reports.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>

#include "cli/history_commands.h"
#include "cli/json_writer.h"
#include "cli/session.h"
#include "common/text_format.h"
#include "graphs/graph_parameters.h"
#include "graphs/graph_test_runner.h"
#include "monitor/profiles.h"
#include "platform/atomic_file.h"
#include "platform/tester_ports.h"
#include "qualify/qualify_report.h"
#include "qualify/qualify_runner.h"
#include "qualify/qualify_verdicts.h"

#if WATTLINE_QUALIFY_PDF
#include "platform/qt/qualify_report_pdf.h"
#include "platform/qt/report_pdf.h"
#endif

namespace wattline::cli {

namespace {

using namespace std::chrono_literals;
using namespace qualify;

// Exit statuses of runQualify: 3 when any check failed, 4 when the run verdict is neither pass nor
// fail.
constexpr int kSomeFailed = 3;
constexpr int kSomeSkipped = 4;
constexpr int kMaxRippleMv = 10000;
constexpr int kMaxRecordSeconds = 600;

// Prints a line per finished check and hands the result over when the run has ended.
class ConsoleQualifyView final : public QualifyView {
public:
    // Called once per finished check. The flush makes each line appear as the check ends, even
    // when output is piped.
    void checkFinished(const PlanTarget& target, const PlannedCheck& check) override {
        std::printf("%s\n", checkLine(target, check).c_str());
        std::fflush(stdout);
    }
    // Called on the runner's thread. The result is stored under the lock before notifying, so a
    // waiter woken by the notify always finds it.
    void runEnded(const QualifyResult& result) override {
        {
            std::lock_guard lock(mutex_);
            result_ = result;
        }
        ended_.notify_all();
    }
    // Returns an empty optional if the limit passes without an end. The predicate also covers an
    // end reported before the wait began.
    std::optional<QualifyResult> waitForEnd(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        ended_.wait_for(lock, limit, [this] { return result_.has_value(); });
        return result_;
    }

private:
    std::mutex mutex_;  //!< Guards result_ (written by the runner's thread).
    std::condition_variable ended_;
    std::optional<QualifyResult> result_;
};

// Parses a comma-separated list of slot positions. Duplicates are dropped and first-seen order is
// kept, so "2,0,2" gives {2, 0}.
std::vector<int> parsePositions(const std::string& text) {
    std::vector<int> positions;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        const int position = parseNumber(item, 0, SourceProfiles::kSlots - 1, "--profiles");
        if (std::find(positions.begin(), positions.end(), position) == positions.end()) {
            positions.push_back(position);
        }
    }
    // getline yields no empty item after a final comma, so a trailing comma is caught by checking
    // the text itself. positions.empty() is tested first, so empty text never reaches back().
    if (positions.empty() || text.back() == ',') {
        throw UsageError("--profiles needs positions such as 0,2,4");
    }
    return positions;
}

// Unlike positions, repeated check names are kept as given.
std::vector<CheckKind> parseChecks(const std::string& text) {
    std::vector<CheckKind> checks;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        const auto kind = checkFromKey(item);
        if (!kind) {
            throw UsageError(
                "--checks takes no_load_voltage, sweep, step_response and ripple, "
                "not '" +
                item + "'");
        }
        checks.push_back(*kind);
    }
    if (checks.empty() || text.back() == ',') {
        throw UsageError("--checks needs check names such as sweep,ripple");
    }
    return checks;
}

// The serial number a tester opened by its device path is listed under; empty when none.
std::string serialOf(const std::string& openedBy) {
    if (isTesterSerial(openedBy)) {
        return openedBy;
    }
    std::error_code error;
    const auto device = std::filesystem::weakly_canonical(openedBy, error);
    for (const auto& port : platform::listTesterPorts()) {
        if (!error && isTesterSerial(port.serial) &&
            std::filesystem::weakly_canonical(port.path, error) == device && !error) {
            return port.serial;
        }
    }
    return {};
}

// The source's list under the keys of `profiles --json`.
std::string sourceJson(Session& s) {
    const std::vector<std::string> entries = profileEntriesJson(s);
    return JsonObject().raw("profiles", jsonArray(entries)).str();
}

// Empty text and "N/A" become JSON null instead of a string.
std::string jsonOrNull(const std::string& text) {
    return text.empty() || text == "N/A" ? "null" : jsonString(text);
}

// Groups the plan's checks by position in planPositions order, and names each profile after its
// last matching target. Row values map to columns by index, and values past the last column are
// dropped. "pass" becomes a boolean, "*_V" columns get 3 decimals, "time_ms" gets 1 and all others
// 0, so 4.98765 in "vbus_V" gives 4.988.
std::string resultJson(const QualificationReport& report, const std::string& source) {
    const TesterDescription& t = report.tester;
    const QualifyResult& r = report.result;
    const QualifyPlan& plan = r.plan;
    JsonObject tester;
    tester.text("model", t.model)
        .raw("serial", jsonOrNull(t.serial))
        .text("firmware", t.firmware)
        .text("hardware_revision", t.hardwareRevision)
        .raw("calibration", JsonObject()
                                .raw("vbus", jsonOrNull(t.vbusCalibration))
                                .raw("current", jsonOrNull(t.currentCalibration))
                                .str());
    std::vector<std::string> profiles;
    for (int position : planPositions(plan)) {
        std::vector<std::string> checks;
        std::string name;
        for (const PlannedCheck& check : plan.checks) {
            const PlanTarget& target = plan.targets[check.target];
            if (target.position != position) {
                continue;
            }
            name = target.name;
            JsonObject c;
            c.text("check", checkKey(check.kind));
            if (target.adjustable) {
                c.integer("voltage_mv", target.voltageMv);
            }
            std::vector<std::string> rows;
            for (const auto& row : check.rows) {
                JsonObject o;
                for (std::size_t i = 0; i < row.size() && i < check.columns.size(); ++i) {
                    const std::string& column = check.columns[i];
                    if (column == "pass") {
                        o.boolean(column, row[i] != 0.0);
                    } else if (column.ends_with("_V")) {
                        o.number(column, row[i], 3);
                    } else {
                        o.number(column, row[i], column == "time_ms" ? 1 : 0);
                    }
                }
                rows.push_back(o.str());
            }
            c.text("verdict", verdictWord(check.verdict))
                .text("reason", check.reason)
                .text("value", check.value)
                .text("limit", check.limit)
                .raw("rows", jsonArray(rows));
            checks.push_back(c.str());
        }
        profiles.push_back(JsonObject()
                               .integer("position", position)
                               .text("name", name)
                               .text("verdict", verdictWord(profileVerdict(plan, position)))
                               .raw("checks", jsonArray(checks))
                               .str());
    }
    JsonObject out;
    out.raw("tester", tester.str())
        .raw("source", source)
        .text("started", r.started)
        .text("finished", r.finished)
        .text("verdict", r.complete() ? verdictWord(runVerdict(plan)) : "INCOMPLETE")
        .boolean("complete", r.complete());
    if (!r.complete()) {
        out.text("error", r.error);
    }
    out.integer("ripple_limit_mv", report.rippleLimitMv).raw("profiles", jsonArray(profiles));
    return out.str() + "\n";
}

// Escapes the characters that matter inside double-quoted attributes and text. Apostrophes are
// left as they are. Control bytes below 0x20 other than newline, including tab, become spaces.
// Bytes from 0x80 up pass unchanged because the comparison is on the unsigned value.
std::string xmlEscape(const std::string& text) {
    std::string out;
    for (char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += static_cast<unsigned char>(ch) < 0x20 && ch != '\n' ? ' ' : ch;
        }
    }
    return out;
}

// One testsuite per profile, one testcase per check (named with the voltage on adjustable
// profiles); failures and skips carry their reason. Checks a broken run never reached are
// errors: they were planned and not done.
std::string junitXml(const QualifyResult& result) {
    const QualifyPlan& plan = result.plan;
    std::string suites;
    int total = 0;
    int failures = 0;
    int errors = 0;
    int skipped = 0;
    for (int position : planPositions(plan)) {
        std::string cases;
        int n = 0;
        int f = 0;
        int e = 0;
        int sk = 0;
        std::string suiteName;
        for (const PlannedCheck& check : plan.checks) {
            const PlanTarget& target = plan.targets[check.target];
            if (target.position != position) {
                continue;
            }
            // Adjustable profiles take the target's name and fixed ones its label. The last
            // matching target sets the suite name.
            suiteName = formatText("%d: %s", position, target.name.c_str());
            if (!target.adjustable) {
                suiteName = formatText("%d: %s", position, target.label().c_str());
            }
            ++n;
            std::string name = checkKey(check.kind);
            if (target.adjustable) {
                // For example, a check at 9000 mV becomes "sweep @ 9.00V".
                name += formatText(" @ %.2fV", target.voltageMv / 1000.0);
            }
            cases += "    <testcase classname=\"" + xmlEscape(formatText("profile%d", position)) +
                     "\" name=\"" + xmlEscape(name) + "\">";
            const std::string detail = xmlEscape(check.value + " (limit " + check.limit + ")");
            switch (check.verdict) {
                case Verdict::Fail:
                    ++f;
                    cases += "<failure message=\"" + xmlEscape(check.reason) + "\">" + detail +
                             "</failure>";
                    break;
                case Verdict::Skipped:
                    ++sk;
                    cases += "<skipped message=\"" + xmlEscape(check.reason) + "\"/>";
                    break;
                // A pending check at the end means the run stopped before reaching it. The run's
                // error, when there is one, is carried into the message.
                case Verdict::Pending:
                    ++e;
                    cases +=
                        "<error message=\"" +
                        xmlEscape("not run: " + (result.error.empty() ? std::string("the run ended")
                                                                      : result.error)) +
                        "\"/>";
                    break;
                case Verdict::Pass:
                    break;
            }
            cases += "</testcase>\n";
        }
        // Every suite carries the run's start time as its timestamp. The totals add up the
        // per-suite counts for the outer element.
        suites +=
            formatText(
                "  <testsuite name=\"%s\" tests=\"%d\" failures=\"%d\" errors=\"%d\" "
                "skipped=\"%d\" timestamp=\"%s\">\n",
                xmlEscape(suiteName).c_str(), n, f, e, sk, xmlEscape(result.started).c_str()) +
            cases + "  </testsuite>\n";
        total += n;
        failures += f;
        errors += e;
        skipped += sk;
    }
    return formatText(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"Charger "
               "Qualification\" tests=\"%d\" failures=\"%d\" errors=\"%d\" "
               "skipped=\"%d\">\n",
               total, failures, errors, skipped) +
           suites + "</testsuites>\n";
}

// A target that was not asked for is a no-op returning 0. Otherwise the text is written and the
// file committed. A failure in either step returns fail's status with the error text.
int commit(std::unique_ptr<platform::AtomicFileWriter>& file, const std::string& text,
           const char* what) {
    if (!file) {
        return 0;
    }
    std::string error;
    if (!file->write(text) || !file->commit(error)) {
        return fail(formatText("cannot write the %s file: %s", what, error.c_str()));
    }
    return 0;
}

// A file target that cannot be written is refused before any tester is opened (exit 2).
std::unique_ptr<platform::AtomicFileWriter> openTarget(const std::optional<std::string>& path,
                                                       int& status) {
    // Once one target has failed, later ones are not tried, so only the first error is printed.
    if (!path || status != 0) {
        return nullptr;
    }
    std::string error;
    auto file = platform::AtomicFileWriter::create(*path, error);
    if (!file) {
        fail(error);
        status = 2;
    }
    return file;
}

}  // namespace

int runQualify(const Options& options) {
    Arguments args(options.arguments);
    const auto profilesText = args.option("--profiles");
    const auto checksText = args.option("--checks");
    const bool quick = args.flag("--quick");
    const auto rippleText = args.option("--ripple-mv");
    const auto secondsText = args.option("--seconds");
    const auto stepText = args.option("--step");
    const auto timeText = args.option("--time");
    const auto reportPath = args.option("--report");
    const auto jsonPath = args.option("--json");
    const auto junitPath = args.option("--junit");
    const HistoryChoice history = takeHistoryOptions(args);
    args.finish();

    QualifyOptions qo;
    qo.quick = quick;
    // Applied before --seconds is read, so an explicit --seconds overrides the quick duration.
    qo.rippleSeconds = quick ? kQuickRippleSeconds : qo.rippleSeconds;
    if (profilesText) {
        qo.positions = parsePositions(*profilesText);
    }
    if (checksText) {
        qo.checks = parseChecks(*checksText);
    }
    if (rippleText) {
        qo.rippleLimitMv = parseNumber(*rippleText, 1, kMaxRippleMv, "--ripple-mv", "mV");
    }
    if (secondsText) {
        qo.rippleSeconds = parseNumber(*secondsText, 1, kMaxRecordSeconds, "--seconds", "s");
    }
    if (stepText) {
        qo.sweepStepMa = static_cast<std::uint16_t>(
            parseNumber(*stepText, kMinCurrentIntervalMa, kMaxCurrentIntervalMa, "--step", "mA"));
    }
    if (timeText) {
        qo.sweepStepTimeMs =
            static_cast<std::uint16_t>(parseNumber(*timeText, 1, kMaxStepTimeMs, "--time", "ms"));
        // The step-time check runs only when --time is given and a step is set, so --time alone is
        // checked against the default step size, if any.
        if (qo.sweepStepMa != 0 && qo.sweepStepTimeMs < minimumStepTimeMs(qo.sweepStepMa)) {
            throw UsageError(formatText("--time %d is too short for %d mA steps (at least %d ms)",
                                        int{qo.sweepStepTimeMs}, int{qo.sweepStepMa},
                                        minimumStepTimeMs(qo.sweepStepMa)));
        }
    }
#if !WATTLINE_QUALIFY_PDF
    // Refused before any file or tester is touched.
    if (reportPath) {
        return fail("this wattline-cli was built without PDF reports");
    }
#endif
    int status = 0;
    // Opened in this order: JSON, JUnit, report. All are tried before the tester is opened, so a
    // bad path costs no run.
    auto json = openTarget(jsonPath, status);
    auto junit = openTarget(junitPath, status);
    auto report = openTarget(reportPath, status);
    if (status != 0) {
        return status;
    }
    report.reset();  // only the folder was tried; the PDF writer replaces the file itself

    Session s;
    // However the run ends, the load is confirmed off before the tester is let go.
    s.loadOffAtEnd = true;
    if (!s.open(options)) {
        return 1;
    }
    if (int rc = s.needsAttachedSource()) {
        return rc;
    }
    // Up to 3 s for the first reading, so profiles and settings are read after the loop has
    // polled. A timeout is not an error.
    s.waitFor([&] { return s.port.readings.load() != 0; }, 3s);
    const SourceProfiles profiles = s.port.profiles();
    if (auto refusal = checkPositions(qo, profiles.count)) {
        return fail(*refusal);
    }
    // What the tester model, firmware and limit settings allow. buildPlan receives these, so the
    // plan can differ between testers for the same source.
    TesterAbilities abilities;
    abilities.modelCode = s.connection().modelCode();
    abilities.firmware = s.connection().firmwareVersion();
    abilities.currentLimitMode = s.settings.currentLimitMode.load();
    abilities.forceLimitIndex = s.settings.forceLimitIndex.load();

    QualificationReport document;
    document.tester = describeTester(s.connection(), serialOf(s.tester->serial));
    document.sourceProfiles = s.view.voltageList();
    document.rippleLimitMv = qo.rippleLimitMv;
    // The source list is captured before the run, as the source reported it at the start.
    const std::string source = sourceJson(s);

    ConsoleQualifyView view;
    QualifyRunner runner(
        QualifyContext{s.connection(), s.port, s.requests, s.events, s.settings, s.log}, view);
    runner.start(buildPlan(profiles, abilities, qo), qo);
    bool asked = false;
    std::optional<QualifyResult> result;
    // Polls every 20 ms. A stop is requested once on interrupt or lost tester. The loop still
    // waits for runEnded, so the result is always the runner's own.
    while (!(result = view.waitForEnd(20ms))) {
        if (!asked && (interrupted() || s.lost())) {
            runner.requestStop();
            asked = true;
        }
    }
    // Joined only after the result arrived, so the runner's thread has finished before its result
    // is used.
    runner.join();
    document.result = *result;
    // The run is recorded in the history before any report file is written.
    recordQualify(history, s, document.result, qo);

    // Reports are written even for an incomplete or lost run. A failing JSON file stops the JUnit
    // and PDF output.
    if (int rc = commit(json, resultJson(document, source), "JSON")) {
        return rc;
    }
    if (int rc = commit(junit, junitXml(document.result), "JUnit")) {
        return rc;
    }
#if WATTLINE_QUALIFY_PDF
    if (reportPath) {
        // Kept alive for the whole PDF write.
        platform::OffscreenGui gui;
        std::string error;
        if (!platform::writeQualificationPdf(document, *reportPath, error)) {
            return fail("cannot write the report: " + error);
        }
    }
#endif
    // A lost tester takes precedence over an incomplete run in the exit status.
    if (s.lost() || document.result.end == RunEnd::TesterLost) {
        return s.lostError();
    }
    if (!document.result.complete()) {
        return fail(document.result.error.empty() ? "the run did not complete"
                                                  : document.result.error);
    }
    // Only a warning: the exit status still follows the verdicts.
    if (!document.result.deviceLeftSafe) {
        std::fprintf(stderr,
                     "wattline-cli: the tester did not confirm the first profile with no load\n");
    }
    // Pass gives 0 and Fail gives kSomeFailed. Any other run verdict gives kSomeSkipped.
    switch (runVerdict(document.result.plan)) {
        case Verdict::Pass:
            return 0;
        case Verdict::Fail:
            return kSomeFailed;
        default:
            return kSomeSkipped;
    }
}

}  // namespace wattline::cli
