// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/device_list.h"
#include "app/tester_claims.h"
#include "common/event_log.h"
#include "common/message_sink.h"
#include "config/test_settings.h"
#include "monitor/port_status.h"
#include "tester/tester_connection.h"

namespace wattline {

namespace selection_text {
inline constexpr const char* kErrorTitle = "Wattline: Error";
inline constexpr const char* kNoDevice =
    "No Brindell Wattline device detected.\nYou may need to plug in (or install) USB devices.\n";
inline constexpr const char* kInUse =
    "Another copy of Joulix is already using that tester.\nPlease select another.";
inline constexpr const char* kInUseTitle = "tester already in use";
inline constexpr const char* kConnectFailed = "Unable to connect to selected Joulix device";
inline constexpr const char* kUnsupportedModel = "Please update the test application";
inline constexpr const char* kNoSerial = "No Serial";
}  // namespace selection_text

inline constexpr std::size_t kMaxListedSerialLength = 32;
inline constexpr std::size_t kMaxEntryTextLength = 63;
// Longest serial number a selection sends to the opener and stores in the registry.
inline constexpr std::size_t kMaxSelectedSerialLength = TesterClaims::kMaxSerialLength;
// The first model code that this program does not support.
inline constexpr std::uint8_t kFirstUnsupportedModel = 21;

// The serial number an entry of the Device list names: its text, at most 63 characters, up to
// the first blank.
std::string serialOfEntry(std::string_view text);

// What the selection needs from the rest of the program. Everything named here outlives the
// TesterSelection.
struct SelectionContext {
    TesterConnection& tester;
    DeviceList& devices;
    MessageSink& messages;
    EventLog& log;
    TestSettings& settings;
    PortEvents& events;                  //!< signalled by the status callback on the link worker
    std::atomic<bool>& testerConnected;  //!< shared with the monitoring loop
    TesterClaims* claims = nullptr;      //!< null: no registry, selections are never refused
    std::uint32_t processId = 1;         //!< this copy's id in the registry (at least 1)
};

// Finding attached testers and connecting the one the user picks.
//
// Threads: the window calls everything from its own thread. The selection lock is held from the
// disconnect of the previous tester until the new one is set up, so selections never overlap
// even when one runs elsewhere; the selected serial has its own lock.
class TesterSelection {
public:
    // Serial numbers of every attached USB-serial device (and announced tester), in order,
    // whether or not they are testers.
    using Enumerate = std::function<std::vector<std::string>()>;

    enum class Outcome {
        NothingSelected,  //!< no entry selected, or its text is empty
        InUseElsewhere,   //!< another copy holds the tester; the previous entry is shown again
        ConnectFailed,
        Unsupported,  //!< model code 21 or above; disconnected again
        Connected,
    };

    static constexpr std::chrono::milliseconds kReconnectWait{1000};

    TesterSelection(SelectionContext context, Enumerate enumerate,
                    std::chrono::milliseconds reconnectWait = kReconnectWait);
    TesterSelection(const TesterSelection&) = delete;
    TesterSelection& operator=(const TesterSelection&) = delete;

    // Fills the empty Device list and selects its first entry; tells the user when no device
    // at all is attached.
    Outcome initialScan();
    // Appends the testers that are not listed yet.
    void listTesters();
    // Lists the new testers. While no tester is connected, a tester that was lost and is back
    // is connected again (and the log says so), otherwise the first new one, as at start-up;
    // NothingSelected when none was tried.
    Outcome bridgeArrived(const std::string& serial);
    // The selected tester leaving counts as its connection lost, even before its link notices.
    void bridgeRemoved(const std::string& serial);
    // Claims, connects and sets up the tester of the Device list's selected entry.
    Outcome selectTester();

    // "No Serial" until a selection has connected a supported tester.
    std::string selectedSerial() const;

private:
    void addTesters(const std::vector<std::string>& serials);
    void showAgain(const std::string& serial);
    int findEntry(const std::string& serial) const;
    void setSelectedSerial(const std::string& serial);
    void logIdentity(const std::string& serial);
    // The system's reason behind the fixed connect-failure message, as a diagnostic line.
    void logConnectFailure(const std::string& serial, const std::string& reason);

    SelectionContext c_;
    Enumerate enumerate_;
    const std::chrono::milliseconds reconnectWait_;

    std::mutex selectionMutex_;       //!< The selection lock: held across disconnect and connect.
    mutable std::mutex serialMutex_;  //!< Guards selectedSerial_.
    std::string selectedSerial_{selection_text::kNoSerial};
    // The connected tester that went away, until it is connected again (window thread only).
    std::string lostSerial_;
};

}  // namespace wattline
