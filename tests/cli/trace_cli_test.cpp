// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-cli trace and decode as a user runs them, trace against a simulated tester on a pty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulated_tester.h"
#include "support/child_process.h"
#include "support/cli_run.h"
#include "support/file_text.h"
#include "support/json.h"

using namespace std::chrono_literals;

namespace {

using wattline::testing::fileText;

// wattline-cli in the background with its output (standard error too) collected line by line.
class CliProcess {
public:
    // Starts the program through Child with the given arguments, writes any input, then closes
    // standard input in every case, so a command that reads standard input, such as decode -, sees
    // end of input instead of waiting for more.
    explicit CliProcess(const std::vector<std::string>& arguments, const std::string& input = "")
        : child_(withProgram(arguments), true, true) {
        // Empty input writes nothing, but the close below still runs, so the program reads an
        // empty stream.
        if (!input.empty()) {
            child_.write(input);
        }
        child_.closeInput();
    }

    // Reads output until it holds count lines or the limit passes.
    bool waitForLines(std::size_t count, std::chrono::milliseconds limit = 10s) {
        // The deadline is fixed once, and each read gets only the time that is left. The whole
        // wait therefore stays within limit however many lines arrive.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (lines_.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The remaining time is truncated to milliseconds, so under one millisecond counts as
            // expired. Lines read so far stay in lines_ and output_ for the caller's failure
            // message.
            if (left.count() <= 0) {
                return false;
            }
            const std::string line = child_.readLine(left);
            // An empty result is never stored, so it does not count towards count. The loop keeps
            // reading until enough non-empty lines arrive or the deadline passes.
            if (line.empty()) {
                continue;
            }
            lines_.push_back(line);
            // Each stored line gets back its newline, so output_ keeps the same text form that
            // finish appends from readToEnd.
            output_ += line + "\n";
        }
        return true;
    }

    // Sends SIGINT, as Ctrl+C would. The trace tests then expect exit status 0 and tracing
    // switched off on the tester.
    void interrupt() { child_.signal(SIGINT); }

    // Reads the rest of the output and gives the exit status (-1 when it did not end).
    int finish(std::chrono::milliseconds limit = 20s) {
        // Lines already taken by waitForLines stay first, and the rest follows, so lines() ends up
        // with every line in arrival order.
        const std::string rest = child_.readToEnd(limit);
        output_ += rest;
        // getline also yields a last line that has no newline. It strips only '\n', so a '\r'
        // would stay in the entry.
        std::istringstream in(rest);
        for (std::string line; std::getline(in, line);) {
            lines_.push_back(line);
        }
        // readToEnd and waitExit each get the full limit, so finish can wait up to twice limit
        // before it gives -1.
        return child_.waitExit(limit);
    }

    const std::string& output() const { return output_; }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    // Builds the argument vector with the WATTLINE_CLI program path first and the caller's
    // arguments after it in order.
    static std::vector<std::string> withProgram(const std::vector<std::string>& arguments) {
        std::vector<std::string> all{WATTLINE_CLI};
        all.reserve(arguments.size() + 1);
        for (const std::string& argument : arguments) {
            all.push_back(argument);
        }
        return all;
    }

    // Owns the running program; the constructor starts it, and every read and the signal go
    // through it.
    wattline::testing::Child child_;
    // All text read so far, with newlines, for exact comparisons and failure messages.
    std::string output_;
    // The same text split into lines, without newline characters.
    std::vector<std::string> lines_;
};

