// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-cli history: list, show, export and delete stored runs. No tester is needed.
#include "cli/history_commands.h"

#include <climits>
#include <cstdio>
#include <functional>

#include "cli/history_report.h"
#include "cli/json_writer.h"
#include "common/text_format.h"
#include "history/run_report.h"
#include "history/run_store.h"
#include "history/run_text.h"
#include "history/store_location.h"
#include "platform/atomic_file.h"

namespace wattline::cli {

namespace {

using history::Run;
using history::RunRow;

// Whether the bytes are UTF-8 text (what both databases keep, and JSON can show).
bool isUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        // Lead bytes 0x80 to 0xC1 (continuations and overlong two-byte starts) and 0xF5 and up
        // fall to the else branch and are refused.
        if (byte < 0x80) {
            extra = 0;
        } else if (byte >= 0xC2 && byte <= 0xDF) {
            extra = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            extra = 2;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            extra = 3;
        } else {
            return false;
        }
        // The whole sequence must fit: "\xC3" at the end of the text needs i + 1 < size and is
        // refused.
        if (extra > 0 && i + extra >= text.size()) {
            return false;
        }
        // No overlong forms, no surrogates, nothing above U+10FFFF.
        const auto second = static_cast<unsigned char>(extra > 0 ? text[i + 1] : 0);
        // Each refused pair marks a range the lead byte alone cannot exclude: E0 80 to E0 9F is
        // overlong, ED A0 and up encodes a surrogate, F0 80 to F0 8F is overlong, and F4 90 and up
        // is above U+10FFFF.
        if ((byte == 0xE0 && second < 0xA0) || (byte == 0xED && second >= 0xA0) ||
            (byte == 0xF0 && second < 0x90) || (byte == 0xF4 && second >= 0x90)) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

std::string checkedDatabase(const std::optional<std::string>& database) {
    // A StoreError about the location becomes a UsageError, so a bad --database exits with status
    // 2 before any store is opened.
    try {
        const std::string location = database ? *database : history::defaultStoreLocation();
        history::checkStoreLocation(location);
        return location;
    } catch (const history::StoreError& error) {
        throw UsageError(error.what());
    }
}

std::int64_t runId(Arguments& args) {
    // The ID is read as an int, so IDs above INT_MAX are refused though the run IDs are 64-bit.
    return parseNumber(args.required("the run's ID"), 1, INT_MAX, "ID");
}

std::string verdictText(history::Verdict verdict) {
    switch (verdict) {
        case history::Verdict::Pass:
            return "PASS";
        case history::Verdict::Fail:
            return "FAIL";
        case history::Verdict::None:
            break;
    }
    // Verdict::None, and any value not in the switch, prints "none"; the JSON output uses
    // verdictName instead.
    return "none";
}

// An absent value leaves the key out of the row object rather than writing null.
void addOptional(JsonObject& object, std::string_view key, const std::optional<double>& value) {
    if (value) {
        object.number(key, *value, 3);
    }
}

std::string rowJson(const RunRow& row) {
    JsonObject object;
    // Only voltage and verdict are written for every row; the other keys depend on what the row
    // holds, and the note appears only when non-empty.
    object.number("voltage_v", row.voltageV, 3);
    addOptional(object, "current_ma", row.currentMa);
    addOptional(object, "measured_ma", row.measuredMa);
    addOptional(object, "power_w", row.powerW);
    addOptional(object, "time_us", row.timeUs);
    addOptional(object, "lower_v", row.lowerV);
    addOptional(object, "upper_v", row.upperV);
    object.text("verdict", history::verdictName(row.verdict));
    if (!row.note.empty()) {
        object.text("note", row.note);
    }
    return object.str();
}

// Returns the object rather than its text, so runJson can add more keys after these, while the
// list output just calls str().
JsonObject summaryJson(std::int64_t id, const std::string& time, const std::string& label,
                       const std::string& fingerprint, history::TestKind test,
                       history::Verdict verdict, bool complete) {
    JsonObject object;
    object.integer("id", id)
        .text("time", time)
        .text("label", label)
        .text("fingerprint", fingerprint)
        .text("test", history::testKindName(test))
        .text("verdict", history::verdictName(verdict))
        .boolean("complete", complete);
    return object;
}

std::string runJson(const Run& run) {
    JsonObject object = summaryJson(run.id, run.timeUtc, run.label, run.fingerprint, run.test,
                                    run.verdict, run.complete);
    JsonObject tester;
    tester.text("model", run.tester.model)
        .text("serial", run.tester.serial)
        .text("firmware", run.tester.firmware)
        .text("hardware_revision", run.tester.hardwareRevision)
        .text("vbus_calibrated", run.tester.vbusCalibrated)
        .text("current_calibrated", run.tester.currentCalibrated);
    // Profiles become plain JSON strings and parameters become {name, value} objects, keeping the
    // stored order of each.
    std::vector<std::string> profiles;
    for (const std::string& line : run.profiles) {
        profiles.push_back(jsonString(line));
    }
    std::vector<std::string> parameters;
    for (const auto& [name, value] : run.parameters) {
        parameters.push_back(JsonObject().text("name", name).text("value", value).str());
    }
    std::vector<std::string> rows;
    for (const RunRow& row : run.rows) {
        rows.push_back(rowJson(row));
    }
    object.raw("tester", tester.str())
        .raw("profiles", jsonArray(profiles))
        .raw("parameters", jsonArray(parameters))
        .text("summary", run.summary)
        .raw("rows", jsonArray(rows));
    return object.str();
}

void printRun(const Run& run) {
    std::printf("Run: %lld\n", static_cast<long long>(run.id));
    std::printf("Time: %s\n", run.timeUtc.c_str());
    std::printf("Label: %s\n", run.label.c_str());
    std::printf("Test: %s\n", std::string(history::testKindName(run.test)).c_str());
    std::printf("Verdict: %s%s\n", verdictText(run.verdict).c_str(),
                run.complete ? "" : " (incomplete)");
    std::printf("Tester: %s\n", history::testerLine(run.tester).c_str());
    std::printf("Fingerprint: %s\n", run.fingerprint.c_str());
    std::printf("Profiles:\n");
    for (const std::string& line : run.profiles) {
        std::printf("  %s\n", line.c_str());
    }
    std::printf("Parameters:\n");
    for (const auto& [name, value] : run.parameters) {
        std::printf("  %s: %s\n", name.c_str(), value.c_str());
    }
    std::printf("Summary: %s\n", run.summary.c_str());
    std::printf("Rows: %zu\n", run.rows.size());
    for (const RunRow& row : run.rows) {
        std::printf("%s\n", history::runRowLine(run.test, row).c_str());
    }
}

int withStore(const std::string& location, const std::function<int(history::RunStore&)>& action) {
    try {
        // A StoreError from opening the store or from the action becomes a printed error and
        // status 1; other exceptions pass through.
        return action(*history::openRunStore(location));
    } catch (const history::StoreError& error) {
        return fail(error.what());
    }
}

int noSuchRun(std::int64_t id) {
    return fail(formatText("there is no run %lld in the history", static_cast<long long>(id)));
}

int historyList(Arguments& args, const std::string& location) {
    history::RunFilter filter;
    filter.label = args.option("--label");
    filter.fingerprint = args.option("--fingerprint");
    if (const auto test = args.option("--test")) {
        // Any kind parseTestKind refuses is a usage error, checked before the store is opened.
        filter.test = history::parseTestKind(*test);
        if (!filter.test) {
            throw UsageError("--test must be sweep, step, realtime or qualify");
        }
    }
    if (const auto verdict = args.option("--verdict")) {
        filter.verdict = history::parseVerdict(*verdict);
        // "none" parses but is refused here, so a list can be filtered only by pass or fail.
        if (!filter.verdict || *filter.verdict == history::Verdict::None) {
            throw UsageError("--verdict must be pass or fail");
        }
    }
    const bool json = args.flag("--json");
    args.finish();
    return withStore(location, [&](history::RunStore& store) {
        const auto runs = store.list(filter);
        if (json) {
            std::vector<std::string> items;
            for (const auto& run : runs) {
                items.push_back(summaryJson(run.id, run.timeUtc, run.label, run.fingerprint,
                                            run.test, run.verdict, run.complete)
                                    .str());
            }
            std::printf("%s\n", JsonObject().raw("runs", jsonArray(items)).str().c_str());
        } else {
            for (const auto& run : runs) {
                std::printf("%s\n", history::runListLine(run).c_str());
            }
        }
        return 0;
    });
}

int historyShow(Arguments& args, const std::string& location) {
    const std::int64_t id = runId(args);
    const bool json = args.flag("--json");
    args.finish();
    return withStore(location, [&](history::RunStore& store) {
        const auto run = store.find(id);
        if (!run) {
            return noSuchRun(id);
        }
        if (json) {
            std::printf("%s\n", runJson(*run).c_str());
        } else {
            printRun(*run);
        }
        return 0;
    });
}

int exportCsv(const Run& run, const std::string& path) {
    const auto csv = history::runCsv(run);
    if (!csv) {
        return fail("a " + std::string(history::testKindName(run.test)) + " run has no CSV export");
    }
    std::string error;
    auto file = platform::AtomicFileWriter::create(path, error);
    // Stops at the first failing step; write() gives no error text, so an empty error falls back
    // to a generic message.
    if (!file || !file->write(*csv) || !file->commit(error)) {
        return fail(error.empty() ? "cannot write the CSV file" : error);
    }
    return 0;
}

int exportReport(const Run& run, const std::string& path) {
    const auto report = history::storedRunReport(run);
    if (!report) {
        return fail("a " + std::string(history::testKindName(run.test)) + " run has no report");
    }
    std::string error;
    if (!writeStoredReport(*report, path, error)) {
        return fail("cannot write the report: " + error);
    }
    return 0;
}

int historyExport(Arguments& args, const std::string& location) {
    const std::int64_t id = runId(args);
    const auto csvPath = args.option("--csv");
    const auto reportPath = args.option("--report");
    args.finish();
    if (!csvPath && !reportPath) {
        throw UsageError("--csv FILE or --report FILE.pdf is missing");
    }
    return withStore(location, [&](history::RunStore& store) {
        const auto run = store.find(id);
        if (!run) {
            return noSuchRun(id);
        }
        // The CSV is written first, and if it fails the report is not attempted; either option or
        // both may be given.
        if (csvPath) {
            if (int rc = exportCsv(*run, *csvPath)) {
                return rc;
            }
        }
        return reportPath ? exportReport(*run, *reportPath) : 0;
    });
}

int historyDelete(Arguments& args, const std::string& location) {
    const std::int64_t id = runId(args);
    const bool yes = args.flag("--yes");
    args.finish();
    // Unlike calibration reset, a missing --yes here is a usage error, so the exit status is 2.
    if (!yes) {
        throw UsageError("history delete removes the run for good: add --yes");
    }
    return withStore(
        location, [&](history::RunStore& store) { return store.remove(id) ? 0 : noSuchRun(id); });
}

}  // namespace

HistoryChoice takeHistoryOptions(Arguments& args, bool offerSamples) {
    HistoryChoice choice;
    choice.database = args.option("--database");
    // The location is only checked here; the returned choice keeps the text as given, or nothing,
    // and the checked result is dropped.
    if (choice.database) {
        checkedDatabase(choice.database);
    }
    choice.label = args.option("--label").value_or(std::string());
    if (!isUtf8(choice.label)) {
        throw UsageError("--label must be UTF-8 text");
    }
    choice.store = !args.flag("--no-history");
    // When samples are not offered, --store-samples stays in the list and finish() refuses it.
    choice.samples = offerSamples && args.flag("--store-samples");
    return choice;
}

int runHistory(const Options& options) {
    Arguments args(options.arguments);
    const std::string command = args.required("a history command (list, show, export, delete)");
    // --database is checked once here for every subcommand, so an unknown command with a bad
    // location reports the location first.
    const std::string location = checkedDatabase(args.option("--database"));
    if (command == "list") {
        return historyList(args, location);
    }
    if (command == "show") {
        return historyShow(args, location);
    }
    if (command == "export") {
        return historyExport(args, location);
    }
    if (command == "delete") {
        return historyDelete(args, location);
    }
    throw UsageError("unknown history command '" + command + "'");
}

}  // namespace wattline::cli
