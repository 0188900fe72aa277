// SPDX-License-Identifier: GPL-3.0-or-later
// `calibration`: the KT450's stored two-point calibrations, shown, written, measured and reset
// with the Calibration dialog's own rules.
#include <cstdio>
#include <thread>

#include "app/main_controls.h"
#include "cli/cli_common.h"
#include "cli/session.h"
#include "config/calibration.h"
#include "monitor/live_vbus.h"

namespace wattline::cli {

namespace {

// Messages of the dialog logic are kept for the command to print; its questions are answered
// Yes, since the command line itself is the user's confirmation.
class CommandLineMessages final : public MessageSink {
public:
    // The title is dropped; change() prints only the first text kept, as its failure reason.
    void showMessage(const std::string& text, const std::string&) override {
        texts.push_back(text);
    }
    bool askYesNo(const std::string&, const std::string&) override { return true; }
    std::vector<std::string> texts;
};

CalibrationChannel parseChannel(const std::string& text) {
    if (text == "vbus") {
        return CalibrationChannel::Vbus;
    }
    if (text == "current") {
        return CalibrationChannel::Current;
    }
    throw UsageError("--channel '" + text + "' is not vbus or current");
}

CalibrationChannel requiredChannel(const std::optional<std::string>& text,
                                   const std::string& command) {
    if (!text) {
        throw UsageError(command + " needs --channel vbus|current");
    }
    return parseChannel(*text);
}

// "P1,P2" as the two fields' texts; the dialog's rules judge the values.
std::pair<std::string, std::string> pointPair(const std::optional<std::string>& text,
                                              const std::string& option) {
    const std::size_t comma = text ? text->find(',') : std::string::npos;
    // Exactly one comma is needed: "5000,9000" gives {"5000", "9000"}, while "5000" and "1,2,3"
    // are refused. Empty halves pass, and the dialog's checks judge them.
    if (!text || comma == std::string::npos || text->find(',', comma + 1) != std::string::npos) {
        throw UsageError("calibration write needs " + option + " with two values, point 1 and " +
                         "point 2, as " + (option == "--applied" ? "P1,P2" : "M1,M2"));
    }
    return {text->substr(0, comma), text->substr(comma + 1)};
}

// Connected and a KT450; otherwise the reason is printed and the exit status returned.
int needsKt450(const TesterConnection& tester) {
    const ButtonContext context{true, false, tester.modelCode(), tester.firmwareVersion()};
    // Uses the same refusal rule as the main window's Calibration button, so an unconnected or
    // unsupported tester gets the same reason text. Returns 0 when allowed; callers treat any
    // nonzero value as the exit status.
    if (auto refusal = mainButtonRefusal(MainButton::Calibration, context)) {
        return fail(refusal->text);
    }
    return 0;
}

void printCalibration(CalibrationChannel channel, const CalibrationRecord& record) {
    std::printf("channel: %s\n", channelInfo(channel).listText);
    // An uncalibrated channel still prints every key, with kNotAvailable, so the output has the
    // same lines either way.
    if (!record.calibrated) {
        for (const char* key : {"date", "gain", "offset", "R1", "T1", "R2", "T2"}) {
            std::printf("%s: %s\n", key, kNotAvailable);
        }
        return;
    }
    const GainOffset g = gainAndOffset(record);
    std::printf("date: %s\n", formatCalibrationDate(record.year, record.month).c_str());
    std::printf("gain: %s\n", formatGain(g).c_str());
    std::printf("offset: %s\n", formatOffset(g).c_str());
    std::printf("R1: %d\nT1: %d\nR2: %d\nT2: %d\n", record.r1, record.t1, record.r2, record.t2);
}

// Reads and prints the channels' calibrations; a tester that does not answer is an error here.
int showChannels(CalibrationStore& store, const std::vector<CalibrationChannel>& channels) {
    bool first = true;
    for (CalibrationChannel channel : channels) {
        CalibrationRecord record;
        // Stops at the first channel that gets no answer; channels already printed stay on the
        // output.
        if (!store.read(channelCode(channel), record)) {
            return fail("the tester did not answer ReadCalibration");
        }
        if (!first) {
            std::printf("\n");
        }
        first = false;
        printCalibration(channel, record);
    }
    return 0;
}

// The blocking reading's samples: the voltage the monitoring loop publishes.
class SessionSampler final : public VbusSampler {
public:
    explicit SessionSampler(Session& session) : session_(session), live_(session.port) {}
    std::optional<float> volts() override { return live_.volts(); }
    // Sleeps the whole interval, then returns false on an interrupt or a lost session, which tells
    // takeVbusReading to stop sampling.
    bool wait(std::chrono::milliseconds interval) override {
        std::this_thread::sleep_for(interval);
        return !interrupted() && !session_.lost();
    }

private:
    Session& session_;
    LiveVbus live_;
};

int show(const Options& options, std::optional<CalibrationChannel> channel) {
    auto tester = connectTester(options, nullptr);
    if (!tester) {
        return 1;
    }
    int rc = needsKt450(*tester->connection);
    if (rc == 0) {
        ConnectionCalibrationStore store(*tester->connection);
        // With no --channel both are shown, VBUS first; the tester is disconnected afterwards on
        // both the success and refusal paths.
        rc = showChannels(
            store, channel ? std::vector{*channel}
                           : std::vector{CalibrationChannel::Vbus, CalibrationChannel::Current});
    }
    tester->connection->disconnect();
    return rc;
}

// Write and reset go through the dialog's logic, as a user of the dialog would.
int change(const Options& options, CalibrationChannel channel,
           const std::function<bool(Calibration&)>& action) {
    auto tester = connectTester(options, nullptr);
    if (!tester) {
        return 1;
    }
    int rc = needsKt450(*tester->connection);
    if (rc == 0) {
        ConnectionCalibrationStore store(*tester->connection);
        CommandLineMessages messages;
        Calibration calibration(CalibrationContext{store, messages});
        // The dialog is opened and its channel chosen before the action runs, so the form the
        // action fills belongs to that channel.
        calibration.open();
        calibration.chooseChannel(static_cast<int>(channelCode(channel)));
        // On success the stored record is read back and printed, showing what the tester now
        // holds. On failure the first collected message, or a generic one, becomes the error.
        if (action(calibration)) {
            rc = showChannels(store, {channel});
        } else {
            rc = fail(messages.texts.empty() ? "nothing was changed" : messages.texts.front());
        }
    }
    tester->connection->disconnect();
    return rc;
}

int measure(const Options& options, int appliedMv) {
    Session s;
    if (!s.open(options)) {
        return 1;
    }
    if (const int rc = needsKt450(s.connection())) {
        return rc;
    }
    if (const int rc = s.needsAttachedSource()) {
        return rc;
    }
    // Waits up to three seconds for a first positive voltage. The result is not checked, so a
    // source that never rises still reaches the reading, which then reports it.
    s.waitFor([&] { return s.port.voltage.load() > 0.0F; }, std::chrono::seconds(3));
    SessionSampler sampler(s);
    // Left as Interrupted unless takeVbusReading reports otherwise, so any stop other than
    // NoReading is told as an interruption.
    ReadingStop stopped = ReadingStop::Interrupted;
    const auto measured = takeVbusReading(sampler, &stopped);
    // Samples taken while the tester was silent or gone are no measurement.
    if (const int rc = s.testerError()) {
        return rc;
    }
    if (!measured) {
        return fail(stopped == ReadingStop::NoReading ? kReadingStoppedMessage
                                                      : "interrupted; nothing was measured");
    }
    std::printf("applied: %d\nmeasured: %d\n", appliedMv, *measured);
    // A measured value far from the applied one only warns on standard error; the exit status
    // stays 0.
    if (notCloseToApplied(appliedMv, *measured)) {
        std::fprintf(stderr, "warning: %s\n", kNotCloseMessage);
    }
    return 0;
}

}  // namespace

int runCalibration(const Options& options) {
    Arguments args(options.arguments);
    // --channel is taken before next(), or its value would be read as the action.
    const auto channelText = args.option("--channel");
    const auto action = args.next();
    if (!action) {
        args.finish();
        return show(options,
                    channelText ? std::optional(parseChannel(*channelText)) : std::nullopt);
    }
    if (*action == "write") {
        const CalibrationChannel channel = requiredChannel(channelText, "calibration write");
        const auto applied = pointPair(args.option("--applied"), "--applied");
        const auto measured = pointPair(args.option("--measured"), "--measured");
        args.finish();
        return change(options, channel, [&](Calibration& calibration) {
            // User points are allowed before the texts are set, and calibrate() judges the four
            // texts as if typed into the dialog's fields.
            calibration.setAllowUserPoints(true);
            CalibrationForm& form = calibration.form();
            form.applied[0].text = applied.first;
            form.applied[1].text = applied.second;
            form.measured[0].text = measured.first;
            form.measured[1].text = measured.second;
            return calibration.calibrate();
        });
    }
    if (*action == "measure") {
        if (channelText) {
            throw UsageError("calibration measure reads VBUS and takes no --channel");
        }
        const auto applied = args.option("--applied");
        if (!applied) {
            throw UsageError("calibration measure needs --applied MV");
        }
        // The applied voltage must be 3800 to 21000 mV: "25000" is out of range, "5V" is not a
        // whole number.
        const int appliedMv = parseNumber(*applied, 3800, 21000, "applied", "mV");
        args.finish();
        return measure(options, appliedMv);
    }
    if (*action == "reset") {
        const CalibrationChannel channel = requiredChannel(channelText, "calibration reset");
        const bool yes = args.flag("--yes");
        args.finish();
        // finish() runs first, so stray arguments are refused as usage (exit 2) even without
        // --yes; a missing --yes alone fails with status 1.
        if (!yes) {
            return fail(
                "calibration reset removes the stored calibration: confirm with --yes; "
                "nothing was reset");
        }
        return change(options, channel,
                      [](Calibration& calibration) { return calibration.reset(); });
    }
    throw UsageError("unexpected argument '" + *action + "'");
}

}  // namespace wattline::cli