// Polls every 20 ms and returns true as soon as the condition holds, checking it at least once.
// The deadline is only tested after a failed check, so the last check can fall up to 20 ms past
// limit.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The negotiation after a charger is plugged in, as trace lines (pd65w: six offers).
const std::vector<std::string> kNegotiation{
    "Source_Capabilities,DFP,Source,3.0,0,6,0x0801912C 0x0002D12C 0x0004B12C 0x00064145 "
    "0xC0DC2164 0xC1A42141,0xA1612C9101082CD102002CB10400454106006421DCC04121A4C1",
    "GoodCRC,UFP,Sink,3.0,0,0, ,0x8100",
    "Request,UFP,Sink,3.0,0,1,0x1104B12C,0x82102CB10411",
    "GoodCRC,DFP,Source,3.0,0,0, ,0xA101",
    "Accept,DFP,Source,3.0,1,0, ,0xA303",
    "GoodCRC,UFP,Sink,3.0,1,0, ,0x8102",
    "PS_RDY,DFP,Source,3.0,2,0, ,0xA605",
    "GoodCRC,UFP,Sink,3.0,2,0, ,0x8104",
};

// Each test calls start first with a tester model code and firmware byte; the defaults 20 and 46
// are the ones the tracing tests accept. Noise is set to zero.
class TraceCliTest : public ::testing::Test {
protected:
    void start(std::uint8_t model = 20, std::uint8_t firmware = 46) {
        wattline::sim::SimulatedTesterOptions options;
        options.noiseMv = 0;
        options.modelCode = model;
        options.firmwareVersion = firmware;
        std::string error;
        tester = wattline::sim::SimulatedTester::start(options, error);
        ASSERT_TRUE(tester) << error;
    }
    // The arguments are taken by value, and --port with the pseudo-terminal path is put before the
    // command word, ahead of the command's own options.
    std::vector<std::string> withPort(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"--port", tester->slavePath()});
        return arguments;
    }

    std::unique_ptr<wattline::sim::SimulatedTester> tester;
};

}  // namespace

TEST_F(TraceCliTest, PrintsTheNegotiationUntilInterruptedThenTracingIsOff) {
    start();
    const auto csv = std::filesystem::temp_directory_path() /
                     ("wattline-trace-" + std::to_string(::getpid()) + ".csv");
    CliProcess cli(withPort({"trace", "--csv", csv.string()}));
    // The charger is only cycled once the program has switched tracing on. A negotiation before
    // that would not be traced, and waitForLines would time out.
    ASSERT_TRUE(eventually([&] { return tester->tracing(); }));
    // Unplugging and plugging back in makes the simulated source negotiate again, which yields
    // exactly the eight kNegotiation messages.
    tester->unplugSource();
    tester->plugSource();
    // Waits for all eight messages before interrupting, so the interrupt cannot cut the
    // negotiation short.
    ASSERT_TRUE(cli.waitForLines(kNegotiation.size())) << cli.output();
    cli.interrupt();
    EXPECT_EQ(cli.finish(), 0) << cli.output();
    EXPECT_FALSE(tester->tracing()) << "trace mode is switched off on Ctrl+C";
    // Exact equality also proves that nothing else was printed on either stream, including after
    // the interrupt.
    EXPECT_EQ(cli.lines(), kNegotiation);

    // The CSV holds a header row and then each printed line, every row ending in CRLF, while
    // standard output ends lines in '\n' alone.
    std::string expected =
        "Message Type,Port Data Role,Port Power Role,Specification Revision,Message ID,"
        "Number of Data Objects,Data,Raw Message\r\n";
    for (const std::string& line : kNegotiation) {
        expected += line + "\r\n";
    }
    EXPECT_EQ(fileText(csv), expected);

    // The file reads back offline as the same lines.
    CliProcess decode({"decode", "--csv", csv.string()});
    // No input is given, so standard input is closed at once. decode must get everything from the
    // file.
    EXPECT_EQ(decode.finish(), 0) << decode.output();
    EXPECT_EQ(decode.lines(), kNegotiation);
    // Removed only when every ASSERT above passed. An earlier failure leaves the file in the
    // temporary folder.
    std::filesystem::remove(csv);
}

