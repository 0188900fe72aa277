// SPDX-License-Identifier: GPL-3.0-or-later
// Commands that run the monitoring loop: status, profiles, monitor, select, voltage, load.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "cli/cli_common.h"
#include "monitor/monitoring_loop.h"
#include "monitor/power_control.h"
#include "monitor/profiles.h"

namespace wattline::cli {

namespace {

using namespace std::chrono_literals;
using Field = MonitorView::Field;

std::atomic<bool> interrupted{false};

extern "C" void onInterrupt(int) {
    interrupted = true;
}

// Keeps what the loop would show in the window, for the commands to print.
class ConsoleView final : public MonitorView {
public:
    void setText(Field field, const std::string& text) override {
        std::lock_guard lock(mutex_);
        texts_[field] = text;
    }
    std::string text(Field field) const {
        std::lock_guard lock(mutex_);
        const auto it = texts_.find(field);
        return it == texts_.end() ? std::string() : it->second;
    }
    std::vector<std::string> voltageList() const {
        std::lock_guard lock(mutex_);
        return list_;
    }
    void clearVoltageList() override {
        std::lock_guard lock(mutex_);
        list_.clear();
    }
    void appendVoltageListItem(const std::string& text) override {
        std::lock_guard lock(mutex_);
        list_.push_back(text);
    }
    void selectVoltageListItem(int) override {}
    void setVoltageControlsEnabled(bool) override {}
    void setTrackbarRange(Trackbar, int, int) override {}
    void setTrackbarPosition(Trackbar, int) override {}
    void setTrackbarLineSize(Trackbar, int) override {}
    void startMeasurementTimer(std::chrono::milliseconds) override {}
    void stopMeasurementTimer() override {}

private:
    mutable std::mutex mutex_;
    std::map<Field, std::string> texts_;
    std::vector<std::string> list_;
};

// Event-log lines go to standard output (or are kept quiet until asked for).
class ConsoleLog final : public EventLog {
public:
    explicit ConsoleLog(bool echo) : echo_(echo) {}
    void add(const std::string& text, LogType) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(text);
        if (echo_) {
            std::printf("# %s\n", text.c_str());
            std::fflush(stdout);
        }
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    const bool echo_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A tester with the monitoring loop running on it.
struct Session {
    PortStatus port;
    MonitorRequests requests;
    PortEvents events;
    TestSettings settings;
    std::atomic<bool> connected{false};
    ConsoleView view;
    ConsoleLog log;
    std::optional<ConnectedTester> tester;
    std::unique_ptr<MonitoringLoop> loop;

    explicit Session(bool echoLog) : log(echoLog) {}
    ~Session() {
        if (loop) {
            loop->stop();
        }
        if (tester) {
            tester->connection->disconnect();
        }
    }

