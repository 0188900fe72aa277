// SPDX-License-Identifier: GPL-3.0-or-later
// PD trace commands: trace (live trace lines from the tester) and decode (messages given as hex).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "app/main_controls.h"
#include "cli/decode_output.h"
#include "cli/session.h"
#include "common/session_clock.h"
#include "common/text_format.h"
#include "pdtrace/message_details.h"
#include "pdtrace/text_lines.h"
#include "pdtrace/trace_import.h"
#include "pdtrace/trace_line.h"
#include "platform/atomic_file.h"

namespace wattline::cli {

namespace {

using namespace std::chrono_literals;

constexpr const char* kCsvLineEnd = "\r\n";

// A trace line and when its frame arrived (microseconds on the session clock).
struct TimedLine {
    std::int64_t timeUs = 0;
    std::string text;
};

// Trace lines handed from the link worker to the main thread, which prints them: the link
// worker must never wait on a slow terminal or pipe.
class LineQueue {
public:
    void push(TimedLine line) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
        }
        arrived_.notify_one();
    }
    // The lines queued so far; waits up to limit when there are none.
    std::deque<TimedLine> take(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, limit, [this] { return !lines_.empty(); });
        std::deque<TimedLine> out;
        out.swap(lines_);
        return out;
    }

private:
    std::mutex mutex_;  //!< guards lines_
    std::condition_variable arrived_;
    std::deque<TimedLine> lines_;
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
    const bool json = args.flag("--json");
    args.finish();
    const int seconds = secondsText ? parseNumber(*secondsText, 1, 86400, "--seconds", "s") : 0;

    // Written beside the target and put in its place at the end, once messages were traced: an
    // existing file is never emptied by a trace that got no tester or no message.
    std::unique_ptr<platform::AtomicFileWriter> csv;
    if (csvPath) {
        std::string error;
        csv = platform::AtomicFileWriter::create(*csvPath, error);
        if (!csv) {
            throw UsageError(error);
        }
        csv->write(std::string(kTraceCsvHeader) + kCsvLineEnd);
    }
    std::size_t linesTraced = 0;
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
    PendingSend pending;     // link worker only: this command sends nothing of its own
    DecodeContext decoding;  // --json: a request is read against the offers before it
    const auto print = [&](const std::deque<TimedLine>& lines) {
        for (const auto& [timeUs, line] : lines) {
            const std::string_view exported = exportedTraceLine(line);
            if (json) {
                const std::string object = tracedLineJson(timeUs, line, decoding);
                std::fwrite(object.data(), 1, object.size(), stdout);
            } else {
                std::fwrite(exported.data(), 1, exported.size(), stdout);
            }
            std::fputc('\n', stdout);
            if (csv) {
                csv->write(std::string(exported) + kCsvLineEnd);
            }
            ++linesTraced;
        }
        std::fflush(stdout);
    };
    int status = 0;
    {
        TraceModeGuard guard(connection);
        // The lines' times count from the start of tracing.
        SessionClock& clock = SessionClock::shared();
        clock.startTracing();
        const bool on = connection.setTraceMode(true, [&](const TraceRecord& record) {
            const std::int64_t arrived = clock.now();
            if (auto line = traceLineFor(record, pending)) {
                queue.push({arrived, std::move(*line)});
            }
        });
        if (!on) {
            status = fail("the tester did not switch tracing on");
        }
        // A quiet trace cannot tell a quiet port from a tester that stopped answering: ask it
        // for its port status every few seconds.
        constexpr auto kAnswerCheck = 2s;
        auto nextCheck = std::chrono::steady_clock::now() + kAnswerCheck;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (on && !interrupted() && !connection.linkLost() &&
               (seconds == 0 || std::chrono::steady_clock::now() < deadline)) {
            print(queue.take(50ms));
            if (std::chrono::steady_clock::now() >= nextCheck) {
                PortStatusReply reply;
                if (!connection.getPortStatus(reply) && !connection.linkLost()) {
                    status = fail("the tester does not answer");
                    break;
                }
                nextCheck = std::chrono::steady_clock::now() + kAnswerCheck;
            }
        }
        if (on && !guard.switchOff() && !connection.linkLost() && status == 0) {
            status = fail("the tester did not confirm that tracing is off");
        }
    }
    SessionClock::shared().stopTracing();
    print(queue.take(0ms));  // what arrived before tracing went off
    if (connection.linkLost()) {
        status = fail("lost the connection to the tester");
    }
    connection.disconnect();
    if (csv && linesTraced > 0) {
        std::string error;
        if (!csv->commit(error)) {
            status = fail(error);
        }
    } else if (csv) {
        std::fprintf(stderr, "wattline-cli: no message was traced; %s is left as it was\n",
                     csvPath->c_str());
    }
    return status;
}