// --json: one object per message, its arrival time first (increasing, three decimals), then the
// name, the raw bytes and exactly what decode --json prints for the same bytes in the same order.
TEST_F(TraceCliTest, JsonPrintsEachMessageWithItsTimeAndTheFieldsDecodePrints) {
    start();
    CliProcess cli(withPort({"trace", "--json"}));
    ASSERT_TRUE(eventually([&] { return tester->tracing(); }));
    tester->unplugSource();
    tester->plugSource();
    ASSERT_TRUE(cli.waitForLines(kNegotiation.size())) << cli.output();
    cli.interrupt();
    EXPECT_EQ(cli.finish(), 0) << cli.output();
    // One JSON line per message, eight in all, with nothing else printed.
    ASSERT_EQ(cli.lines().size(), kNegotiation.size()) << cli.output();

    // Every raw message is collected into a single decode run, so decode sees them in the same
    // order as the trace.
    std::vector<std::string> decodeArguments{"decode", "--json"};
    std::vector<std::string> withoutTimeAndRaw;
    // Starting below zero lets the first time, which is at least 0.000, pass the increasing check.
    double previous = -1.0;
    // The pattern requires time_ms, name and raw as the first three keys with a comma after raw.
    // m.suffix() is then the rest of the object, from the key after raw to the closing brace.
    static const std::regex lead(
        R"re(^\{"time_ms":(\d+\.\d{3}),"name":("[^"]*"),"raw":"(0x[0-9A-F]+)",)re");
    for (std::size_t i = 0; i < cli.lines().size(); ++i) {
        const std::string& line = cli.lines()[i];
        ASSERT_TRUE(wattline::testing::JsonParser::parse(line)) << line;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, lead)) << line;
        const double timeMs = std::stod(m[1].str());
        EXPECT_GT(timeMs, previous) << line;
        previous = timeMs;
        const std::string& exported = kNegotiation[i];
        // Compares against the first CSV field, quoted. For the second line that gives "GoodCRC".
        EXPECT_EQ(m[2].str(), "\"" + exported.substr(0, exported.find(',')) + "\"");
        // The raw hex is the last CSV field after the final comma. For the second line that is
        // 0x8100.
        EXPECT_EQ(m[3].str(), exported.substr(exported.rfind(',') + 1));
        decodeArguments.push_back(m[3].str());
        // Rebuilds the object that decode --json must print: the trace object with time_ms and raw
        // removed, name first, and the remaining keys unchanged.
        withoutTimeAndRaw.push_back("{\"name\":" + m[2].str() + "," + m.suffix().str());
    }
    CliProcess decode(decodeArguments);
    EXPECT_EQ(decode.finish(), 0) << decode.output();
    // Whole-line equality checks both the values and the key order of every object.
    EXPECT_EQ(decode.lines(), withoutTimeAndRaw);
}

TEST_F(TraceCliTest, EndsAfterItsSecondsAndWhenTheTesterFails) {
    start();
    {
        // --seconds 1 ends the trace on its own. Status 0 and tracing off show that it stopped
        // cleanly without a signal.
        CliProcess cli(withPort({"trace", "--seconds", "1"}));
        EXPECT_EQ(cli.finish(), 0) << cli.output();
        EXPECT_FALSE(tester->tracing());
    }
    {
        CliProcess cli(withPort({"trace"}));
        ASSERT_TRUE(eventually([&] { return tester->tracing(); }));
        // Once the tester hangs up mid-trace, the program must end with status 1 and the single
        // connection message, and nothing else.
        tester->hangUp();
        EXPECT_EQ(cli.finish(), 1);
        EXPECT_EQ(cli.output(), "wattline-cli: lost the connection to the tester\n");
    }
}

TEST_F(TraceCliTest, OnlyAKT450WithFirmware4Traces) {
    // Model code 10 with firmware 32 is refused before tracing starts, so tracing must still be
    // off afterwards.
    start(10, 32);
    CliProcess kt410(withPort({"trace"}));
    EXPECT_EQ(kt410.finish(), 1);
    EXPECT_EQ(kt410.output(),
              "wattline-cli: Power Delivery message tracer and generator only works on KT450 "
              "testers.\n");
    EXPECT_FALSE(tester->tracing());
}

