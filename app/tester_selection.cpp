// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tester_selection.h"

#include <thread>
#include <utility>

#include "app/tester_identity.h"

namespace wattline {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// A serial number that a Device list entry can carry and give back unchanged: printable, no
// blank (an entry is cut at its first blank when selected).
bool isListable(std::string_view serial) {
    for (const char c : serial) {
        const auto code = static_cast<unsigned char>(c);
        if (code <= 0x20 || code == 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string serialOfEntry(std::string_view text) {
    text = text.substr(0, kMaxEntryTextLength);
    std::size_t end = 0;
    while (end < text.size() && !isBlank(text[end])) {
        ++end;
    }
    return std::string(text.substr(0, end));
}

TesterSelection::TesterSelection(SelectionContext context, Enumerate enumerate,
                                 std::chrono::milliseconds reconnectWait)
    : c_(context), enumerate_(std::move(enumerate)), reconnectWait_(reconnectWait) {}

TesterSelection::Outcome TesterSelection::initialScan() {
    c_.devices.clear();
    const std::vector<std::string> serials = enumerate_ ? enumerate_() : std::vector<std::string>{};
    if (serials.empty()) {
        c_.messages.showMessage(selection_text::kNoDevice, selection_text::kErrorTitle);
        return Outcome::NothingSelected;
    }
    addTesters(serials);
    c_.devices.setSelectedIndex(c_.devices.count() > 0 ? 0 : -1);
    return selectTester();
}

void TesterSelection::listTesters() {
    if (enumerate_) {
        addTesters(enumerate_());
    }
}

void TesterSelection::addTesters(const std::vector<std::string>& serials) {
    for (const std::string& found : serials) {
        const std::string serial = found.substr(0, kMaxListedSerialLength);
        // Arrivals list everything again; an entry that is already there is not repeated.
        if (!isTesterSerial(serial) || !isListable(serial) || findEntry(serial) >= 0) {
            continue;
        }
        c_.devices.append(serial);
        c_.log.add(serial + " added to list", LogType::Information);
    }
}

TesterSelection::Outcome TesterSelection::bridgeArrived(const std::string&) {
    const int listedBefore = c_.devices.count();
    listTesters();
    if (c_.testerConnected.load()) {
        return Outcome::NothingSelected;
    }
    const int returning = lostSerial_.empty() ? -1 : findEntry(lostSerial_);
    const int entry = returning >= 0 ? returning : listedBefore;
    if (entry >= c_.devices.count()) {
        return Outcome::NothingSelected;
    }
    c_.devices.setSelectedIndex(entry);
    const Outcome outcome = selectTester();
    if (outcome == Outcome::Connected && returning >= 0) {
        c_.log.add("Reconnected to " + selectedSerial(), LogType::Information);
    }
    return outcome;
}

void TesterSelection::bridgeRemoved(const std::string& serial) {
    if (const int entry = findEntry(serial.substr(0, kMaxListedSerialLength)); entry >= 0) {
        c_.devices.remove(entry);
    }
    // The link is left alone (its reads fail by themselves now that the device is gone), but the
    // connection counts as lost at once, so that the monitoring loop blanks the readings and
    // says so whichever of the two the system reports first.
    if (serial == selectedSerial() && c_.testerConnected.load()) {
        lostSerial_ = serial;
        c_.tester.markLinkLost();
        c_.testerConnected.store(false);
    }
}

TesterSelection::Outcome TesterSelection::selectTester() {
    const std::string chosen = serialOfEntry(c_.devices.text(c_.devices.selectedIndex()));
    if (chosen.empty()) {
        return Outcome::NothingSelected;
    }
    // A longer serial would reach the opener and the registry cut short, naming another device.
    if (chosen.size() > kMaxSelectedSerialLength) {
        c_.messages.showMessage(selection_text::kConnectFailed, selection_text::kErrorTitle);
        return Outcome::ConnectFailed;
    }
    if (c_.claims != nullptr &&
        c_.claims->claim(chosen, c_.processId) == ClaimOutcome::InUseElsewhere) {
        c_.messages.showMessage(selection_text::kInUse, selection_text::kInUseTitle);
        showAgain(selectedSerial());
        return Outcome::InUseElsewhere;
    }

    std::unique_lock lock(selectionMutex_);
    // From the disconnect on nothing is connected until this selection succeeds: the flag says
    // so at once, so that the monitoring loop stops polling and starts afresh with the new one.
    if (c_.testerConnected.exchange(false)) {
        c_.tester.disconnect();
        std::this_thread::sleep_for(reconnectWait_);
    }
    PortEvents& events = c_.events;
    if (!c_.tester.connect(chosen, [&events](int code) { events.onStatus(code); })) {
        lock.unlock();
        logConnectFailure(chosen, c_.tester.lastError());
        c_.messages.showMessage(selection_text::kConnectFailed, selection_text::kErrorTitle);
        return Outcome::ConnectFailed;
    }
    const TesterSettings mirror = c_.tester.settings();
    c_.settings.loopbackEnabled = mirror.loopbackEnabled;
    c_.settings.estimateUpstreamVbus = mirror.estimateUpstreamVbus;
    c_.settings.standardPortLimitMa = mirror.standardPortLimit;
    c_.settings.currentLimitMode = mirror.currentLimitMode;
    c_.settings.currentLimitMa = mirror.currentLimit;
    c_.settings.cableResistanceMohm = mirror.cableResistance;
    if (c_.tester.modelCode() >= kFirstUnsupportedModel) {
        c_.tester.disconnect();
        lock.unlock();
        c_.messages.showMessage(selection_text::kUnsupportedModel, selection_text::kErrorTitle);
        return Outcome::Unsupported;
    }
    c_.tester.setUsbCConnection(1);
    c_.tester.setTraceMode(false);
    lock.unlock();

    setSelectedSerial(chosen);
    lostSerial_.clear();
    logIdentity(chosen);
    c_.testerConnected.store(true);
    return Outcome::Connected;
}

std::string TesterSelection::selectedSerial() const {
    std::lock_guard lock(serialMutex_);
    return selectedSerial_;
}

void TesterSelection::setSelectedSerial(const std::string& serial) {
    std::lock_guard lock(serialMutex_);
    selectedSerial_ = serial;
}

void TesterSelection::showAgain(const std::string& serial) {
    c_.devices.setSelectedIndex(findEntry(serial));
}

// Entries are matched on the whole serial number: "KTPD01" must not find "KTPD012".
int TesterSelection::findEntry(const std::string& serial) const {
    for (int i = 0; i < c_.devices.count(); ++i) {
        if (serialOfEntry(c_.devices.text(i)) == serial) {
            return i;
        }
    }
    return -1;
}

void TesterSelection::logConnectFailure(const std::string& serial, const std::string& reason) {
    std::string line = "Cannot connect to " + serial;
    if (!reason.empty()) {
        line += ": " + reason;
    }
    // A tester the user may not open is the usual first stumble on Linux.
    if (reason.find("Permission denied") != std::string::npos) {
        line +=
            " (the udev rule 60-wattline.rules or membership of the dialout group gives "
            "access)";
    }
    c_.log.add(line, LogType::Diagnostics);
}

void TesterSelection::logIdentity(const std::string& serial) {
    c_.log.add("Device " + serial + " selected", LogType::Information);
    for (const std::string& line : testerIdentityLines(
             c_.tester.modelCode(), c_.tester.hardwareCode(), c_.tester.firmwareVersion())) {
        c_.log.add(line, LogType::Information);
    }
}

}  // namespace wattline
