// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/monitoring_loop.h"

#include <cmath>

#include "monitor/profiles.h"
#include "monitor/voltage_window.h"

#include "common/text_format.h"
#include "common/thread_timing.h"
#include "config/settings_mirror.h"

namespace wattline {

namespace {

using namespace std::chrono_literals;
using Field = MonitorView::Field;
using Trackbar = MonitorView::Trackbar;

constexpr auto kIdleSleep = 100ms;
constexpr auto kLoadRequestPoll = 2ms;
constexpr auto kAfterRequestSleep = 500ms;
constexpr auto kAttachSettle = 1000ms;
constexpr auto kAfterAttachSleep = 100ms;
// Status polls in a row without an answer before the tester counts as not answering.
constexpr int kUnansweredPolls = 2;
// On an AVS source, a request below this many millivolts uses the profile's own maximum current; a
// request at or above it uses the profile's high-voltage current.
constexpr std::uint16_t kAvsHighVoltageMv = 15100;

// The cast to int matches the %d format.
std::string milliamps(unsigned ma) {
    return formatText("%dmA", static_cast<int>(ma));
}

}  // namespace

MonitoringLoop::MonitoringLoop(MonitorContext context) : c_(context) {}

MonitoringLoop::~MonitoringLoop() {
    stop();
}

// A second start while the thread runs does nothing. stopping_ is cleared before the new thread
// begins, so a loop that was stopped can run again.
void MonitoringLoop::start() {
    if (thread_.joinable()) {
        return;
    }
    stopping_ = false;
    // Cycles repeat until stop sets stopping_, which is checked between cycles and inside the
    // sleeps.
    thread_ = std::thread([this] {
        prepareTimeCriticalThread();
        while (!stopping_.load()) {
            runCycle();
        }
    });
}

void MonitoringLoop::stop() {
    {
        // Setting the flag under the sleep mutex means a sleeper cannot check the flag, miss the
        // notify, and then wait out its whole duration.
        std::lock_guard lock(sleepMutex_);
        stopping_ = true;
    }
    sleepWake_.notify_all();
    // The destructor also calls stop, so destroying a running loop waits for its thread.
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Returns true when the full time has passed and false as soon as stop is requested. With
// skipSleeps_ set, it returns at once and reports only whether stop was requested.
bool MonitoringLoop::sleepFor(std::chrono::milliseconds duration) {
    if (skipSleeps_.load()) {
        return !stopping_.load();
    }
    std::unique_lock lock(sleepMutex_);
    return !sleepWake_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

// Keeps the same contract as sleepFor, but against an absolute deadline.
bool MonitoringLoop::sleepUntil(std::chrono::steady_clock::time_point end) {
    if (skipSleeps_.load()) {
        return !stopping_.load();
    }
    std::unique_lock lock(sleepMutex_);
    return !sleepWake_.wait_until(lock, end, [this] { return stopping_.load(); });
}

void MonitoringLoop::pauseAfterRequest() {
    // The deadline is fixed before measuring starts, so readings taken during the pause do not
    // lengthen it.
    const auto end = std::chrono::steady_clock::now() + kAfterRequestSleep;
    // While the real-time graph runs the pause keeps measuring, so that the graph shows VBUS
    // move with the messages that moved it instead of the last reading held for half a second.
    // Nothing else is sent before the pause is over.
    while (!skipSleeps_.load() && !stopping_.load() && !c_.requests.testIdle.load() &&
           static_cast<GraphType>(c_.requests.graphType.load()) == GraphType::RealTimeVoltage &&
           c_.port.attachedAndReady.load() != 0 && std::chrono::steady_clock::now() < end) {
        readMeasurements();
    }
    // Waits out whatever is left of the half second. If the measuring loop already reached the
    // deadline, this returns at once.
    sleepUntil(end);
}

bool MonitoringLoop::sleepUntilLoadRequest(std::chrono::milliseconds duration) {
    // Each step of a voltage versus current sweep starts with a load request. Sending it at
    // once, rather than after this sleep, makes the reading taken one step time later show the
    // step's own load instead of the previous one.
    if (skipSleeps_.load()) {
        return !stopping_.load();
    }
    // For example, with 5 ms to go it sleeps 2, 2 and 1 ms. After each sleep it checks for a
    // pending load request and returns true early when one appears; it returns false only when
    // stop is requested.
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (!c_.requests.loadChangePending.load(std::memory_order_acquire)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            return true;
        }
        if (!sleepFor(std::min(left, kLoadRequestPoll))) {
            return false;
        }
    }
    return true;
}

void MonitoringLoop::runCycle() {
    PortStatus& port = c_.port;
    MonitorRequests& requests = c_.requests;
    if (!c_.testerConnected.load()) {
        // A tester that left the system is no longer connected, but its readings must not stay
        // on screen as if live.
        if (c_.tester.linkLost() && !linkLostHandled_) {
            onLinkLost();
        }
        // While no tester is connected, the port state is reset on every cycle, so the next tester
        // starts unattached, unlogged and answering.
        port.capabilitiesLogged = 0;
        port.attachedAndReady = 0;
        unansweredPolls_ = 0;
        notAnswering_ = false;
        sleepFor(kIdleSleep);
        return;
    }
    if (c_.tester.linkLost()) {
        // The tester went away under us (unplugged, its simulator ended): nothing to poll until
        // a tester is selected again.
        if (!linkLostHandled_) {
            onLinkLost();
        }
        sleepFor(kIdleSleep);
        return;
    }
    // Once the link works again, a later loss is blanked and logged once more.
    linkLostHandled_ = false;
    if (port.attachedAndReady.load() != 0) {
        readMeasurements();
        // exchange clears the flag as it reads it, so a load request arriving during
        // sendLoadChange sets the flag again and is kept for the next cycle.
        if (requests.loadChangePending.exchange(false, std::memory_order_acquire)) {
            sendLoadChange();
        }
        if (requests.profileSelectionPending.load(std::memory_order_acquire)) {
            selectPickedProfile();
            // The flag is cleared only after the selection has been sent.
            requests.profileSelectionPending = false;
            pauseAfterRequest();
        }
        if (requests.voltageSetPending.load(std::memory_order_acquire)) {
            changeVoltage();
            requests.voltageSetPending = false;
            pauseAfterRequest();
        }
    } else {
        sleepFor(kIdleSleep);
    }

    // The event is taken before the status poll, so a poll that shows an attached source can
    // replace it with kAttached.
    std::optional<int> event = takePortEvent();
    PortStatusReply status;
    if (c_.tester.getPortStatus(status)) {
        noteAnswer();
        storePortStatus(status);
        // An attachment whose notification was missed (or came before we connected).
        if (port.attachedAndReady.load() == 0 && status.attached) {
            event = PortEvents::kAttached;
        }
    } else {
        noteSilence();
    }
    if (event) {
        handlePortEvent(*event);
    }
    // Settings are written after port handling; exchange clears the change flag as it is read.
    if (requests.settingsChanged.exchange(false, std::memory_order_acquire)) {
        writeSettings();
    }
}

void MonitoringLoop::noteAnswer() {
    unansweredPolls_ = 0;
    if (notAnswering_) {
        notAnswering_ = false;
        // The next status poll's attachment check reads the port afresh.
        c_.log.add("The tester answers again", LogType::Diagnostics);
    }
}

// With kUnansweredPolls at 2, the first missed poll is only counted and the second marks the
// tester silent. Further misses do nothing until an answer clears the state.
void MonitoringLoop::noteSilence() {
    if (notAnswering_ || ++unansweredPolls_ < kUnansweredPolls) {
        return;
    }
    // Readings that no longer change must not pass for live ones, and a running test must end.
    notAnswering_ = true;
    // This counts silent spells, not individual missed polls.
    ++silentSpells_;
    blankPort();
    c_.log.add("The tester does not answer", LogType::Error);
    c_.view.stopMeasurementTimer();
}

void MonitoringLoop::storePortStatus(const PortStatusReply& status) {
    c_.port.activeIndex = status.profileIndex;
    c_.port.activeFamily = status.family;
    c_.port.activeSubtype = status.subtype;
    c_.port.requestedMv = status.requestedMv;
    c_.port.ratedMa = status.ratedMa;
}

// ---- Requests ----

void MonitoringLoop::sendLoadChange() {
    // Fast and Instant differ only in the ramp argument. Any other speed value falls back to a
    // plain setLoad.
    const std::uint16_t load = c_.requests.pendingLoadMa.load();
    switch (static_cast<LoadChangeSpeed>(c_.requests.loadChangeSpeed.load())) {
        case LoadChangeSpeed::Fast:
            c_.tester.setLoadRamped(load, 12);
            break;
        case LoadChangeSpeed::Instant:
            c_.tester.setLoadRamped(load, 6000);
            break;
        default:
            c_.tester.setLoad(load);
            break;
    }
}

void MonitoringLoop::selectPickedProfile() {
    PortStatus& port = c_.port;
    const SourceProfiles profiles = port.profiles();
    const std::uint8_t picked = c_.requests.pickedProfile.load();
    // An out-of-range pick sends nothing; the caller still clears the request flag.
    if (picked >= SourceProfiles::kSlots) {
        return;
    }
    const ProfileEntry& entry = profiles.entries[picked];
    const std::uint16_t mv = selectionVoltageMv(
        entry, c_.tester.modelCode(), port.activeFamily.load(), port.activeSubtype.load());
    // The profile is selected first, and only then do the current limit and trackbars change to
    // match what was sent.
    c_.tester.selectProfile(entry.index(), mv);
    port.ratedMa = entry.maxMa;
    const std::uint16_t limit = applyCurrentLimit(entry.maxMa);
    c_.view.setTrackbarRange(Trackbar::Load, 0, limit);
    applyLoadTrackbarRule(limit);
    c_.view.setText(Field::LoadLimitLabel, milliamps(limit));
    setUpVoltageGroup(entry);
}

void MonitoringLoop::changeVoltage() {
    PortStatus& port = c_.port;
    const SourceProfiles profiles = port.profiles();
    const std::uint8_t active = port.activeIndex.load();
    if (active >= SourceProfiles::kSlots) {
        return;
    }
    const ProfileEntry& entry = profiles.entries[active];
    const std::uint16_t requested = c_.requests.pendingVoltageMv.load();
    // Only AVS sources change their rated current with the requested voltage. For example, 15000
    // mV takes entry.maxMa and 15100 mV takes avsHighMa for the active slot.
    if (isAvs(port.activeFamily.load(), port.activeSubtype.load())) {
        const std::uint16_t rated =
            requested < kAvsHighVoltageMv ? entry.maxMa : profiles.avsHighMa[active];
        port.ratedMa = rated;
        const std::uint16_t limit = applyCurrentLimit(rated);
        c_.view.setText(Field::RatedCurrent, milliamps(rated));
        c_.view.setText(Field::LoadLimitLabel, milliamps(limit));
        c_.view.setTrackbarRange(Trackbar::Load, 0, limit);
    }
    c_.tester.selectProfile(entry.index(), requested);
}

void MonitoringLoop::writeSettings() {
    TesterSettings mirror = c_.tester.settings();
    copySettingsToMirror(c_.settings, mirror);
    c_.tester.setSettings(mirror);
    // The confirmation is stored before the counter is bumped with release order. A thread that
    // sees the new count with acquire also sees this write's result.
    c_.requests.settingsWriteConfirmed = c_.tester.writeAllSettings();
    c_.requests.settingsWrites.fetch_add(1, std::memory_order_release);
}

// ---- Port events ----

std::optional<int> MonitoringLoop::takePortEvent() {
    // Returns the lowest-numbered set notification without resetting it. Each handler resets its
    // own notification.
    for (int i = 0; i < 4; ++i) {
        if (c_.events.notification[i].isSet()) {
            return i;
        }
    }
    return std::nullopt;
}

void MonitoringLoop::handlePortEvent(int event) {
    switch (event) {
        case PortEvents::kAttached:
            onAttached();
            break;
        case PortEvents::kDetached:
            onDetached();
            break;
        case PortEvents::kNewProfile:
            onNewProfile();
            break;
        case PortEvents::kCapabilityChanged:
            onCapabilityChanged();
            break;
        default:
            break;
    }
}

// The previous limit is an input to currentLimitRule and the result replaces it, so each call
// builds on the last one.
std::uint16_t MonitoringLoop::applyCurrentLimit(std::uint16_t ratedMa) {
    const std::uint16_t limit =
        currentLimitRule(ratedMa, c_.settings.currentLimitMode.load(),
                         c_.settings.forceLimitIndex.load(), c_.port.currentLimitMa.load());
    c_.port.currentLimitMa = limit;
    return limit;
}

void MonitoringLoop::applyLoadTrackbarRule(std::uint16_t limitMa) {
    const bool holdLoad = c_.tester.settings().holdLoad != 0;
    // The load trackbar keeps its position only when hold-load is on and the setpoint still fits.
    // For example, a 3000 mA setpoint under a new 2000 mA limit goes back to 0 even with hold-load
    // on.
    if (!holdLoad || c_.port.loadSetpointMa.load() > limitMa) {
        c_.view.setTrackbarPosition(Trackbar::Load, 0);
    }
}

void MonitoringLoop::setUpVoltageGroup(const ProfileEntry& entry) {
    if (isAdjustable(entry.family(), entry.subtype())) {
        c_.view.setText(Field::VoltageMinLabel, formatText("%dmV", int{entry.minMv}));
        c_.view.setText(Field::VoltageMaxLabel, formatText("%dmV", int{entry.maxMv}));
        c_.view.setVoltageControlsEnabled(true);
        c_.view.setTrackbarRange(Trackbar::Voltage, entry.minMv, entry.maxMv);
        // The line size is a 200th of the range, by integer division: 3300 to 21000 mV gives 88
        // mV.
        c_.view.setTrackbarLineSize(Trackbar::Voltage, (entry.maxMv - entry.minMv) / 200);
        c_.view.setTrackbarPosition(Trackbar::Voltage, c_.port.requestedMv.load());
    } else {
        c_.view.setText(Field::VoltageMinLabel, "");
        c_.view.setText(Field::VoltageMaxLabel, "");
        c_.view.setVoltageControlsEnabled(false);
    }
}

void MonitoringLoop::showActiveProfileName() {
    c_.view.setText(Field::ProfileType,
                    profileName(c_.port.activeFamily.load(), c_.port.activeSubtype.load()));
}

void MonitoringLoop::rebuildVoltageList(const SourceProfiles& profiles, int form) {
    // The count is clamped to kSlots, so a count the tester reports above the array size cannot
    // read past the array.
    const std::size_t count = std::min<std::size_t>(profiles.count, SourceProfiles::kSlots);
    for (std::size_t i = 0; i < count; ++i) {
        c_.view.appendVoltageListItem(voltageListText(profiles.entries[i], profiles.avsHighMa[i],
                                                      c_.tester.modelCode(),
                                                      static_cast<ListForm>(form)));
    }
}

void MonitoringLoop::onAttached() {
    PortStatus& port = c_.port;
    PortStatusReply status;
    // If the poll fails or shows no source, nothing is set up, but the notification is still reset
    // and the timer may still start below.
    if (c_.tester.getPortStatus(status) && status.attached) {
        storePortStatus(status);
        c_.view.clearVoltageList();
        const std::uint16_t limit = applyCurrentLimit(status.ratedMa);
        showActiveProfileName();
        // A stop during the settling second returns at once and leaves the notification set.
        if (!sleepFor(kAttachSettle)) {
            return;
        }
        SourceProfiles profiles;
        const bool profilesRead = c_.tester.getSourceProfiles(profiles) && profiles.count != 0;
        if (profilesRead) {
            port.setProfiles(profiles);
            rebuildVoltageList(profiles, static_cast<int>(ListForm::Attach));
            // capabilitiesLogged limits the capability lines to one logging per attachment;
            // blankPort clears it.
            if (port.capabilitiesLogged.load() == 0) {
                for (const std::string& line :
                     capabilityLogLines(profiles, c_.tester.modelCode())) {
                    c_.log.add(line, LogType::Diagnostics);
                }
            }
        }
        port.capabilitiesLogged = 1;
        c_.view.setText(Field::RatedCurrent, milliamps(status.ratedMa));
        c_.view.setText(Field::LoadLimitLabel, milliamps(limit));
        c_.view.setTrackbarRange(Trackbar::Load, 0, limit);
        c_.view.setTrackbarPosition(Trackbar::Load, 0);
        c_.view.selectVoltageListItem(port.activeIndex.load());
        const SourceProfiles current = port.profiles();
        // The active index is clamped to the last slot before it indexes the profile array.
        setUpVoltageGroup(current.entries[std::min<std::size_t>(port.activeIndex.load(),
                                                                SourceProfiles::kSlots - 1)]);
        // Ready only once the window has been told everything above, so that whoever waits for
        // it sees the attached source's limits rather than the ones from before.
        if (profilesRead) {
            port.attachedAndReady = 1;
        }
    }
    // This is reached whether or not the port became ready. A port left unready with a source
    // still attached is attached again by the next cycle's status poll.
    sleepFor(kAfterAttachSleep);
    c_.events.notification[PortEvents::kAttached].reset();
    const unsigned interval = c_.requests.logIntervalS.load();
    // The periodic log timer starts only when no test runs and an interval is set; an interval of
    // 2 s gives a 2000 ms period.
    if (c_.requests.testIdle.load() && interval != 0) {
        c_.view.startMeasurementTimer(std::chrono::milliseconds(interval * 1000U));
    }
}

// Detach, link loss and silence all use this. It clears the list and ready state, sets
// detachSignal, and blanks every reading.
void MonitoringLoop::blankPort() {
    PortStatus& port = c_.port;
    c_.view.clearVoltageList();
    port.capabilitiesLogged = 0;
    port.attachedAndReady = 0;
    c_.events.detachSignal.set();
    c_.view.setText(Field::ProfileType, "");
    c_.view.setText(Field::RatedCurrent, "");
    for (Field field : {Field::Vbus, Field::InternalLoad, Field::LoopbackCurrent,
                        Field::TotalCurrent, Field::Power, Field::Temperature}) {
        c_.view.setText(field, " ");
    }
    c_.view.setText(Field::LoadEdit, "0");
}

void MonitoringLoop::onDetached() {
    // The notification is reset before blanking, so a new detach reported meanwhile is handled on
    // a later cycle.
    c_.events.notification[PortEvents::kDetached].reset();
    blankPort();
    c_.log.add("Port detached", LogType::Diagnostics);
    c_.view.stopMeasurementTimer();
}

void MonitoringLoop::onLinkLost() {
    // The flag is set before blanking, so runCycle calls this only once per lost link.
    linkLostHandled_ = true;
    blankPort();
    c_.log.add("Connection to the tester lost", LogType::Error);
    c_.view.stopMeasurementTimer();
}

void MonitoringLoop::onNewProfile() {
    PortStatus& port = c_.port;
    c_.events.notification[PortEvents::kNewProfile].reset();
    PortStatusReply status;
    const bool statusOk = c_.tester.getPortStatus(status);
    // profileChanged is set even when the status poll fails.
    port.profileChanged = 1;
    if (!statusOk) {
        return;
    }
    storePortStatus(status);
    showActiveProfileName();
    SourceProfiles profiles;
    // If the profiles cannot be read, the stored status and the shown name stay updated, but the
    // list and the limits keep their old values.
    if (!c_.tester.getSourceProfiles(profiles)) {
        return;
    }
    port.setProfiles(profiles);
    const std::uint16_t limit = applyCurrentLimit(status.ratedMa);
    c_.view.clearVoltageList();
    if (profiles.count != 0) {
        c_.log.add("New profile selected", LogType::Diagnostics);
        rebuildVoltageList(profiles, static_cast<int>(ListForm::NewProfile));
        const std::size_t active =
            std::min<std::size_t>(status.profileIndex, SourceProfiles::kSlots - 1);
        c_.view.selectVoltageListItem(status.profileIndex);
        setUpVoltageGroup(profiles.entries[active]);
        c_.log.add(activeProfileLine(profiles.entries[active], status.family, status.subtype),
                   LogType::Diagnostics);
    }
    c_.view.setText(Field::RatedCurrent, milliamps(status.ratedMa));
    c_.view.setText(Field::LoadLimitLabel, milliamps(limit));
    c_.view.setTrackbarRange(Trackbar::Load, 0, limit);
    applyLoadTrackbarRule(limit);
}

void MonitoringLoop::onCapabilityChanged() {
    PortStatus& port = c_.port;
    c_.events.notification[PortEvents::kCapabilityChanged].reset();
    PortStatusReply status;
    if (c_.tester.getPortStatus(status)) {
        port.requestedMv = status.requestedMv;
        port.ratedMa = status.ratedMa;
    }
    const std::uint16_t rated = port.ratedMa.load();
    c_.view.setText(Field::RatedCurrent, milliamps(rated));
    c_.view.setText(Field::LoadLimitLabel, milliamps(rated));
    c_.view.setTrackbarRange(Trackbar::Load, 0, rated);
    // The load setpoint becomes the rated current. The label and trackbar take the rated value
    // directly, without going through the limit rule.
    port.loadSetpointMa = rated;
    c_.log.add("Port capability changed", LogType::Diagnostics);
    c_.log.add(
        formatText("Voltage:%.2fV Max Current:%dmA", port.requestedMv.load() / 1000.0, int{rated}),
        LogType::Diagnostics);
    // Clearing ready stops measurements and request handling. The next status poll that still
    // reports a source attached raises kAttached, so the attach set-up runs again.
    port.attachedAndReady = 0;
}

// ---- Timer work ----

void MonitoringLoop::integrateCapacity(std::chrono::duration<double> elapsed) {
    // Adds mA×hours to capacity and mA×V×hours to energy. For example, 1000 mA for one second at 5
    // V adds about 0.278 mAh and 1.389 mWh.
    const double total = c_.port.totalMa.load();
    const double voltage = c_.port.voltage.load();
    const double hours = elapsed.count() / 3600.0;
    c_.port.capacityMah.store(c_.port.capacityMah.load() + total * hours);
    c_.port.energyMwh.store(c_.port.energyMwh.load() + total * voltage * hours);
}

void MonitoringLoop::resetCapacity() {
    c_.port.capacityMah = 0.0;
    c_.port.energyMwh = 0.0;
}

void MonitoringLoop::logPeriodicMeasurement() {
    c_.log.add(formatText("V=%.2fV, I Tester=%dmA, I Loopback=%dmA, I Total~=%dmA",
                          double{c_.port.voltage.load()}, int{c_.port.internalLoadMa.load()},
                          int{c_.port.loopbackMa.load()}, int{c_.port.totalMa.load()}),
               LogType::Diagnostics);
}

}  // namespace wattline