TEST(DecodeCli, MessagesFromArgumentsAndStandardInput) {
    // Hex is accepted with or without 0x and with spaces between bytes. The third argument holds
    // spaces inside one argument.
    CliProcess args({"decode", "A1212C9101082CD10200", "0x4100", "8F 93 06 80 11 22"});
    EXPECT_EQ(args.finish(), 0) << args.output();
    const std::string expected =
        "Source_Capabilities,DFP,Source,3.0,0,2,0x0801912C 0x0002D12C,0xA1212C9101082CD10200\n"
        "GoodCRC,UFP,Sink,2.0,0,0, ,0x4100\n"
        "Sink_Capabilities_Extended,UFP,Source,3.0,1,1,0x1122,0x8F9306801122\n";
    EXPECT_EQ(args.output(), expected);

    // CRLF, a blank line, leading spaces, lowercase hex and a space inside a message all read as
    // the arguments did. The blank line produces no output.
    CliProcess input({"decode", "-"}, "A1212C9101082CD10200\r\n\n  0x4100\n8f93068011 22\n");
    EXPECT_EQ(input.finish(), 0) << input.output();
    EXPECT_EQ(input.output(), expected);
}

// Bad messages and unreadable files give status 1. Usage errors give status 2 and add the see
// --help line.
TEST(DecodeCli, BadInputIsAOneLineErrorNamingIt) {
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        int status;
        std::string output;
    };
    // For A1212C91 the header announces 2 data objects, so 2 + 2 × 4 = 10 bytes are needed, but
    // only 4 are present. In the standard input case the line number 3 counts the blank line.
    const Case cases[] = {
        {{"decode", "4100", "41zz"}, "", 1, "wattline-cli: '41zz' is not a hexadecimal message\n"},
        {{"decode", "410"}, "", 1, "wattline-cli: '410' has an odd number of hexadecimal digits\n"},
        {{"decode", "41"},
         "",
         1,
         "wattline-cli: '41' is shorter than a message header (2 bytes)\n"},
        {{"decode", "A1212C91"},
         "",
         1,
         "wattline-cli: 'A1212C91' holds 4 bytes but its header announces 2 data objects (10 "
         "bytes)\n"},
        {{"decode", "-"},
         "4100\n\nA1 21\n",
         1,
         "wattline-cli: line 3 'A1 21' holds 2 bytes but its header announces 2 data objects "
         "(10 bytes)\n"},
        {{"decode"}, "", 2, "wattline-cli: message is missing\nsee wattline-cli --help\n"},
        {{"decode", "-", "4100"},
         "",
         2,
         "wattline-cli: '-' reads messages from standard input and takes no others\nsee "
         "wattline-cli --help\n"},
        {{"decode", "4100", "--raw"},
         "",
         2,
         "wattline-cli: unexpected argument '--raw'\nsee wattline-cli --help\n"},
        // Arguments are checked before a tester is opened (/dev/null is none).
        {{"--port", "/dev/null", "trace", "--seconds", "0"},
         "",
         2,
         "wattline-cli: --seconds 0 is out of range (1-86400 s)\nsee wattline-cli --help\n"},
        {{"decode", "--csv", "trace.csv", "4100"},
         "",
         2,
         "wattline-cli: --csv reads the messages from the file and takes no others\nsee "
         "wattline-cli --help\n"},
        {{"decode", "--csv"},
         "",
         2,
         "wattline-cli: --csv needs a value\nsee wattline-cli --help\n"},
        {{"decode", "--csv", "/no/such/trace.csv"},
         "",
         1,
         "wattline-cli: cannot read /no/such/trace.csv\n"},
        {{"decode", "--csv", "/"}, "", 1, "wattline-cli: / line 1: could not be read\n"},
        {{"--port", "/dev/null", "trace", "now"},
         "",
         2,
         "wattline-cli: unexpected argument 'now'\nsee wattline-cli --help\n"},
    };
    // The output is compared whole. Where a valid message such as 4100 comes before the bad one,
    // none of it may be printed before the error.
    for (const Case& c : cases) {
        CliProcess cli(c.arguments, c.input);
        EXPECT_EQ(cli.finish(), c.status) << c.output;
        EXPECT_EQ(cli.output(), c.output);
    }
    // Standard input that cannot be read is no empty input.
    const auto folder = wattline::testing::runCli("decode - < /");
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.output, "wattline-cli: cannot read standard input\n");
}

