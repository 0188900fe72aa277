// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/event.h"
#include "tester/tester_types.h"

namespace wattline {

// The live port record that the monitoring loop publishes. Scalars are individually atomic;
// the profile list, which is written whole, sits behind its own lock.
struct PortStatus {
    std::atomic<std::uint8_t> attachedAndReady{0};
    std::atomic<std::uint8_t> activeIndex{0};
    std::atomic<std::uint32_t> activeFamily{0};
    std::atomic<std::uint8_t> activeSubtype{0};
    std::atomic<std::uint16_t> requestedMv{0};
    std::atomic<std::uint16_t> ratedMa{0};
    std::atomic<std::uint16_t> currentLimitMa{0};
    std::atomic<std::uint16_t> loadSetpointMa{0};
    std::atomic<float> voltage{0.0F};
    std::atomic<std::uint16_t> internalLoadMa{0};
    std::atomic<std::uint16_t> loopbackMa{0};
    std::atomic<std::uint16_t> totalMa{0};
    std::atomic<std::uint8_t> temperatureC{0};
    std::atomic<double> capacityMah{0.0};
    std::atomic<double> energyMwh{0.0};
    std::atomic<std::uint32_t> capabilitiesLogged{0};
    std::atomic<std::uint8_t> profileChanged{0};
    // Bumped after each published reading (release), so that a reader can tell a new reading
    // from the same one read again.
    std::atomic<std::uint32_t> readings{0};

    SourceProfiles profiles() const {
        std::lock_guard lock(profilesMutex_);
        return profiles_;
    }
    void setProfiles(const SourceProfiles& profiles) {
        std::lock_guard lock(profilesMutex_);
        profiles_ = profiles;
    }

private:
    mutable std::mutex profilesMutex_;  //!< Guards profiles_.
    SourceProfiles profiles_;
};

enum class LoadChangeSpeed : std::uint8_t { Slow = 0, Fast = 1, Instant = 2 };
enum class GraphType : std::uint8_t { RealTimeVoltage = 0, VoltageVsCurrent = 1, StepResponse = 2 };

// Requests that the user interface leaves for the monitoring loop: the data is stored first,
// the flag raised last (release); the loop reads the flag (acquire) and then the data.
struct MonitorRequests {
    std::atomic<bool> loadChangePending{true};  //!< the first ready cycle sends the setpoint
    std::atomic<bool> profileSelectionPending{false};
    std::atomic<bool> voltageSetPending{false};
    std::atomic<bool> settingsChanged{false};
    // Counted up by the loop after each write of the settings (its result aside), so that a
    // caller can wait for the write that its settingsChanged started.
    std::atomic<std::uint32_t> settingsWrites{0};
    // Whether the tester confirmed every setting of the last of those writes (set before the
    // count goes up).
    std::atomic<bool> settingsWriteConfirmed{false};
    // The load to send with a pending load change. Kept apart from the setpoint in PortStatus,
    // which every measurement reply overwrites with the tester's own value.
    std::atomic<std::uint16_t> pendingLoadMa{0};
    // The voltage to send with a pending voltage change, for the same reason: every status reply
    // overwrites the requested voltage in PortStatus.
    std::atomic<std::uint16_t> pendingVoltageMv{0};
    std::atomic<std::uint8_t> pickedProfile{0};  //!< Voltage list position to select
    std::atomic<std::uint8_t> loadChangeSpeed{0};
    std::atomic<std::uint8_t> logIntervalS{0};
    std::atomic<bool> testIdle{true};
    std::atomic<std::uint8_t> graphType{0};
    std::atomic<std::uint16_t> timePerTestStepMs{500};

    void requestLoad(std::uint16_t loadMa, PortStatus& port) {
        pendingLoadMa.store(loadMa);
        port.loadSetpointMa.store(loadMa);
        loadChangePending.store(true, std::memory_order_release);
    }
    void requestProfile(std::uint8_t listPosition) {
        pickedProfile.store(listPosition);
        profileSelectionPending.store(true, std::memory_order_release);
    }
    void requestVoltage(std::uint16_t mv, PortStatus& port) {
        pendingVoltageMv.store(mv);
        port.requestedMv.store(mv);
        voltageSetPending.store(true, std::memory_order_release);
    }
};

// Port notifications from the tester (manual reset, in this order) and the detach signal that a
// running test waits on.
struct PortEvents {
    static constexpr int kAttached = 0;
    static constexpr int kDetached = 1;
    static constexpr int kNewProfile = 2;
    static constexpr int kCapabilityChanged = 3;

    Event notification[4]{Event{Event::Mode::ManualReset}, Event{Event::Mode::ManualReset},
                          Event{Event::Mode::ManualReset}, Event{Event::Mode::ManualReset}};
    Event detachSignal{Event::Mode::AutoReset};
    // Set by the monitoring loop after each reading it publishes, for a graph that follows
    // readings as they come.
    Event readingSignal{Event::Mode::AutoReset};

    // The tester connection's status callback: codes 1..4 signal events 0..3.
    void onStatus(int code) {
        if (code >= 1 && code <= 4) {
            notification[code - 1].set();
        }
    }
};

}  // namespace wattline
