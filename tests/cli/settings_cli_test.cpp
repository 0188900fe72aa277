// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-cli settings against a simulated tester on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "sim/simulated_tester.h"
#include "support/cli_run.h"

using namespace wattline;

namespace {

using wattline::testing::CliRun;
using wattline::testing::runCli;
using wattline::testing::runCliArgs;

// Substring test used for every output check in this file, so expected messages may be fragments
// of a longer output.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A strict reader for the one flat JSON object `settings --json` prints: string keys, whole
// numbers or null. Nothing if the text is not such an object.
std::optional<std::map<std::string, std::optional<long>>> parseFlatJson(const std::string& text) {
    std::map<std::string, std::optional<long>> object;
    std::size_t i = 0;
    // Every token is read through take, which calls skip first, so whitespace is allowed between
    // all tokens and around the object.
    const auto skip = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
    };
    // Consumes c only if it is the next non-space character; on a mismatch i stays just past the
    // skipped whitespace.
    const auto take = [&](char c) {
        skip();
        if (i < text.size() && text[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    if (!take('{')) {
        return std::nullopt;
    }
    // "{}" or "{ }" gives an empty map, not nothing.
    if (take('}')) {
        return object;
    }
    // Each pass reads one "key": value pair, and the loop goes on only while a comma follows. A
    // trailing comma therefore fails on the missing opening quote.
    do {
        if (!take('"')) {
            return std::nullopt;
        }
        // Backslash escapes are not handled: the key ends at the next quote character, whatever
        // comes before it.
        const std::size_t end = text.find('"', i);
        if (end == std::string::npos) {
            return std::nullopt;
        }
        const std::string key = text.substr(i, end - i);
        i = end + 1;
        // A repeated key rejects the whole text instead of overwriting, so size() counts distinct
        // keys.
        if (!take(':') || object.contains(key)) {
            return std::nullopt;
        }
        skip();
        // compare stops at the end of the text, so a cut-off "nul" does not match and falls to the
        // digit branch, which then fails.
        if (text.compare(i, 4, "null") == 0) {
            object[key] = std::nullopt;
            i += 4;
        } else {
            // Only runs of unsigned digits count as numbers: "-5" fails at once because no digit
            // is read. "1.5" reads 1, then fails at the '.' when neither ',' nor '}' follows.
            const std::size_t start = i;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
                ++i;
            }
            if (i == start) {
                return std::nullopt;
            }
            // std::stol throws std::out_of_range for a digit run too large for long; that
            // exception is not caught here.
            object[key] = std::stol(text.substr(start, i - start));
        }
    } while (take(','));
    if (!take('}')) {
        return std::nullopt;
    }
    skip();
    // Only whitespace may follow the closing brace: "{}\n" is accepted, "{}x" gives nothing.
    return i == text.size() ? std::optional(object) : std::nullopt;
}

// The keys in the order the text output prints them, 30 in all. PrintsEveryKeyAsLinesOrJson checks
// the text form against this order and the JSON object's size against this count.
const char* const kKeys[] = {"current_step",
                             "time_step",
                             "log_interval",
                             "force_limit_index",
                             "loopback",
                             "estimate_upstream_vbus",
                             "standard_port_limit",
                             "current_limit_mode",
                             "current_limit",
                             "cable_resistance",
                             "profile_type",
                             "default_voltage",
                             "default_load",
                             "operating_current",
                             "sink2_voltage",
                             "sink2_current",
                             "hold_load",
                             "limit_pd",
                             "limit_usbc",
                             "limit_bc",
                             "limit_qc5v",
                             "limit_qc9v",
                             "limit_qc12v",
                             "limit_qc20v",
                             "limit_apple",
                             "limit_samsung",
                             "pps",
                             "auto_management",
                             "voltage_not_supported",
                             "load_not_supported"};

class SettingsCliTest : public ::testing::Test {
protected:
    // The KT410 test passes other codes; every other fixture test uses these defaults.
    void start(std::uint8_t model = 20, std::uint8_t firmware = 46) {
        sim::SimulatedTesterOptions options;
        options.noiseMv = 0;
        options.modelCode = model;
        options.firmwareVersion = firmware;
        std::string error;
        tester = sim::SimulatedTester::start(options, error);
        ASSERT_TRUE(tester) << error;
        // The trailing space lets callers append "settings ..." and pass the whole command as one
        // string to runCli.
        port = "--port " + tester->slavePath() + " ";
    }

    // Any recorded setting request whose first byte is 0xE0 counts as a write here. Requests with
    // any other first byte are ignored, so reading the settings does not fail the check.
    bool wroteNothing() const {
        for (const auto& request : tester->settingRequests()) {
            if (request[0] == 0xE0) {
                return false;
            }
        }
        return true;
    }

    std::unique_ptr<sim::SimulatedTester> tester;
    std::string port;
};

}  // namespace

// Runs the command twice against the same tester, first as text, then with --json.
TEST_F(SettingsCliTest, PrintsEveryKeyAsLinesOrJson) {
    start();
    const CliRun text = runCli(port + "settings");
    ASSERT_EQ(text.status, 0) << text.output;
    std::string expectedKeys;
    std::string keys;
    for (const char* key : kKeys) {
        expectedKeys += std::string(key) + "\n";
    }
    // Walks the output line by line and takes each line's key as the text before the first ": ".
    // The collected keys must equal kKeys line for line, so an extra, missing or reordered line
    // fails.
    std::size_t from = 0;
    for (std::size_t end; (end = text.output.find('\n', from)) != std::string::npos;
         from = end + 1) {
        keys += text.output.substr(from, text.output.find(": ", from) - from) + "\n";
    }
    EXPECT_EQ(keys, expectedKeys);
    EXPECT_TRUE(contains(text.output, "cable_resistance: 80\n"));
    // An unset limit prints as "not set" in the text form; the JSON form gives null for it
    // instead.
    EXPECT_TRUE(contains(text.output, "limit_apple: not set\n"));
    EXPECT_TRUE(contains(text.output, "profile_type: 255\n"));

    const CliRun json = runCli(port + "settings --json", false);
    ASSERT_EQ(json.status, 0) << json.output;
    const auto object = parseFlatJson(json.output);
    ASSERT_TRUE(object) << json.output;
    // The JSON object must hold exactly the 30 keys the text form prints, with no duplicates,
    // since the reader rejects repeats.
    EXPECT_EQ(object->size(), std::size(kKeys));
    EXPECT_EQ(object->at("cable_resistance"), 80);
    EXPECT_EQ(object->at("limit_apple"), std::nullopt);
    EXPECT_EQ(object->at("limit_pd"), 5000);
    EXPECT_EQ(object->at("operating_current"), std::nullopt);
}

// Ten keys are set in one call with --accept-risk and --json; both the stored settings and the
// printed JSON must show the new values.
TEST_F(SettingsCliTest, SetWritesThroughTheDialogsRulesAndPrintsTheResult) {
    start();
    // limit_qc5v is given a number on its own here, while the usage test shows that none for a
    // single QC limit is refused.
    const CliRun run = runCli(port +
                                  "settings set loopback=1 estimate_upstream_vbus=1 "
                                  "cable_resistance=150 operating_current=2500 sink2_voltage=9000 "
                                  "sink2_current=2000 limit_bc=none limit_qc5v=2500 pps=0 "
                                  "standard_port_limit=900 --accept-risk --json",
                              false);
    ASSERT_EQ(run.status, 0) << run.output;
    const TesterSettings stored = tester->settings();
    EXPECT_EQ(stored.loopbackEnabled, 1);
    EXPECT_EQ(stored.estimateUpstreamVbus, 1);
    EXPECT_EQ(stored.cableResistance, 150);
    EXPECT_EQ(stored.operatingCurrent, 2500);
    EXPECT_EQ(stored.sinkCap2Voltage, 9000);
    EXPECT_EQ(stored.sinkCap2Current, 2000);
    // limit_bc=none is stored as 65535 in modeLimits[2] and prints as null; limit_qc5v lands in
    // modeLimits[3].
    EXPECT_EQ(stored.modeLimits[2], 65535);
    EXPECT_EQ(stored.modeLimits[3], 2500);
    EXPECT_EQ(stored.ppsEnabled, 0);
    EXPECT_EQ(stored.standardPortLimit, 900);
    EXPECT_EQ(stored.modeLimits[7], 65535) << "untouched modes keep their settings";
    const auto object = parseFlatJson(run.output);
    ASSERT_TRUE(object) << run.output;
    EXPECT_EQ(object->at("cable_resistance"), 150);
    EXPECT_EQ(object->at("limit_bc"), std::nullopt);
    EXPECT_EQ(object->at("limit_qc5v"), 2500);
}

// A value the dialog refuses prints the dialog's message, exits 1 and writes nothing.
TEST_F(SettingsCliTest, RefusedValuesWriteNothing) {
    // All nine cases run against the same tester, and wroteNothing is checked once after all of
    // them.
    start();
    struct Case {
        const char* arguments;
        const char* message;
    };
    // Some refusals depend on another key: current_step=300 is refused together with
    // time_step=100, and cable_resistance without estimate_upstream_vbus=1. limit_pd=6000 is
    // refused even with --accept-risk.
    const Case cases[] = {
        {"current_step=300 time_step=100",
         "wattline-cli: Maximum value for Time Intervals at 300mA steps is 450 mSec"},
        {"current_step=4", "wattline-cli: Minimum value for Current Intervals is 5mA"},
        {"limit_pd=6000 --accept-risk",
         "wattline-cli: The specifications do not allow profiles of type PD to exceed 5000mA."},
        {"estimate_upstream_vbus=1 cable_resistance=1001",
         "wattline-cli: Maximum value for Cable Resistance is 1000 milliohms"},
        {"cable_resistance=100", "wattline-cli: cable_resistance needs estimate_upstream_vbus=1"},
        {"auto_management=1", "Please update the unit to at least firmware verison 4.7"},
        {"profile_type=254", "wattline-cli: profile_type needs auto_management=1"},
        // A second capability needs both values: the one not given is not taken as 0.
        {"sink2_voltage=9000", "wattline-cli: Enter a value for Capability 2 Current (mA)."},
        {"sink2_current=2000", "wattline-cli: Enter a value for Capability 2 Voltage (mV)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = runCli(port + "settings set " + c.arguments);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(contains(run.output, c.message)) << run.output;
    }
    // Covers every refused case at once: none of them sent a write request.
    EXPECT_TRUE(wroteNothing());
}

// Loosening a limit needs --accept-risk: without it the risk is told and nothing is written.
TEST_F(SettingsCliTest, RiskySettingsNeedAcceptRisk) {
    start();
    struct Case {
        const char* arguments;
        const char* risk;
    };
    // Each risky change alone exits 1 and prints its risk, the hazard warning and the hint to add
    // --accept-risk.
    const Case cases[] = {
        {"current_limit_mode=1",
         "Drawing more current from the device than it claims to support is dangerous."},
        {"current_limit_mode=2 force_limit_index=4",
         "Drawing more current from the device than it claims to support is dangerous."},
        {"hold_load=1",
         "Voltage changes at a high load can result in a rapid increase in the power drawn."},
        {"limit_apple=2400", "Some devices may incorrectly advertise what profiles"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = runCli(port + "settings set " + c.arguments);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(contains(run.output, c.risk)) << run.output;
        EXPECT_TRUE(contains(run.output, "electrocution hazard!")) << run.output;
        EXPECT_TRUE(contains(run.output, "needs --accept-risk")) << run.output;
    }
    EXPECT_TRUE(wroteNothing());

    // The same risky keys together, with --accept-risk, succeed and print the text form.
    // current_limit_mode=2 with force_limit_index=4 gives current_limit 3000; the usage test shows
    // current_limit cannot be set directly.
    const CliRun run = runCli(port +
                              "settings set current_limit_mode=2 force_limit_index=4 hold_load=1 "
                              "--accept-risk");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "current_limit_mode: 2\n")) << run.output;
    EXPECT_TRUE(contains(run.output, "current_limit: 3000\n")) << run.output;
    const TesterSettings stored = tester->settings();
    EXPECT_EQ(stored.currentLimitMode, 2U);
    EXPECT_EQ(stored.currentLimit, 3000);
    EXPECT_EQ(stored.holdLoad, 1);
}

// A KT410 takes the smaller dialog's keys only.
TEST_F(SettingsCliTest, KT410HasTheSmallerSet) {
    // Started with the codes this test treats as a KT410.
    start(10, 40);
    // Exits 1 rather than the usage status 2, because the refusal depends on the model of the
    // connected tester.
    CliRun run = runCli(port + "settings set limit_pd=3000");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.output, "limit_pd is not a setting of the KT410")) << run.output;
    // 20001 is one above the maximum of 20000 named in the message.
    run = runCli(port + "settings set default_voltage=20001");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.output, "Maximum value for Default Voltage is 20000mV")) << run.output;
    // Both refusals wrote nothing; only then is a valid pair written and read back.
    EXPECT_TRUE(wroteNothing());
    run = runCli(port + "settings set default_voltage=9000 default_load=1500");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(tester->settings().defaultVoltage, 9000);
    EXPECT_EQ(tester->settings().defaultLoad, 1500);
}