// The request's object position is resolved against the capabilities decoded earlier in the same
// run. That is why its detail names the offer it refers to.
TEST(DecodeCli, DetailPrintsTheDecodedFieldsUnderEachLine) {
    // Capabilities, then a request against them, then an extended Status.
    CliProcess cli({"decode", "--detail", "A1212C9101082CD10200", "82102C210320",
                    "A2B107802D020004040200000000"});
    EXPECT_EQ(cli.finish(), 0) << cli.output();
    EXPECT_EQ(
        cli.output(),
        "Source_Capabilities,DFP,Source,3.0,0,2,0x0801912C 0x0002D12C,0xA1212C9101082CD10200\n"
        "  Object 1 (0x0801912C): Fixed 5.00 V 3.00 A\n"
        "      Unconstrained power\n"
        "  Object 2 (0x0002D12C): Fixed 9.00 V 3.00 A\n"
        "Request,UFP,Sink,3.0,0,1,0x2003212C,0x82102C210320\n"
        "  Object 1 (0x2003212C): Request #2 9.00 V operating 2.00 A max 3.00 A\n"
        "      Refers to: Fixed 9.00 V 3.00 A\n"
        "Status,DFP,Source,3.0,0,3,0x2D020004040200000000,0xA2B107802D020004040200000000\n"
        "  Extended header 0x8007 (data size 7, chunk 0): Status: internal temperature 45 C\n"
        "      Present input: external power (DC)\n"
        "      Events: over-temperature\n"
        "      Temperature status: warning\n"
        "      Power limited by: cable current\n");
}

TEST(DecodeCli, JsonGivesOneObjectPerMessageWithTheNamedKeys) {
    using wattline::testing::JsonParser;
    // No --detail is given, so this covers JSON objects from plain decode for data, request,
    // extended and control messages.
    CliProcess cli({"decode", "--json", "A1212C9101082CD10200", "821028840350", "8F9306801122",
                    "A2B107802D020004040200000000", "4100"});
    EXPECT_EQ(cli.finish(), 0) << cli.output();
    ASSERT_EQ(cli.lines().size(), 5U) << cli.output();
    std::vector<wattline::testing::JsonValue> messages;
    for (const std::string& line : cli.lines()) {
        auto value = JsonParser::parse(line);
        ASSERT_TRUE(value && value->isObject()) << line;
        messages.push_back(*value);
    }
    const auto& caps = messages[0];
    EXPECT_EQ(caps["name"].string(), "Source_Capabilities");
    EXPECT_EQ(caps["data_role"].string(), "DFP");
    EXPECT_EQ(caps["power_role"].string(), "Source");
    EXPECT_EQ(caps["revision"].string(), "3.0");
    EXPECT_EQ(caps["message_id"].number(), 0);
    EXPECT_FALSE(caps.has("extended"));
    ASSERT_EQ(caps["objects"].array().size(), 2U);
    // Index 1 is the second offer, hence object_position 2. Positions count from 1.
    const auto& fixed = caps["objects"][1];
    EXPECT_EQ(fixed["kind"].string(), "fixed_supply");
    EXPECT_EQ(fixed["voltage_mv"].number(), 9000);
    EXPECT_EQ(fixed["max_current_ma"].number(), 3000);
    EXPECT_EQ(fixed["object_position"].number(), 2);
    EXPECT_TRUE(caps["objects"][0]["unconstrained_power"].boolean());

    // Position 5 was not offered by the two-object source before it.
    const auto& request = messages[1]["objects"][0];
    EXPECT_EQ(request["kind"].string(), "request");
    // The only capabilities seen before this request offer two objects, so position 5 cannot be
    // resolved.
    EXPECT_EQ(request["object_position"].number(), 5);
    EXPECT_FALSE(request["resolved"].boolean());
    // The object's raw value reads the data bytes 28 84 03 50 low byte first, giving 0x50038428.
    EXPECT_EQ(request["raw"].string(), "0x50038428");

    const auto& extended = messages[2];
    EXPECT_EQ(extended["name"].string(), "Sink_Capabilities_Extended");
    // An extended message carries no data objects. Its fields appear under extended instead.
    EXPECT_TRUE(extended["objects"].array().empty());
    EXPECT_EQ(extended["extended"]["data_size"].number(), 6);
    EXPECT_TRUE(extended["extended"]["chunked"].boolean());
    const auto& status = messages[3]["extended"];
    EXPECT_EQ(status["internal_temperature_c"].number(), 45);
    EXPECT_EQ(status["summary"].string(), "Status: internal temperature 45 C");
    EXPECT_EQ(messages[4]["name"].string(), "GoodCRC");
    EXPECT_EQ(messages[4]["data_role"].string(), "UFP");
}

