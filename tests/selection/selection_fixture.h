// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "../tester/peer_fixture.h"
#include "app/device_list.h"
#include "app/tester_claims.h"
#include "app/tester_selection.h"
#include "common/message_sink.h"
#include "platform/posix_serial_port.h"

namespace wattline::testing {

// Provides recording doubles for the event log and the message sink, and a port opener that maps
// serials to pseudo-terminal paths or to fixed errors. SelectionFixture wires two ScriptedPeers (a
// and b) through that opener into a TesterConnection, and builds one TesterSelection lazily over
// the shared list, settings, events, connected flag and optional claims registry. The enumeration
// the selection sees is the attached vector, read on each call, so tests change it between steps.
// A script change takes effect only after useScript is called again.
struct LogLine {
    std::string text;
    LogType type;
    bool operator==(const LogLine&) const = default;
    // Lets gtest print a LogLine in failure messages, with the type shown as its integer value.
    friend std::ostream& operator<<(std::ostream& out, const LogLine& line) {
        return out << static_cast<int>(line.type) << " \"" << line.text << '"';
    }
};

class RecordingLog final : public EventLog {
public:
    void add(const std::string& text, LogType type) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({text, type});
    }
    // Returns a copy, so callers iterate without holding the lock while other threads keep adding
    // lines.
    std::vector<LogLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> result;
        for (const LogLine& line : lines()) {
            result.push_back(line.text);
        }
        return result;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

struct Message {
    std::string text;
    std::string title;
    bool operator==(const Message&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Message& message) {
        return out << '"' << message.text << "\" / \"" << message.title << '"';
    }
};

class RecordingMessages final : public MessageSink {
public:
    void showMessage(const std::string& text, const std::string& title) override {
        shown.push_back({text, title});
    }
    std::vector<Message> shown;
};

// Resolves serial numbers to pseudo-terminal paths; an unknown serial cannot be opened.
class MapPortOpener final : public PortOpener {
public:
    void add(const std::string& serial, const std::string& path) { paths_[serial] = path; }
    // The serial's device exists but this user may not open it.
    void deny(const std::string& serial) { denied_.push_back(serial); }
    // Every attempt is recorded before any check, so tests can assert that nothing was opened.
    // Denial is checked before the path map, and the unknown-serial error text is matched by the
    // tests.
    std::unique_ptr<SerialPort> open(const std::string& serialNumber, std::string& error) override {
        opened.push_back(serialNumber);
        if (std::find(denied_.begin(), denied_.end(), serialNumber) != denied_.end()) {
            error = "cannot open /dev/ttyUSB0: Permission denied";
            return nullptr;
        }
        const auto it = paths_.find(serialNumber);
        if (it == paths_.end()) {
            error = "no tester " + serialNumber;
            return nullptr;
        }
        return platform::PosixSerialPort::openTty(it->second, error);
    }
    std::vector<std::string> opened;

private:
    std::map<std::string, std::string> paths_;
    std::vector<std::string> denied_;
};

// Everything a selection works with, around two scripted testers on real pseudo-terminals:
// KTPD0001 (peer a) and KTPD0002 (peer b). Selections wait 0 ms between disconnect and connect.
class SelectionFixture : public ::testing::Test {
protected:
    static constexpr std::uint32_t kOwnProcess = 100;
    static constexpr std::uint32_t kOtherProcess = 200;

    // opener is declared before connection, so it is already constructed when connection is given
    // it.
    SelectionFixture() : connection(opener) {
        opener.add("KTPD0001", a.path());
        opener.add("KTPD0002", b.path());
        useScript(a, scriptA);
        useScript(b, scriptB);
    }

    // Runs before any member is destroyed, so the link closes while the peers and the selection
    // still exist.
    ~SelectionFixture() override { connection.disconnect(); }

    void useScript(ScriptedPeer& peer, const TesterScript& script) {
        // The script is copied into the handler, so later edits to scriptA or scriptB need another
        // useScript call.
        peer.setHandler([script](const Bytes& request) { return script.answer(request); });
    }

    // The registry takes effect only on the first call, which builds the selection. Later
    // arguments are ignored.
    TesterSelection& selection(TesterClaims* registry = nullptr) {
        if (!selection_) {
            selection_ = std::make_unique<TesterSelection>(
                SelectionContext{connection, devices, messages, log, settings, events,
                                 testerConnected, registry, kOwnProcess},
                [this] { return attached; }, std::chrono::milliseconds(0));
        }
        return *selection_;
    }

    static std::vector<std::uint8_t> codes(const std::vector<Bytes>& requests) {
        std::vector<std::uint8_t> result;
        for (const Bytes& request : requests) {
            // at() throws on an empty request instead of reading past its end.
            result.push_back(request.at(0));
        }
        return result;
    }

    ScriptedPeer a;
    ScriptedPeer b;
    TesterScript scriptA;
    TesterScript scriptB;
    MapPortOpener opener;
    TesterConnection connection;
    MemoryDeviceList devices;
    RecordingMessages messages;
    RecordingLog log;
    TestSettings settings;
    PortEvents events;
    std::atomic<bool> testerConnected{false};
    MemoryTesterClaims claims;
    std::vector<std::string> attached;  // what the enumeration reports

private:
    // Created on first use by selection(), so tests can set attached, scripts and settings
    // beforehand.
    std::unique_ptr<TesterSelection> selection_;
};

}  // namespace wattline::testing
