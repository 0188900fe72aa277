// SPDX-License-Identifier: GPL-3.0-or-later
// Commands that run the monitoring loop: status, profiles, monitor, select, voltage, load.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

#include "app/main_controls.h"
#include "cli/json_writer.h"
#include "cli/session.h"
#include "common/text_format.h"
#include "monitor/power_control.h"
#include "monitor/profiles.h"
#include "platform/atomic_file.h"

namespace wattline::cli {

namespace {

using namespace std::chrono_literals;
using Field = MonitorView::Field;

// What the window's edit fields hold: the load edit takes 4 digits, the voltage edit 5.
constexpr int kMaxLoadMa = 9999;
// Bounds the `select --mv` and `voltage` arguments in millivolts; kMaxLoadMa bounds the `load`
// argument in milliamps.
constexpr int kMaxVoltageMv = 99999;

// Prints each window field as its label padded to 18 columns, followed by the view's text for that
// field. Used by `status` and by settle once a request has been carried out.
void printReading(Session& s) {
    const auto line = [&](const char* name, Field field) {
        std::printf("%-18s %s\n", name, s.view.text(field).c_str());
    };
    line("Profile Type:", Field::ProfileType);
    line("Rated Current:", Field::RatedCurrent);
    line("VBUS:", Field::Vbus);
    line("Internal Load:", Field::InternalLoad);
    line("Loopback Current:", Field::LoopbackCurrent);
    line("Total Current:", Field::TotalCurrent);
    line("Power:", Field::Power);
    line("Temp:", Field::Temperature);
}

// One reading as JSON, from the values the loop published (with its time, when given).
JsonObject readingJson(Session& s, const char* time = nullptr) {
    // Each value comes from its own atomic load on the port the loop publishes to.
    const PortStatus& p = s.port;
    JsonObject out;
    if (time != nullptr) {
        out.text("time", time);
    }
    // "answering", "attached", capacity and energy are always written. The profile and electrical
    // keys appear only while a source is attached and ready.
    out.boolean("answering", s.answering());
    out.boolean("attached", p.attachedAndReady.load() != 0);
    if (p.attachedAndReady.load() != 0) {
        const double volts = p.voltage.load();
        const int load = p.internalLoadMa.load();
        // Power is the internal load times VBUS. For example, 2000 mA at 5.0 V gives 2000 * 5.0 /
        // 1000 = 10.000 W, so loopback current is not part of it.
        out.text("profile_type", profileName(p.activeFamily.load(), p.activeSubtype.load()))
            .integer("rated_current_ma", p.ratedMa.load())
            .integer("current_limit_ma", p.currentLimitMa.load())
            .integer("requested_voltage_mv", p.requestedMv.load())
            .number("vbus_v", volts, 3)
            .integer("load_setpoint_ma", p.loadSetpointMa.load())
            .integer("internal_load_ma", load)
            .integer("loopback_current_ma", p.loopbackMa.load())
            .integer("total_current_ma", p.totalMa.load())
            .number("power_w", load * volts / 1000.0, 3)
            .integer("temperature_c", p.temperatureC.load());
    }
    out.number("capacity_mah", p.capacityMah.load(), 3).number("energy_mwh", p.energyMwh.load(), 3);
    return out;
}

// Waits for the loop to carry out a request; the tester may go away meanwhile.
int settle(Session& s, const std::function<bool()>& done) {
    // The waitFor result is not checked, so a request still pending after 3 s is not an error
    // here. Only a lost tester is.
    s.waitFor(done, 3s);
    // Two further readings are awaited before printing, so the shown values come from readings
    // taken after the wait.
    s.waitReading();
    s.waitReading();
    if (s.lost()) {
        return s.lostError();
    }
    printReading(s);
    return 0;
}

}  // namespace

// Arguments are parsed and finished before the session opens, so a usage error is reported without
// touching the tester.
int runStatus(const Options& options) {
    Arguments args(options.arguments);
    const bool json = args.flag("--json");
    args.finish();
    Session s;
    if (!s.open(options)) {
        return 1;
    }
    if (int rc = s.needsAttachedSource()) {
        return rc;
    }
    // Waits for one fresh reading so the output is not empty values from before the first poll.
    s.waitReading();
    if (json) {
        std::printf("%s\n", readingJson(s).str().c_str());
    } else {
        printReading(s);
    }
    return 0;
}

// Pairs the view's voltage list with the profile slots by position. The loop stops at whichever is
// shorter, so a list longer than kSlots is cut off. The AVS high-current value is added only to
// AVS entries.
std::vector<std::string> profileEntriesJson(Session& s) {
    const SourceProfiles profiles = s.port.profiles();
    const auto list = s.view.voltageList();
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < list.size() && i < SourceProfiles::kSlots; ++i) {
        const ProfileEntry& e = profiles.entries[i];
        JsonObject entry;
        entry.integer("position", static_cast<std::int64_t>(i))
            .text("name", profileName(e.family(), e.subtype()))
            .text("text", list[i])
            .integer("index", e.index())
            .integer("family", e.family())
            .integer("subtype", e.subtype())
            .integer("min_voltage_mv", e.minMv)
            .integer("max_voltage_mv", e.maxMv)
            .integer("max_current_ma", e.maxMa)
            .boolean("adjustable", isAdjustable(e.family(), e.subtype()));
        if (isAvs(e.family(), e.subtype())) {
            entry.integer("avs_high_current_ma", profiles.avsHighMa[i]);
        }
        entries.push_back(entry.str());
    }
    return entries;
}

