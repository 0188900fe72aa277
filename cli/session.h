// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "common/event_log.h"
#include "config/test_settings.h"
#include "monitor/monitor_view.h"
#include "monitor/monitoring_loop.h"
#include "monitor/port_status.h"

namespace wattline {
struct TestOutcome;
}

namespace wattline::cli {

// True once SIGINT, SIGTERM or SIGHUP came (after installInterruptHandlers()) or standard output
// can no longer be written (a closed pipe, a full disk): long commands then end cleanly, with
// the load off and no temporary file left.
bool interrupted();
// Also ignores SIGPIPE, so that a closed pipe is a write error rather than the end of the
// process.
void installInterruptHandlers();
// Flushes standard output: a command whose output could not be written fully fails (status 1,
// with the reason) whatever it returned; so does one that left the load possibly on.
int finishOutput(int status);

// Keeps what the loop would show in the window, for the commands to print.
class ConsoleView final : public MonitorView {
public:
    void setText(Field field, const std::string& text) override;
    std::string text(Field field) const;
    std::vector<std::string> voltageList() const;
    void clearVoltageList() override;
    void appendVoltageListItem(const std::string& text) override;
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

// Event-log lines, kept and (when asked) echoed as "# line" to standard output, or to standard
// error where standard output carries JSON.
class ConsoleLog final : public EventLog {
public:
    enum class Echo { None, StandardOutput, StandardError };
    explicit ConsoleLog(Echo echo) : echo_(echo) {}
    void add(const std::string& text, LogType type) override;
    std::vector<std::string> lines() const;

private:
    const Echo echo_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A tester with the monitoring loop running on it, as in the window.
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

    explicit Session(ConsoleLog::Echo echoLog = ConsoleLog::Echo::None) : log(echoLog) {}
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Connects (printing the error on failure) and starts the loop.
    bool open(const Options& options);
    TesterConnection& connection() { return *tester->connection; }

    // The tester's link ended by itself (unplugged, its simulator gone).
    bool lost() const { return tester && tester->connection->linkLost(); }
    // The tester is connected but leaves the loop's polls unanswered.
    bool answering() const { return !loop || loop->testerAnswering(); }

    // Set by commands that put a load on the source: however the command ends, the load is set
    // to 0 before the tester is let go, waiting for a tester that does not answer to come back
    // (stderr says so when it never confirms).
    bool loadOffAtEnd = false;

    // Polls condition until it holds; false on time-out, interrupt or a lost tester.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
    // Waits until the source's profiles are read.
    bool waitReady();
    // Lets the loop publish a fresh reading.
    void waitReading();
    // 0 when a source is attached, else the error (exit status 1).
    int needsAttachedSource();
    // The error for a tester that went away while a command ran.
    int lostError() const;
    // The error for a tester that stopped answering (now or at any time since the session
    // began: what it measured meanwhile is missing) or went away; 0 when neither.
    int testerError() const;
    // Whether that happened (nothing printed).
    bool testerFailed() const;

private:
    void confirmLoadOff();
};

// The source's profiles as `profiles --json` lists them, one JSON object each.
std::vector<std::string> profileEntriesJson(Session& s);

// Whether a test's results are whole: it ran to its end on a tester that answered throughout.
// Only such a run is saved (without --partial) and stored as complete.
bool ranToItsEnd(const Session& s, const TestOutcome& outcome);

// Switches tracing off however a command ends; this also removes the trace sink, so nothing
// calls into the command's locals afterwards.
class TraceModeGuard {
public:
    explicit TraceModeGuard(TesterConnection& tester) : tester_(tester) {}
    ~TraceModeGuard() {
        if (!switchedOff_) {
            tester_.setTraceMode(false);
        }
    }
    TraceModeGuard(const TraceModeGuard&) = delete;
    TraceModeGuard& operator=(const TraceModeGuard&) = delete;

    // Switches tracing off now; whether the tester confirmed it.
    bool switchOff() {
        switchedOff_ = true;
        return tester_.setTraceMode(false);
    }

private:
    TesterConnection& tester_;
    bool switchedOff_ = false;
};

}  // namespace wattline::cli
