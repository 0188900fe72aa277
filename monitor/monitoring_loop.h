// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "common/event_log.h"
#include "config/test_settings.h"
#include "monitor/monitor_view.h"
#include "monitor/port_status.h"
#include "tester/tester_connection.h"

namespace wattline {

// Everything the monitoring loop shares with the rest of the program.
struct MonitorContext {
    TesterConnection& tester;
    PortStatus& port;
    MonitorRequests& requests;
    PortEvents& events;
    TestSettings& settings;
    std::atomic<bool>& testerConnected;  //!< set by tester selection once a tester is in use
    MonitorView& view;
    EventLog& log;
};

// The background thread that polls the connected tester: publishes readings, follows port
// notifications, watches the voltage window and carries out the user interface's requests.
// The user interface never sends power commands itself.
class MonitoringLoop {
public:
    explicit MonitoringLoop(MonitorContext context);
    MonitoringLoop(const MonitoringLoop&) = delete;
    MonitoringLoop& operator=(const MonitoringLoop&) = delete;
    ~MonitoringLoop();

    void start();
    // Ends the thread at its next sleep or command (the program's exit; tests).
    void stop();

    // One cycle, on the calling thread (the thread runs these back to back).
    void runCycle();
    // For a caller that runs the cycles itself and wants them back to back (fuzzers): every
    // sleep then ends at once, as if its time had passed.
    void skipSleeps() { skipSleeps_ = true; }

    // False while the connected tester leaves its status polls unanswered (from the moment the
    // loop blanks the readings and logs it until it answers again). Any thread.
    bool testerAnswering() const { return !notAnswering_.load(); }
    // How often the tester stopped answering since the loop began.
    int silentSpells() const { return silentSpells_.load(); }

    // Timer work done on the user interface thread.
    void integrateCapacity(std::chrono::duration<double> elapsed = std::chrono::seconds(1));
    void resetCapacity();
    void logPeriodicMeasurement();

private:
    // Sleeps unless stop() is called; false when stopping.
    bool sleepFor(std::chrono::milliseconds duration);
    bool sleepUntil(std::chrono::steady_clock::time_point end);
    // The same, ended early by a pending load change; false when stopping.
    // The pause after a profile or voltage request.
    void pauseAfterRequest();
    bool sleepUntilLoadRequest(std::chrono::milliseconds duration);

    // The profile fields of a status reply, into PortStatus.
    void storePortStatus(const PortStatusReply& status);
    void readMeasurements();
    void publishReadings(const Measurements& m, float voltage);
    void checkVoltage();
    void sendLoadChange();
    void selectPickedProfile();
    void changeVoltage();
    std::optional<int> takePortEvent();
    void handlePortEvent(int event);
    void onAttached();
    void onDetached();
    void onNewProfile();
    void onCapabilityChanged();
    void onLinkLost();
    // A status poll answered, or not: after a few unanswered in a row the port is blanked and the
    // silence logged once, until the tester answers again.
    void noteAnswer();
    void noteSilence();
    // The Port Statistics and the Voltage list blanked, the port not ready (detach, lost link).
    void blankPort();
    void writeSettings();

    std::uint16_t applyCurrentLimit(std::uint16_t ratedMa);
    void applyLoadTrackbarRule(std::uint16_t limitMa);
    void setUpVoltageGroup(const ProfileEntry& entry);
    void showActiveProfileName();
    void rebuildVoltageList(const SourceProfiles& profiles, int form);

    MonitorContext c_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> skipSleeps_{false};
    std::mutex sleepMutex_;
    std::condition_variable sleepWake_;

    // Loop-private state.
    std::uint16_t lastRequestedShown_ = 0;
    std::chrono::steady_clock::time_point lastStatisticsShown_{};  //!< Port Statistics texts
    std::uint16_t lastLoadShown_ = 0;
    bool underVoltage_ = false;
    bool previousUnderVoltage_ = false;
    bool overVoltage_ = false;
    bool previousOverVoltage_ = false;
    bool linkLostHandled_ = false;
    int unansweredPolls_ = 0;
    std::atomic<bool> notAnswering_{false};
    std::atomic<int> silentSpells_{0};
};

}  // namespace wattline