TEST(DecodeCli, ReadsATraceFileAndNamesTheFirstBadLine) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("wattline-decode-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string header =
        "Message Type,Port Data Role,Port Power Role,Specification Revision,Message ID,"
        "Number of Data Objects,Data,Raw Message\r\n";
    const auto good = dir / "good.csv";
    // A Hard Reset row has blank fields, yet it must still read as a message and not as a bad
    // line.
    std::ofstream(good, std::ios::binary)
        << header << "Source_Capabilities,DFP,Source,3.0,0,2,0x0801912C 0x0002D12C,"
        << "0xA1212C9101082CD10200\r\nRequest,UFP,Sink,3.0,0,1,0x2003212C,0x82102C210320\r\n"
        << "Hard Reset, , , , , , , \r\n";
    CliProcess json({"decode", "--json", "--csv", good.string()});
    EXPECT_EQ(json.finish(), 0) << json.output();
    ASSERT_EQ(json.lines().size(), 3U);
    const auto request = wattline::testing::JsonParser::parse(json.lines()[1]);
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["objects"][0]["summary"].string(),
              "Request #2 9.00 V operating 2.00 A max 3.00 A");
    const auto hardReset = wattline::testing::JsonParser::parse(json.lines()[2]);
    ASSERT_TRUE(hardReset);
    EXPECT_EQ((*hardReset)["name"].string(), "Hard Reset");
    // Blank CSV fields become JSON null, not empty strings.
    EXPECT_TRUE((*hardReset)["data_role"].isNull());

    const auto bad = dir / "bad.csv";
    std::ofstream(bad, std::ios::binary)
        << header << "GoodCRC,UFP,Sink,2.0,0,0, ,0x4100\r\nGoodCRC,UFP,Sink,2.0\r\n";
    CliProcess cli({"decode", "--csv", bad.string()});
    EXPECT_EQ(cli.finish(), 1);
    EXPECT_EQ(cli.output(),
              "wattline-cli: " + bad.string() + " line 3: has 4 fields; a trace line has 8\n")
        << "nothing printed before the error";
    std::filesystem::remove_all(dir);
}