int runProfiles(const Options& options) {
    Arguments args(options.arguments);
    const bool json = args.flag("--json");
    args.finish();
    Session s;
    if (!s.open(options)) {
        return 1;
    }
    if (int rc = s.needsAttachedSource()) {
        return rc;
    }
    const auto list = s.view.voltageList();
    // The capability lines depend on the model code as well as the profiles. They are printed
    // after the list in text mode and as an array of JSON strings in JSON mode.
    const auto capabilities = capabilityLogLines(s.port.profiles(), s.connection().modelCode());
    if (json) {
        const std::vector<std::string> entries = profileEntriesJson(s);
        std::vector<std::string> lines;
        for (const auto& line : capabilities) {
            lines.push_back(jsonString(line));
        }
        // In JSON mode the active index is written as a number, and no entry is marked active.
        std::printf("%s\n", JsonObject()
                                .integer("active", s.port.activeIndex.load())
                                .raw("profiles", jsonArray(entries))
                                .raw("capabilities", jsonArray(lines))
                                .str()
                                .c_str());
        return 0;
    }
    // The active profile is marked by comparing each list position with activeIndex.
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::printf("%zu: %s%s\n", i, list[i].c_str(),
                    i == s.port.activeIndex.load() ? "  (active)" : "");
    }
    for (const auto& line : capabilities) {
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

int runMonitor(const Options& options) {
    Arguments args(options.arguments);
    const auto intervalText = args.option("--interval");
    const auto csvPath = args.option("--csv");
    const bool json = args.flag("--json");
    const bool keepGoing = args.flag("--keep-going");
    args.finish();
    // Accepts 0.05 to 86400 seconds and defaults to 1 s. The duration_cast turns, for example,
    // 0.25 into 250 ms in steady_clock ticks.
    const double interval =
        intervalText ? parseDecimal(*intervalText, 0.05, 86400, "--interval", "s") : 1.0;
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(interval));

    // Event-log lines go beside the readings, or to standard error when standard output is JSON.
    Session s(json ? ConsoleLog::Echo::StandardError : ConsoleLog::Echo::StandardOutput);
    // Written beside the target and put in its place when the command ends with readings in
    // it: an existing file is never emptied by a monitor that got no tester or no data.
    std::unique_ptr<platform::AtomicFileWriter> csv;
    // The writer is created before the tester is opened, so an unusable CSV path is a usage error
    // that needs no tester.
    if (csvPath) {
        std::string error;
        csv = platform::AtomicFileWriter::create(*csvPath, error);
        if (!csv) {
            throw UsageError(error);
        }
        // The header goes into the writer at once. Whether it ever reaches the target depends on
        // csvHasRows at the end.
        csv->write("time,vbus_V,load_mA,loopback_mA,total_mA,power_W,temperature_C,elapsed_s\n");
    }
    bool csvHasRows = false;
    // Every exit after the CSV is opened goes through here. A commit failure replaces the
    // command's own status with the failure. Without rows, the writer is dropped uncommitted.
    const auto endWith = [&](int status) {
        std::string error;
        if (csvHasRows && !csv->commit(error)) {
            return fail(error);
        }
        return status;
    };
    // The loop reads every 500 ms while idle; shorter intervals want it as fast as the tester
    // answers, as during a real-time graph.
    if (interval < 0.5) {
        // Set on the requests before the session opens.
        s.requests.graphType = static_cast<std::uint8_t>(GraphType::RealTimeVoltage);
        s.requests.testIdle = false;
    }
    if (!s.open(options)) {
        return 1;
    }
    // After the tester is ready, waits up to 2 s for a nonzero VBUS, so the first line is less
    // likely to show 0 V. A timeout is not an error.
    if (s.waitReady()) {
        s.waitFor([&] { return s.port.voltage.load() != 0.0F; }, std::chrono::seconds(2));
    }
    auto next = std::chrono::steady_clock::now();
    // Capacity is integrated over the real time between passes, not over the nominal period. The
    // first pass integrates a zero span.
    auto lastIntegration = next;
    // The wall-clock time has whole seconds only: readings faster than that are told apart by
    // the seconds since the first one.
    const auto first = next;
    // Starts true, so with --keep-going a tester that is silent from the start is reported once on
    // the first pass.
    bool wasAnswering = true;
    while (!interrupted()) {
        if (s.lost()) {
            return endWith(s.lostError());
        }
        const bool answering = s.answering();
        // Without --keep-going, the first pass the tester does not answer ends the command with
        // the tester error, after committing any rows already written.
        if (!answering && !keepGoing) {
            return endWith(s.testerError());
        }
        if (answering != wasAnswering) {
            std::fprintf(stderr, "wattline-cli: %s\n",
                         answering ? "the tester answers again" : "the tester does not answer");
            wasAnswering = answering;
        }
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(now - first).count();
        s.loop->integrateCapacity(now - lastIntegration);
        lastIntegration = now;
        const std::time_t wall = std::time(nullptr);
        char stamp[32];
        // localtime gives the local wall-clock time, which is only used as a label. elapsed
        // measures on the steady clock.
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&wall));
        // Read once here so the CSV row's voltage, load and power agree with each other. The JSON
        // line reads the port again inside readingJson.
        const double voltage = s.port.voltage.load();
        const int load = s.port.internalLoadMa.load();
        const bool attached = s.port.attachedAndReady.load() != 0;
        if (json) {
            std::printf("%s\n",
                        readingJson(s, stamp).number("elapsed_s", elapsed, 3).str().c_str());
        } else if (!answering) {
            // Said on standard error when it began; no reading to show meanwhile.
        } else if (attached) {
            std::printf("%s  %s  %s  load %d mA  loopback %d mA  total %d mA  %s  %d C\n", stamp,
                        s.view.text(Field::ProfileType).c_str(), s.view.text(Field::Vbus).c_str(),
                        load, int{s.port.loopbackMa.load()}, int{s.port.totalMa.load()},
                        s.view.text(Field::Power).c_str(), int{s.port.temperatureC.load()});
        } else {
            std::printf("%s  no source attached\n", stamp);
        }
        // Rows are written only while the tester answers and a source is attached, so gaps in the
        // CSV mark detaches and silences.
        if (attached && answering && csv) {
            if (!csv->write(formatText("%s,%.3f,%d,%d,%d,%.3f,%d,%.3f\n", stamp, voltage, load,
                                       int{s.port.loopbackMa.load()}, int{s.port.totalMa.load()},
                                       load * voltage / 1000.0, int{s.port.temperatureC.load()},
                                       elapsed))) {
                // The first failed row ends the command instead of writing on.
                std::string error;
                csv->commit(error);  // gives the first write error
                return fail(error);
            }
            // From here on, the CSV target is replaced when the command ends.
            csvHasRows = true;
        }
        // Flushed each pass so piped output appears line by line.
        std::fflush(stdout);
        // The schedule advances from the previous target time, not from now, so a late pass does
        // not shift later ones. If a pass overran a whole period, next is already past and the
        // following pass starts at once.
        next += period;
        while (!interrupted() && !s.lost() && std::chrono::steady_clock::now() < next) {
            // Sleeps at most 50 ms at a time, so Ctrl-C or a lost tester is noticed within about
            // 50 ms even with a long interval.
            std::this_thread::sleep_until(
                std::min(next, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
        }
    }
    // Reached only on interrupt, which counts as success.
    return endWith(0);
}