// Bad usage is found before any tester is opened (/dev/null is none).
TEST(SettingsCliUsageTest, BadArgumentsAreUsageErrors) {
    // No tester is started. Every case must exit with status 2 and add the help line.
    struct Case {
        const char* arguments;
        const char* message;
    };
    // A quoted value such as '1 000' reaches the CLI as one argument and is refused as not a whole
    // number. Giving none to one QC limit asks for the whole group, and none for one Capability 2
    // value asks for both.
    const Case cases[] = {
        {"settings set", "settings set needs at least one KEY=VALUE"},
        {"settings set loopback", "'loopback' is not KEY=VALUE"},
        {"settings set volume=3", "unknown setting 'volume'"},
        {"settings set loopback=2", "loopback 2 is out of range (0-1)"},
        {"settings set loopback=1 loopback=0", "loopback is given twice"},
        {"settings set log_interval=5", "log_interval must be one of 0, 1, 10, 30, 60"},
        {"settings set current_limit=3000", "current_limit follows from current_limit_mode"},
        {"settings set limit_qc9v=none", "give limit_qc5v, limit_qc9v, limit_qc12v and"},
        {"settings set sink2_voltage=none", "give both as none"},
        {"settings set cable_resistance=-5", "cable_resistance -5 is out of range"},
        {"settings set sink2_current=abc", "sink2_current 'abc' is not a whole number"},
        {"settings set 'current_step=1 000'", "current_step '1 000' is not a whole number"},
        {"settings set limit_pd=1234567890", "limit_pd 1234567890 is out of range"},
        {"settings --accept-risk", "--accept-risk goes with settings set"},
        {"settings get", "unexpected argument 'get'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Every case gets /dev/null as its port.
        const CliRun run = runCli(std::string("--port /dev/null ") + c.arguments);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_TRUE(contains(run.output, c.message)) << run.output;
        EXPECT_TRUE(contains(run.output, "see wattline-cli --help")) << run.output;
    }
}