TEST(DecodeCli, AnErrorShowsTheStartOfTheLineEscaped) {
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string output;
    };
    // In the first case the escape sequence ESC [ 3 1 m is 5 characters, and 5 + 59 Z make the 64
    // characters shown before the dots. ESC is shown as \x1B.
    const std::string z59(59, 'Z');
    const Case cases[] = {
        // Terminal escape sequences and a long line: 64 characters shown, escaped.
        {{"decode", "-"},
         "4100\n\x1B[31m" + std::string(300, 'Z') + "\n",
         "wattline-cli: line 2 '\\x1B[31m" + z59 + "...' is not a hexadecimal message\n"},
        {{"decode", std::string(100, 'A') + "\x07"},
         "",
         "wattline-cli: '" + std::string(64, 'A') + "...' is not a hexadecimal message\n"},
        {{"decode", "-"},
         "4100\n" + std::string(200000, 'A'),
         "wattline-cli: line 2 '" + std::string(64, 'A') +
             "...' is longer than 1024 characters, which no message is\n"},
    };
    for (const Case& c : cases) {
        CliProcess cli(c.arguments, c.input);
        EXPECT_EQ(cli.finish(), 1);
        EXPECT_EQ(cli.output(), c.output);
    }
}

TEST(DecodeCli, LineEndsAndAByteOrderMarkReadAlikeOnStandardInputAndFromAFile) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("wattline-decode-ends-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string expected =
        "Source_Capabilities,DFP,Source,3.0,0,2,0x0801912C 0x0002D12C,0xA1212C9101082CD10200\n"
        "GoodCRC,UFP,Sink,2.0,0,0, ,0x4100\n";
    // Three line ends times two byte-order-mark choices make six runs. Each must give the same
    // output from standard input and from a file, including a lone '\r' as the line end.
    for (const std::string end : {"\n", "\r\n", "\r"}) {
        for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
            SCOPED_TRACE(::testing::PrintToString(mark + end));
            CliProcess input({"decode", "-"}, mark + "A1212C9101082CD10200" + end + "4100" + end);
            EXPECT_EQ(input.finish(), 0);
            EXPECT_EQ(input.output(), expected);

            const auto path = dir / "trace.csv";
            std::ofstream(path, std::ios::binary)
                << mark
                << "Message Type,Port Data Role,Port Power Role,Specification Revision,Message ID,"
                   "Number of Data Objects,Data,Raw Message"
                << end << "Source_Capabilities,DFP,Source,3.0,0,2,0x0801912C 0x0002D12C,"
                << "0xA1212C9101082CD10200" << end << "GoodCRC,UFP,Sink,2.0,0,0, ,0x4100" << end;
            CliProcess file({"decode", "--csv", path.string()});
            EXPECT_EQ(file.finish(), 0);
            EXPECT_EQ(file.output(), expected);
        }
    }
    std::filesystem::remove_all(dir);
}

// Both programs run at the same time. --detail adds nothing when --json is given.
TEST(DecodeCli, DetailWithJsonIsJson) {
    CliProcess json({"decode", "--json", "A1212C9101082CD10200", "4100"});
    CliProcess both({"decode", "--detail", "--json", "A1212C9101082CD10200", "4100"});
    EXPECT_EQ(json.finish(), 0);
    EXPECT_EQ(both.finish(), 0) << both.output();
    EXPECT_EQ(both.output(), json.output());
}