int runSelect(const Options& options) {
    Arguments args(options.arguments);
    const auto mvText = args.option("--mv");
    // The position is bounded by the slot count here. It is checked against the source's actual
    // count only after opening.
    const int position = parseNumber(args.required("profile position"), 0,
                                     static_cast<int>(SourceProfiles::kSlots) - 1, "position");
    args.finish();
    // -1 means no --mv was given. 0 is a valid request.
    const int mv = mvText ? parseNumber(*mvText, 0, kMaxVoltageMv, "--mv", "mV") : -1;

    Session s;
    if (!s.open(options)) {
        return 1;
    }
    if (int rc = s.needsAttachedSource()) {
        return rc;
    }
    if (position >= s.port.profiles().count) {
        return fail("no profile at position " + std::to_string(position));
    }
    // Cleared before the request, so the wait below sees only a change reported after this
    // selection.
    s.port.profileChanged = 0;
    if (auto refusal = pickProfile(position, s.connection().modelCode(), s.port, s.requests)) {
        return fail(*refusal);
    }
    if (!s.waitFor([&] { return s.port.profileChanged.load() != 0; }, 5s)) {
        return s.lost() ? s.lostError() : fail("the tester did not report a new profile");
    }
    // Gives the source up to 3 s to come back after the profile change before any voltage is sent.
    // A timeout is not an error.
    s.waitFor([&] { return s.port.attachedAndReady.load() != 0; }, 3s);
    // The voltage goes in only after the new profile is reported, so it applies to the selected
    // profile.
    if (mv >= 0) {
        if (auto refusal = submitVoltage(std::to_string(mv), s.port, s.requests)) {
            return fail(*refusal);
        }
    }
    return settle(s, [&] { return !s.requests.voltageSetPending.load(); });
}

