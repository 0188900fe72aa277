// SPDX-License-Identifier: GPL-3.0-or-later
// PD trace commands: trace (live trace lines from the tester) and decode (messages given as hex).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "app/main_controls.h"
#include "cli/decode_output.h"
#include "cli/session.h"
#include "common/text_format.h"
#include "pdtrace/message_details.h"
#include "pdtrace/trace_import.h"
#include "pdtrace/trace_line.h"

namespace wattline::cli {

namespace {

using namespace std::chrono_literals;

constexpr const char* kCsvLineEnd = "\r\n";

// Trace lines handed from the link worker to the main thread, which prints them: the link
// worker must never wait on a slow terminal or pipe.
class LineQueue {
public:
    void push(std::string line) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
        }
        arrived_.notify_one();
    }
    // The lines queued so far; waits up to limit when there are none.
    std::deque<std::string> take(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, limit, [this] { return !lines_.empty(); });
        std::deque<std::string> out;
        out.swap(lines_);
        return out;
    }

private:
    std::mutex mutex_;  //!< guards lines_
    std::condition_variable arrived_;
    std::deque<std::string> lines_;
};

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

int runTrace(const Options& options) {
    Arguments args(options.arguments);
    const auto secondsText = args.option("--seconds");
    const auto csvPath = args.option("--csv");
    args.finish();
    const int seconds = secondsText ? parseNumber(*secondsText, 1, 86400, "--seconds", "s") : 0;

    std::ofstream csv;
    if (csvPath) {
        csv.open(*csvPath, std::ios::trunc | std::ios::binary);
        if (!csv) {
            return fail("cannot write " + *csvPath);
        }
        csv << kTraceCsvHeader << kCsvLineEnd;
    }
    auto tester = connectTester(options, nullptr);
    if (!tester) {
        return 1;
    }
    TesterConnection& connection = *tester->connection;
    const ButtonContext context{true, true, connection.modelCode(), connection.firmwareVersion()};
    if (auto refusal = mainButtonRefusal(MainButton::MessageTracer, context)) {
        connection.disconnect();
        return fail(refusal->text);
    }

    LineQueue queue;
    PendingSend pending;  // link worker only: this command sends nothing of its own
    const auto print = [&](const std::deque<std::string>& lines) {
        for (const std::string& line : lines) {
            const std::string_view exported = exportedTraceLine(line);
            std::fwrite(exported.data(), 1, exported.size(), stdout);
            std::fputc('\n', stdout);
            if (csv.is_open()) {
                csv << exported << kCsvLineEnd;
            }
        }
        std::fflush(stdout);
        if (csv.is_open()) {
            csv.flush();
        }
    };
    int status = 0;
    {
        TraceModeGuard guard(connection);
        const bool on = connection.setTraceMode(true, [&](const TraceRecord& record) {
            if (auto line = traceLineFor(record, pending)) {
                queue.push(std::move(*line));
            }
        });
        if (!on) {
            status = fail("the tester did not switch tracing on");
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (on && !interrupted() && !connection.linkLost() &&
               (seconds == 0 || std::chrono::steady_clock::now() < deadline)) {
            print(queue.take(50ms));
        }
    }
    print(queue.take(0ms));  // what arrived before tracing went off
    if (connection.linkLost()) {
        status = fail("lost the connection to the tester");
    }
    connection.disconnect();
    if (csv.is_open() && !csv) {
        status = fail("cannot write " + *csvPath);
    }
    return status;
}

namespace {

// Trace lines from the messages given as hex arguments or on standard input; every one is
// checked before anything is printed. Nothing when one is bad (the error is printed).
std::optional<std::vector<std::string>> linesFromHex(std::vector<std::string> inputs) {
    const bool fromStandardInput = inputs.size() == 1 && inputs.front() == "-";
    std::vector<std::string> names;  // what an error names for each message
    if (fromStandardInput) {
        inputs.clear();
        std::string line;
        for (int number = 1; std::getline(std::cin, line); ++number) {
            line = trimmed(line);
            if (line.find_first_not_of(" \t") == std::string::npos) {
                continue;
            }
            names.push_back("line " + std::to_string(number) + " '" + line + "'");
            inputs.push_back(line);
        }
    } else {
        for (const std::string& input : inputs) {
            if (input == "-") {
                throw UsageError("'-' reads messages from standard input and takes no others");
            }
            names.push_back("'" + input + "'");
        }
    }
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::string error;
        auto bytes = parseHexMessage(inputs[i], error);
        if (!bytes) {
            fail(names[i] + " " + error);
            return std::nullopt;
        }
        lines.push_back(formatTraceLine(*bytes, false));
    }
    return lines;
}

// The trace lines of a file saved by Export to CSV (or trace --csv), all read before any is
// printed. Nothing when the file cannot be read or a line is bad (the error is printed).
std::optional<std::vector<std::string>> linesFromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("cannot read " + path);
        return std::nullopt;
    }
    std::vector<std::string> lines;
    const auto error =
        readTraceCsv(in, [&lines](std::string_view line) { lines.emplace_back(line); });
    if (error) {
        fail(path + " " + error->text());
        return std::nullopt;
    }
    return lines;
}

}  // namespace

int runDecode(const Options& options) {
    Arguments args(options.arguments);
    const auto csvPath = args.option("--csv");
    const bool detail = args.flag("--detail");
    const bool json = args.flag("--json");
    std::vector<std::string> inputs;
    while (auto text = args.next()) {
        inputs.push_back(*text);
    }
    args.finish();
    if (detail && json) {
        throw UsageError("--detail and --json do not go together");
    }
    if (csvPath && !inputs.empty()) {
        throw UsageError("--csv reads the messages from the file and takes no others");
    }
    if (!csvPath && inputs.empty()) {
        throw UsageError("message is missing");
    }
    const auto lines = csvPath ? linesFromFile(*csvPath) : linesFromHex(inputs);
    if (!lines) {
        return 1;
    }
    // The messages are one trace: a request is read against the capabilities before it.
    DecodeContext context;
    for (const std::string& line : *lines) {
        const auto details = decodeTraceLine(line, context);
        if (json) {
            std::printf("%s\n", details ? messageJson(*details).c_str() : "{}");
            continue;
        }
        std::printf("%s\n", std::string(exportedTraceLine(line)).c_str());
        if (detail && details) {
            const std::vector<std::string> text = detailLines(*details);
            for (std::size_t i = 1; i < text.size(); ++i) {
                std::printf("  %s\n", text[i].c_str());
            }
        }
    }
    return 0;
}

}  // namespace wattline::cli