namespace {

// No message, however spaced, is near this long; longer lines are refused without being held.
constexpr std::size_t kMaxInputChars = 1024;

// Trace lines from the messages given as hex arguments or on standard input (lines ended by LF,
// CR LF or CR); every one is checked before anything is printed. Nothing when one is bad (the
// error names it by its first characters, escaped).
std::optional<std::vector<std::string>> linesFromHex(const std::vector<std::string>& inputs) {
    std::vector<std::string> lines;
    const auto add = [&lines](std::string_view text, const std::string& name) {
        std::string error;
        auto bytes = parseHexMessage(text, error);
        if (!bytes) {
            fail(name + " " + error);
            return false;
        }
        lines.push_back(formatTraceLine(*bytes, false));
        return true;
    };
    if (inputs.size() == 1 && inputs.front() == "-") {
        TextLineReader reader(std::cin, kMaxInputChars);
        TextLineReader::Line line;
        while (reader.next(line)) {
            const std::string name =
                "line " + std::to_string(line.number) + " '" + shownText(line.text) + "'";
            if (line.tooLong) {
                fail(name + formatText(" is longer than %zu characters, which no message is",
                                       kMaxInputChars));
                return std::nullopt;
            }
            const std::string text = trimmed(std::string(line.text));
            if (text.find_first_not_of(" \t") == std::string::npos) {
                continue;
            }
            if (!add(text, "line " + std::to_string(line.number) + " '" + shownText(text) + "'")) {
                return std::nullopt;
            }
        }
        if (reader.failed() || std::ferror(stdin) != 0) {
            fail("cannot read standard input");
            return std::nullopt;
        }
        return lines;
    }
    for (const std::string& input : inputs) {
        if (input == "-") {
            throw UsageError("'-' reads messages from standard input and takes no others");
        }
    }
    for (const std::string& input : inputs) {
        if (!add(input, "'" + shownText(input) + "'")) {
            return std::nullopt;
        }
    }
    return lines;
}

// How the decoded lines are printed: the exported line alone, with its details under it, or as
// JSON. The messages are one trace: a request is read against the capabilities before it.
class DecodePrinter {
public:
    enum class Mode { Plain, Detail, Json };
    explicit DecodePrinter(Mode mode) : mode_(mode) {}

    void print(std::string_view line) {
        if (mode_ == Mode::Plain) {
            // Only the line itself: nothing to decode.
            const std::string_view exported = exportedTraceLine(line);
            std::fwrite(exported.data(), 1, exported.size(), stdout);
            std::fputc('\n', stdout);
            return;
        }
        const auto details = decodeTraceLine(line, context_);
        if (mode_ == Mode::Json) {
            std::printf("%s\n", details ? messageJson(*details).c_str() : "{}");
            return;
        }
        std::printf("%s\n", std::string(exportedTraceLine(line)).c_str());
        if (details) {
            const std::vector<std::string> text = detailLines(*details);
            for (std::size_t i = 1; i < text.size(); ++i) {
                std::printf("  %s\n", text[i].c_str());
            }
        }
    }

private:
    Mode mode_;
    DecodeContext context_;
};

// A file saved by Export to CSV (or trace --csv), printed as it is read, so that its size does
// not matter. A regular file is checked whole first, so that a bad line prints nothing but the
// error; a pipe can be read once only, and its lines are printed up to the bad one. Lines added
// to the file between the two readings are left for the next run.
int decodeFile(const std::string& path, DecodePrinter& printer) {
    const std::string shownPath = shownText(path, path.size());
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail("cannot read " + shownPath);
    }
    std::error_code ignored;
    const bool regular = std::filesystem::is_regular_file(path, ignored);
    std::size_t checked = 0;
    if (regular) {
        if (const auto error = readTraceCsv(in, [&checked](std::string_view) { ++checked; })) {
            return fail(shownPath + " " + error->text());
        }
        in.clear();
        in.seekg(0);
    }
    std::size_t printed = 0;
    const auto error = readTraceCsv(in, [&](std::string_view line) {
        if (!regular) {
            printer.print(line);
            std::fflush(stdout);  // a pipe's lines are wanted as they come
            ++printed;
        } else if (printed < checked) {
            printer.print(line);
            ++printed;
        }
    });
    if (error && (!regular || printed < checked)) {
        std::fflush(stdout);
        return fail(shownPath + " " + error->text());
    }
    return 0;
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
    if (csvPath && !inputs.empty()) {
        throw UsageError("--csv reads the messages from the file and takes no others");
    }
    if (!csvPath && inputs.empty()) {
        throw UsageError("message is missing");
    }
    // --json carries every detail, so --detail adds nothing to it.
    DecodePrinter printer(json     ? DecodePrinter::Mode::Json
                          : detail ? DecodePrinter::Mode::Detail
                                   : DecodePrinter::Mode::Plain);
    if (csvPath) {
        return decodeFile(*csvPath, printer);
    }
    const auto lines = linesFromHex(inputs);
    if (!lines) {
        return 1;
    }
    for (const std::string& line : *lines) {
        printer.print(line);
    }
    return 0;
}

}  // namespace wattline::cli