int runVoltage(const Options& options) {
    Arguments args(options.arguments);
    const int mv = parseNumber(args.required("voltage"), 0, kMaxVoltageMv, "voltage", "mV");
    args.finish();

    Session s;
    if (!s.open(options)) {
        return 1;
    }
    if (int rc = s.needsAttachedSource()) {
        return rc;
    }
    // Refused here, before any request is made, so a fixed profile gets a clear message instead of
    // a request that never settles.
    const auto family = s.port.activeFamily.load();
    const auto subtype = s.port.activeSubtype.load();
    if (!isAdjustable(family, subtype)) {
        return fail("the active profile " + profileName(family, subtype) +
                    " has no adjustable voltage");
    }
    if (auto refusal = submitVoltage(std::to_string(mv), s.port, s.requests)) {
        return fail(*refusal);
    }
    return settle(s, [&] { return !s.requests.voltageSetPending.load(); });
}

int runLoad(const Options& options) {
    Arguments args(options.arguments);
    const auto speedText = args.option("--speed");
    const int ma = parseNumber(args.required("load"), 0, kMaxLoadMa, "load", "mA");
    args.finish();
    // Slow is the default and the only speed allowed on every firmware.
    LoadChangeSpeed speed = LoadChangeSpeed::Slow;
    if (speedText) {
        if (*speedText == "fast") {
            speed = LoadChangeSpeed::Fast;
        } else if (*speedText == "instant") {
            speed = LoadChangeSpeed::Instant;
        } else if (*speedText != "slow") {
            throw UsageError("--speed must be slow, fast or instant");
        }
    }

    Session s;
    if (!s.open(options)) {
        return 1;
    }
    const TesterConnection& tester = s.connection();
    // The firmware check comes before the source check, so an unsupported speed is refused even
    // with no source attached.
    if (speed != LoadChangeSpeed::Slow &&
        loadSpeedNeedsNewerFirmware(tester.modelCode(), tester.firmwareVersion())) {
        return fail(*firmwareGateRefusal(tester.firmwareVersion(),
                                         loadSpeedMinimumFirmware(tester.modelCode())));
    }
    if (int rc = s.needsAttachedSource()) {
        return rc;
    }
    // The speed is stored before the load is submitted, so the loop sees both together.
    s.requests.loadChangeSpeed = static_cast<std::uint8_t>(speed);
    submitLoad(std::to_string(ma), s.port, s.requests);
    return settle(s, [&] { return !s.requests.loadChangePending.load(); });
}

}  // namespace wattline::cli
