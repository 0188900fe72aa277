// SPDX-License-Identifier: GPL-3.0-or-later
// send: has the tester send a PD message, with the message generator's checks and conversions,
// and prints the trace lines that follow with the sent one marked.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "app/main_controls.h"
#include "cli/session.h"
#include "pdtrace/message_generator.h"
#include "pdtrace/trace_sink.h"

namespace wattline::cli {

namespace {

using namespace std::chrono_literals;

// Plenty for the lines of one send; a busy device under test that outruns it loses the oldest.
constexpr std::uint32_t kTraceLines = 4096;
// However busy the trace stays, the command ends after this.
constexpr auto kLongestWatch = 10s;
constexpr int kSendFailedStatus = 2;

// Wakes the main thread when the link worker has added a line; never blocks the worker.
class LineSignal final : public TraceDisplay {
public:
    void traceChanged() override {
        {
            std::lock_guard lock(mutex_);
            changed_ = true;
        }
        wake_.notify_one();
    }
    // Waits until a line was added or the time is up.
    void waitUntil(std::chrono::steady_clock::time_point until) {
        std::unique_lock lock(mutex_);
        wake_.wait_until(lock, until, [this] { return changed_; });
        changed_ = false;
    }

private:
    std::mutex mutex_;  //!< guards changed_
    std::condition_variable wake_;
    bool changed_ = false;
};

// Prints the store's lines that were not printed yet, whole (the sent mark first).
void printNewLines(const TraceStore& store, std::uint64_t& nextSequence) {
    for (const TraceStore::Line& line : store.lines(0, store.count())) {
        if (line.sequence >= nextSequence) {
            std::fwrite(line.text.data(), 1, line.text.size(), stdout);
            std::fputc('\n', stdout);
            nextSequence = line.sequence + 1;
        }
    }
    std::fflush(stdout);
}

// The type and the fields as the generator would have them typed, from the arguments.
struct SendRequest {
    std::string type;
    GeneratorFields fields;
};

SendRequest parseSendArguments(const Options& options, bool& listOnly) {
    Arguments args(options.arguments);
    listOnly = args.flag("--list");
    const auto raw = args.option("--raw");
    const auto extended = args.option("--extended");
    SendRequest request;
    if (listOnly) {
        args.finish();
        if (raw || extended) {
            throw UsageError("--list takes no message");
        }
        return request;
    }
    if (raw && extended) {
        throw UsageError("--raw and --extended exclude each other");
    }
    if (raw) {
        args.finish();
        request.type = kCustomMessageType;
        request.fields.wide = *raw;
        return request;
    }
    if (extended) {
        request.type = *extended;
        if (generatorFormOf(request.type) != GeneratorForm::Extended) {
            throw UsageError(generatorFormOf(request.type)
                                 ? "'" + request.type + "' is not an extended message"
                                 : "unknown message type '" + request.type +
                                       "' (wattline-cli send --list shows them)");
        }
        request.fields.wide = args.next().value_or("");
        args.finish();
        return request;
    }
    request.type = args.required("message type");
    std::vector<std::string> objects;
    while (auto object = args.next()) {
        objects.push_back(*object);
    }
    args.finish();
    const auto form = generatorFormOf(request.type);
    if (!form) {
        throw UsageError("unknown message type '" + request.type +
                         "' (wattline-cli send --list shows them)");
    }
    switch (*form) {
        case GeneratorForm::Custom:
            throw UsageError("a custom message is sent with --raw HEX");
        case GeneratorForm::Extended:
            throw UsageError("'" + request.type + "' is an extended message: send --extended " +
                             request.type + " HEX");
        case GeneratorForm::Data:
            if (objects.size() > kObjectFieldCount) {
                throw UsageError("at most 8 data objects");
            }
            break;
        case GeneratorForm::Control:
        case GeneratorForm::HardReset:
            if (!objects.empty()) {
                throw UsageError("'" + request.type + "' takes no data objects");
            }
            break;
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
        request.fields.objects[i] = objects[i];
    }
    return request;
}

}  // namespace

int runSend(const Options& options) {
    bool listOnly = false;
    SendRequest request = parseSendArguments(options, listOnly);
    if (listOnly) {
        for (std::string_view name : generatorTypeNames()) {
            if (name == kCustomMessageType) {
                continue;  // that is --raw
            }
            std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
        }
        return 0;
    }
    // The input is checked before a tester is opened: a refused one sends nothing.
    {
        GeneratorFields checked = request.fields;
        const ComposedMessage composed = composeMessage(request.type, checked);
        if (!composed.message) {
            return fail(composed.error);
        }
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

    TraceStore store(kTraceLines);
    LineSignal lineSignal;
    int status = 0;
    std::uint64_t printed = 0;
    {
        TraceModeGuard guard(connection);
        if (!connection.setTraceMode(true, traceSinkFor(store, lineSignal))) {
            status = fail("the tester did not switch tracing on");
        } else {
            const GeneratorTarget target{connection, store,
                                         [&connection] {
                                             PortStatusReply port;
                                             return connection.getPortStatus(port) && port.attached;
                                         },
                                         [&connection] { return !connection.linkLost(); }};
            const SendOutcome outcome = sendGeneratedMessage(request.type, request.fields, target);
            if (outcome.kind != SendOutcome::Kind::Sent) {
                std::fprintf(stderr, "wattline-cli: %s\n", outcome.message.c_str());
                status = kSendFailedStatus;
            } else {
                // Lines until the trace has been quiet for a whole tick of the send button's
                // timer, as the window gives its button back.
                SendButtonGate gate([&store] { return store.takeActivity(); });
                gate.sendFinished(outcome.kind);
                const auto end = std::chrono::steady_clock::now() + kLongestWatch;
                auto tick = std::chrono::steady_clock::now() + SendButtonGate::kQuietInterval;
                while (!gate.enabled() && !interrupted() && !connection.linkLost() &&
                       std::chrono::steady_clock::now() < end) {
                    lineSignal.waitUntil(std::min(tick, std::chrono::steady_clock::now() + 50ms));
                    printNewLines(store, printed);
                    if (std::chrono::steady_clock::now() >= tick) {
                        gate.tick();
                        tick += SendButtonGate::kQuietInterval;
                    }
                }
            }
        }
    }
    if (status != kSendFailedStatus) {
        printNewLines(store, printed);  // what arrived before tracing went off
    }
    if (status == 0 && connection.linkLost()) {
        status = fail("lost the connection to the tester");
    }
    connection.disconnect();
    return status;
}

}  // namespace wattline::cli