    bool open(const Options& options) {
        tester = connectTester(options, [this](int code) { events.onStatus(code); });
        if (!tester) {
            return false;
        }
        // The load the tester runs now is the one to keep.
        requests.loadChangePending = false;
        connected = true;
        loop = std::make_unique<MonitoringLoop>(MonitorContext{
            *tester->connection, port, requests, events, settings, connected, view, log});
        loop->start();
        return true;
    }

    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (interrupted || std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    bool waitReady() {
        return waitFor([this] { return port.attachedAndReady.load() != 0; }, 5s);
    }

    // Lets the loop publish a fresh reading.
    void waitReading() {
        const auto before = port.voltage.load();
        waitFor([&] { return port.voltage.load() != before; }, 1200ms);
    }
};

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

std::optional<std::string> option(std::vector<std::string>& args, const std::string& name) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) {
            std::string value = args[i + 1];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                       args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            return value;
        }
    }
    return std::nullopt;
}

std::optional<int> number(const std::string& text) {
    try {
        std::size_t used = 0;
        const int value = std::stoi(text, &used);
        return used == text.size() ? std::optional<int>(value) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int needsAttachedSource(Session& s) {
    if (!s.waitReady()) {
        return fail("no source is attached to the tester");
    }
    return 0;
}

int runStatus(Session& s) {
    if (int rc = needsAttachedSource(s)) {
        return rc;
    }
    s.waitReading();
    printReading(s);
    return 0;
}

int runProfiles(Session& s) {
    if (int rc = needsAttachedSource(s)) {
        return rc;
    }
    const auto list = s.view.voltageList();
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::printf("%zu: %s%s\n", i, list[i].c_str(),
                    i == s.port.activeIndex.load() ? "  (active)" : "");
    }
    for (const auto& line :
         capabilityLogLines(s.port.profiles(), s.tester->connection->modelCode())) {
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

int runMonitor(Session& s, std::vector<std::string>& args) {
    const auto intervalText = option(args, "--interval");
    const auto csvPath = option(args, "--csv");
    const auto interval = intervalText ? number(*intervalText) : std::optional<int>(1);
    if (!args.empty() || !interval || *interval < 1) {
        return 2;
    }
    std::ofstream csv;
    if (csvPath) {
        csv.open(*csvPath, std::ios::trunc);
        if (!csv) {
            return fail("cannot write " + *csvPath);
        }
        csv << "time,vbus_V,load_mA,loopback_mA,total_mA,power_W,temperature_C\n";
    }
    s.waitReady();
    auto next = std::chrono::steady_clock::now();
    auto lastIntegration = next;
    while (!interrupted) {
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
                csv << stamp << ',' << voltage << ',' << load << ',' << s.port.loopbackMa.load()
                    << ',' << s.port.totalMa.load() << ',' << load * voltage / 1000.0 << ','
                    << int{s.port.temperatureC.load()} << '\n';
                csv.flush();
            }
        } else {
            std::printf("%s  no source attached\n", stamp);
        }
        std::fflush(stdout);
        next += std::chrono::seconds(*interval);
        while (!interrupted && std::chrono::steady_clock::now() < next) {
            std::this_thread::sleep_for(50ms);
        }
    }
    return 0;
}

int runSelect(Session& s, std::vector<std::string>& args) {
    const auto mvText = option(args, "--mv");
    if (args.size() != 1 || !number(args[0]) || (mvText && !number(*mvText))) {
        return 2;
    }
    if (int rc = needsAttachedSource(s)) {
        return rc;
    }
    const int position = *number(args[0]);
    if (position < 0 || position >= s.port.profiles().count) {
        return fail("no profile at position " + args[0]);
    }
    s.port.profileChanged = 0;
    if (auto refusal =
            pickProfile(position, s.tester->connection->modelCode(), s.port, s.requests)) {
        return fail(*refusal);
    }
    if (!s.waitFor([&] { return s.port.profileChanged.load() != 0; }, 5s)) {
        return fail("the tester did not report a new profile");
    }
    s.waitFor([&] { return s.port.attachedAndReady.load() != 0; }, 3s);
    if (mvText) {
        if (auto refusal = submitVoltage(*mvText, s.port, s.requests)) {
            return fail(*refusal);
        }
        s.waitFor([&] { return !s.requests.voltageSetPending.load(); }, 3s);
    }
    s.waitReading();
    printReading(s);
    return 0;
}

int runVoltage(Session& s, std::vector<std::string>& args) {
    if (args.size() != 1) {
        return 2;
    }
    if (int rc = needsAttachedSource(s)) {
        return rc;
    }
    const auto family = s.port.activeFamily.load();
    const auto subtype = s.port.activeSubtype.load();
    if (!isAdjustable(family, subtype)) {
        return fail("the active profile " + profileName(family, subtype) +
                    " has no adjustable voltage");
    }
    if (auto refusal = submitVoltage(args[0], s.port, s.requests)) {
        return fail(*refusal);
    }
    s.waitFor([&] { return !s.requests.voltageSetPending.load(); }, 3s);
    s.waitReading();
    s.waitReading();
    printReading(s);
    return 0;
}

int runLoad(Session& s, std::vector<std::string>& args) {
    const auto speedText = option(args, "--speed");
    if (args.size() != 1 || !number(args[0]) || *number(args[0]) < 0 || *number(args[0]) > 0xFFFF) {
        return 2;
    }
    LoadChangeSpeed speed = LoadChangeSpeed::Slow;
    if (speedText) {
        if (*speedText == "fast") {
            speed = LoadChangeSpeed::Fast;
        } else if (*speedText == "instant") {
            speed = LoadChangeSpeed::Instant;
        } else if (*speedText != "slow") {
            return 2;
        }
    }
    if (int rc = needsAttachedSource(s)) {
        return rc;
    }
    s.requests.loadChangeSpeed = static_cast<std::uint8_t>(speed);
    submitLoad(args[0], s.port, s.requests);
    s.waitFor([&] { return !s.requests.loadChangePending.load(); }, 3s);
    s.waitReading();
    s.waitReading();
    printReading(s);
    return 0;
}

}  // namespace

int runMonitorCommand(const Options& options) {
    static const std::map<std::string, int> kCommands{
        {"status", 0}, {"profiles", 1}, {"monitor", 2}, {"select", 3}, {"voltage", 4}, {"load", 5}};
    const auto it = kCommands.find(options.command);
    if (it == kCommands.end()) {
        return 2;
    }
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    std::vector<std::string> args = options.arguments;
    Session session(options.command == "monitor");
    if (!session.open(options)) {
        return 1;
    }
    switch (it->second) {
        case 0:
            return args.empty() ? runStatus(session) : 2;
        case 1:
            return args.empty() ? runProfiles(session) : 2;
        case 2:
            return runMonitor(session, args);
        case 3:
            return runSelect(session, args);
        case 4:
            return runVoltage(session, args);
        default:
            return runLoad(session, args);
    }
}

}  // namespace wattline::cli
