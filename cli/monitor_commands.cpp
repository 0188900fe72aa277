// SPDX-License-Identifier: GPL-3.0-or-later
// Commands that run the monitoring loop: status, profiles, monitor, select, voltage, load.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

#include "app/main_controls.h"
#include "cli/session.h"
#include "common/text_format.h"
#include "monitor/power_control.h"
#include "monitor/profiles.h"

namespace wattline::cli {

namespace {

using namespace std::chrono_literals;
using Field = MonitorView::Field;

// What the window's edit fields hold: the load edit takes 4 digits, the voltage edit 5.
constexpr int kMaxLoadMa = 9999;
constexpr int kMaxVoltageMv = 99999;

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

// Waits for the loop to carry out a request; the tester may go away meanwhile.
int settle(Session& s, const std::function<bool()>& done) {
    s.waitFor(done, 3s);
    s.waitReading();
    s.waitReading();
    if (s.lost()) {
        return s.lostError();
    }
    printReading(s);
    return 0;
}

}  // namespace

int runStatus(const Options& options) {
    Arguments(options.arguments).finish();
    Session s(false);
    if (!s.open(options)) {
        return 1;
    }
    if (int rc = s.needsAttachedSource()) {
        return rc;
    }
    s.waitReading();
    printReading(s);
    return 0;
}

int runProfiles(const Options& options) {
    Arguments(options.arguments).finish();
    Session s(false);
    if (!s.open(options)) {
        return 1;
    }
    if (int rc = s.needsAttachedSource()) {
        return rc;
    }
    const auto list = s.view.voltageList();
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::printf("%zu: %s%s\n", i, list[i].c_str(),
                    i == s.port.activeIndex.load() ? "  (active)" : "");
    }
    for (const auto& line : capabilityLogLines(s.port.profiles(), s.connection().modelCode())) {
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

int runMonitor(const Options& options) {
    Arguments args(options.arguments);
    const auto intervalText = args.option("--interval");
    const auto csvPath = args.option("--csv");
    args.finish();
    const int interval = intervalText ? parseNumber(*intervalText, 1, 86400, "--interval", "s") : 1;

    Session s(true);
    std::ofstream csv;
    if (csvPath) {
        csv.open(*csvPath, std::ios::trunc | std::ios::binary);
        if (!csv) {
            return fail("cannot write " + *csvPath);
        }
        csv << "time,vbus_V,load_mA,loopback_mA,total_mA,power_W,temperature_C\n";
    }
    if (!s.open(options)) {
        return 1;
    }
    s.waitReady();
    auto next = std::chrono::steady_clock::now();
    auto lastIntegration = next;
    while (!interrupted()) {
        if (s.lost()) {
            return s.lostError();
        }
        const auto now = std::chrono::steady_clock::now();
        s.loop->integrateCapacity(now - lastIntegration);
        lastIntegration = now;
        const std::time_t wall = std::time(nullptr);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&wall));
        const double voltage = s.port.voltage.load();
        const int load = s.port.internalLoadMa.load();
        if (s.port.attachedAndReady.load() != 0) {
            std::printf("%s  %s  %s  load %d mA  loopback %d mA  total %d mA  %s  %d C\n", stamp,
                        s.view.text(Field::ProfileType).c_str(), s.view.text(Field::Vbus).c_str(),
                        load, int{s.port.loopbackMa.load()}, int{s.port.totalMa.load()},
                        s.view.text(Field::Power).c_str(), int{s.port.temperatureC.load()});
            if (csv.is_open()) {
                csv << formatText("%s,%.3f,%d,%d,%d,%.3f,%d\n", stamp, voltage, load,
                                  int{s.port.loopbackMa.load()}, int{s.port.totalMa.load()},
                                  load * voltage / 1000.0, int{s.port.temperatureC.load()});
                csv.flush();
            }
        } else {
            std::printf("%s  no source attached\n", stamp);
        }
        std::fflush(stdout);
        next += std::chrono::seconds(interval);
        while (!interrupted() && !s.lost() && std::chrono::steady_clock::now() < next) {
            std::this_thread::sleep_for(50ms);
        }
    }
    return 0;
}

int runSelect(const Options& options) {
    Arguments args(options.arguments);
    const auto mvText = args.option("--mv");
    const int position = parseNumber(args.required("profile position"), 0,
                                     static_cast<int>(SourceProfiles::kSlots) - 1, "position");
    args.finish();
    const int mv = mvText ? parseNumber(*mvText, 0, kMaxVoltageMv, "--mv", "mV") : -1;

    Session s(false);
    if (!s.open(options)) {
        return 1;
    }
    if (int rc = s.needsAttachedSource()) {
        return rc;
    }
    if (position >= s.port.profiles().count) {
        return fail("no profile at position " + std::to_string(position));
    }
    s.port.profileChanged = 0;
    if (auto refusal = pickProfile(position, s.connection().modelCode(), s.port, s.requests)) {
        return fail(*refusal);
    }
    if (!s.waitFor([&] { return s.port.profileChanged.load() != 0; }, 5s)) {
        return s.lost() ? s.lostError() : fail("the tester did not report a new profile");
    }
    s.waitFor([&] { return s.port.attachedAndReady.load() != 0; }, 3s);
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

    Session s(false);
    if (!s.open(options)) {
        return 1;
    }
    if (int rc = s.needsAttachedSource()) {
        return rc;
    }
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

    Session s(false);
    if (!s.open(options)) {
        return 1;
    }
    const TesterConnection& tester = s.connection();
    if (speed != LoadChangeSpeed::Slow &&
        loadSpeedNeedsNewerFirmware(tester.modelCode(), tester.firmwareVersion())) {
        return fail(*firmwareGateRefusal(tester.firmwareVersion(),
                                         loadSpeedMinimumFirmware(tester.modelCode())));
    }
    if (int rc = s.needsAttachedSource()) {
        return rc;
    }
    s.requests.loadChangeSpeed = static_cast<std::uint8_t>(speed);
    submitLoad(std::to_string(ma), s.port, s.requests);
    return settle(s, [&] { return !s.requests.loadChangePending.load(); });
}

}  // namespace wattline::cli