// A trace that is still being written: each line is decoded as it arrives, and a bad line ends
// the run with the lines before it printed.
TEST(DecodeCli, AFileIsDecodedAsItIsRead) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("wattline-decode-fifo-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto fifo = dir / "trace.csv";
    // A FIFO lets the test control when data reaches the reader and when end of file comes.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The program starts before the writer opens the FIFO, because opening a FIFO for writing
    // blocks until a reader has it open.
    CliProcess cli({"decode", "--detail", "--csv", fifo.string()});
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const auto put = [writer](const std::string& text) {
        return ::write(writer, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    };
    ASSERT_TRUE(put(
        "Message Type,Port Data Role,Port Power Role,Specification Revision,Message ID,Number of "
        "Data Objects,Data,Raw Message\r\nGoodCRC,UFP,Sink,2.0,0,0, ,0x4100\r\n"));
    // The second part has not been written yet, so this first line proves that decoding goes on
    // while the file is still open.
    EXPECT_TRUE(cli.waitForLines(1)) << "the first line before the file ends";
    ASSERT_TRUE(
        put("Source_Capabilities,DFP,Source,3.0,0,2,0x0801912C 0x0002D12C,"
            "0xA1212C9101082CD10200\r\nGoodCRC,UFP,Sink\r\n"));
    ::close(writer);
    EXPECT_EQ(cli.finish(), 1);
    EXPECT_EQ(cli.output(),
              "GoodCRC,UFP,Sink,2.0,0,0, ,0x4100\n"
              "Source_Capabilities,DFP,Source,3.0,0,2,0x0801912C 0x0002D12C,"
              "0xA1212C9101082CD10200\n"
              "  Object 1 (0x0801912C): Fixed 5.00 V 3.00 A\n"
              "      Unconstrained power\n"
              "  Object 2 (0x0002D12C): Fixed 9.00 V 3.00 A\n"
              "wattline-cli: " +
                  fifo.string() + " line 4: has 3 fields; a trace line has 8\n");
    std::filesystem::remove_all(dir);
}

// realtime --events: the real readings and the PD messages of the same run in one file, in time
// order on one clock; a new offer from the charger mid-run shows as its messages among the
// readings, and the VBUS readings go on around them.
TEST_F(TraceCliTest, RealtimeEventsRecordReadingsAndMessagesOnOneClock) {
    start();
    const auto csv = std::filesystem::temp_directory_path() /
                     ("wattline-session-" + std::to_string(::getpid()) + ".csv");
    // Runs for three seconds, writing readings and PD messages to one CSV.
    CliProcess cli(withPort({"realtime", "--seconds", "3", "--events", "--csv", csv.string()}));
    ASSERT_TRUE(eventually([&] { return tester->tracing(); }));
    // Waits a second so that many readings come before the charger's new offer, which the count
    // check below needs.
    std::this_thread::sleep_for(1s);
    // Changing the source's current limit makes the charger send a new offer mid-run.
    tester->setSourceCurrentCap(1500);
    EXPECT_EQ(cli.finish(), 0) << cli.output();
    EXPECT_FALSE(tester->tracing()) << "trace mode is switched off at the end";

    std::istringstream rows(fileText(csv));
    std::string line;
    std::getline(rows, line);
    EXPECT_EQ(line, "time_ms,kind,vbus_V,internal_load_mA,loopback_mA,total_mA,message,raw_hex");
    // A reading row leaves the message and raw columns empty. A message row, matched below, leaves
    // the four measurement columns empty.
    const std::regex reading(R"((\d+\.\d{3}),reading,(\d+\.\d{3}),\d+,\d+,\d+,,)");
    const std::regex message(R"((\d+\.\d{3}),message,,,,,([A-Za-z_]+),0x[0-9A-F]+)");
    double last = -1.0;
    int readingsBefore = 0;
    int readingsAfter = 0;
    std::vector<std::string> names;
    while (std::getline(rows, line)) {
        std::smatch m;
        if (std::regex_match(line, m, message)) {
            names.push_back(m[2]);
        } else {
            ASSERT_TRUE(std::regex_match(line, m, reading)) << line;
            EXPECT_NEAR(std::stod(m[2]), 5.0, 0.1) << line;
            // Readings before the first message count as before; every later reading, including
            // those between messages, counts as after.
            ++(names.empty() ? readingsBefore : readingsAfter);
        }
        const double time = std::stod(m[1]);
        // Equal times are allowed. Only going backwards in time fails.
        EXPECT_GE(time, last) << line;
        last = time;
    }
    EXPECT_GT(readingsBefore, 20);
    EXPECT_GT(readingsAfter, 20);
    ASSERT_GE(names.size(), 2U);
    EXPECT_EQ(names.front(), "Source_Capabilities");
    EXPECT_NE(std::find(names.begin(), names.end(), "PS_RDY"), names.end());
    std::filesystem::remove(csv);
}
