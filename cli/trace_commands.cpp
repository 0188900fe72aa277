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
#include "cli/json_writer.h"
#include "cli/session.h"
#include "common/hex_digit.h"
#include "common/text_format.h"
#include "pdtrace/message_details.h"
#include "pdtrace/trace_import.h"
#include "pdtrace/trace_line.h"
#include "platform/atomic_file.h"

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

// A message as wire-order hex bytes ("A1212C91...", "0xA121...", "A1 21 2C 91 ..."): exactly a
// header and the data objects it announces. Gives the reason when the text is not one.
std::optional<std::vector<std::uint8_t>> parseHexMessage(std::string_view text,
                                                         std::string& error) {
    std::string_view digits = text;
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) {
        digits.remove_prefix(1);
    }
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
    }
    std::vector<std::uint8_t> bytes;
    int high = -1;
    for (char c : digits) {
        if (c == ' ' || c == '\t' || c == ':') {
            continue;
        }
        const int value = hexDigitValue(c);
        if (value < 0) {
            error = "is not a hexadecimal message";
            return std::nullopt;
        }
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0) {
        error = "has an odd number of hexadecimal digits";
        return std::nullopt;
    }
    if (bytes.size() < kPdHeaderBytes) {
        error = "is shorter than a message header (2 bytes)";
        return std::nullopt;
    }
    const std::size_t objects = (bytes[1] >> 4) & 0x7;
    const std::size_t expected = kPdHeaderBytes + objects * kPdObjectBytes;
    if (bytes.size() != expected) {
        error = "holds " + std::to_string(bytes.size()) + " bytes but its header announces " +
                std::to_string(objects) + " data object" + (objects == 1 ? "" : "s") + " (" +
                std::to_string(expected) + " bytes)";
        return std::nullopt;
    }
    return bytes;
}

std::string partJson(const DecodedPart& part) {
    JsonObject json;
    json.text("kind", part.kind);
    if (part.raw) {
        json.text("raw", formatText(part.kind == "extended" ? "0x%04X" : "0x%08X", *part.raw));
    }
    json.text("summary", part.summary);
    for (const DetailValue& value : part.values) {
        switch (value.type) {
            case DetailValue::Type::Integer:
                json.integer(value.key, value.integer);
                break;
            case DetailValue::Type::Boolean:
                json.boolean(value.key, value.flag);
                break;
            case DetailValue::Type::Text:
                json.text(value.key, value.text);
                break;
        }
    }
    if (!part.offered.empty()) {
        json.raw("offered", partJson(part.offered.front()));
    }
    if (!part.problems.empty()) {
        std::vector<std::string> problems;
        for (const std::string& problem : part.problems) {
            problems.push_back(jsonString(problem));
        }
        json.raw("problems", jsonArray(problems));
    }
    return json.str();
}

// One message as one JSON object: the header fields, its data objects and, for an extended
// message, its extended data.
std::string messageJson(const MessageDetails& d) {
    JsonObject json;
    json.text("name", d.name);
    if (d.hardReset) {
        json.null("data_role").null("power_role").null("revision").null("message_id");
    } else {
        json.text("data_role", dataRoleText(d.header.dataRole))
            .text("power_role", powerRoleText(d.header.powerRole))
            .text("revision", revisionText(d.header.revision))
            .integer("message_id", d.header.messageId);
    }
    std::vector<std::string> objects;
    for (const DecodedPart& part : d.objects) {
        objects.push_back(partJson(part));
    }
    json.raw("objects", jsonArray(objects));
    if (d.extended) {
        json.raw("extended", partJson(*d.extended));
    }
    if (!d.problems.empty()) {
        std::vector<std::string> problems;
        for (const std::string& problem : d.problems) {
            problems.push_back(jsonString(problem));
        }
        json.raw("problems", jsonArray(problems));
    }
    return json.str();
}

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
    PendingSend pending;  // link worker only: this command sends nothing of its own
    const auto print = [&](const std::deque<std::string>& lines) {
        for (const std::string& line : lines) {
            const std::string_view exported = exportedTraceLine(line);
            std::fwrite(exported.data(), 1, exported.size(), stdout);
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
        const bool on = connection.setTraceMode(true, [&](const TraceRecord& record) {
            if (auto line = traceLineFor(record, pending)) {
                queue.push(std::move(*line));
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
