// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "sim/source_presets.h"
#include "tester/tester_types.h"

namespace wattline::sim {

using SimClock = std::chrono::steady_clock;

// Something that happened at the port, in order: notifications for the program and PD traffic
// for the trace.
struct PortEvent {
    enum class Kind {
        Attached,            //!< notification 0x20
        Detached,            //!< notification 0x21
        NewProfile,          //!< notification 0x22
        CapabilityChanged,   //!< notification 0x23
        SourceCapabilities,  //!< the source advertised its PD offers
        Contract,            //!< a PD request was accepted (objectPosition, mv, ma)
    };
    Kind kind = Kind::Attached;
    std::uint8_t objectPosition = 0;
    std::uint16_t mv = 0;
    std::uint16_t ma = 0;
};

// One profile of the tester's profile list, with where it came from.
struct ListedProfile {
    SourceOffer offer;
    std::uint8_t index = 0;        //!< profile word bits 0-3, what SelectProfile names
    std::uint8_t pdoPosition = 0;  //!< 1-based position in Source_Capabilities; 0 when not PD

    ProfileEntry entry() const;  //!< the 8-byte report form (AVS current in the minimum field)
};

// What the tester measures, before its calibration is applied.
struct RawReadings {
    double vbusMv = 0;
    double loadMa = 0;
    std::uint16_t setpointMa = 0;
    double loopbackMa = 0;
    double temperatureC = 0;
};

// State of the port for inspection (tests, the executable's status line).
struct PortSnapshot {
    bool sourcePresent = false;
    bool usbCConnected = true;
    bool attached = false;
    std::uint8_t activePosition = 0;
    std::uint8_t family = 0;
    std::uint8_t subtype = 0;
    std::uint16_t requestedMv = 0;
    std::uint16_t ratedMa = 0;
    std::uint16_t setpointMa = 0;
    double loadMa = 0;
    double temperatureC = 0;
};

// The electrical side of the simulated tester: the charger on its port, profile negotiation, the
// internal load with its ramp, VBUS under load, heating and the source's over-current response.
// Plain state machine without threads or clock of its own: time moves only through advanceTo().
// The settings are the tester's stored settings, read whenever they matter.
class PortModel {
public:
    static constexpr std::uint16_t kMaxLoadMa = 5100;
    static constexpr std::uint16_t kSlowRampMaPerMs = 2;
    static constexpr std::uint16_t kInstantRampStep = 5000;
    static constexpr std::uint16_t kLoopbackLoadMa = 300;
    static constexpr double kAmbientC = 25.0;

    PortModel(const SourcePreset& preset, const TesterSettings& settings, std::uint8_t modelCode,
              std::uint32_t seed, std::uint16_t noiseMv, SimClock::time_point now);

    // The charger and the cable.
    void plugSource();
    void unplugSource();
    void setPreset(const SourcePreset& preset);
    // Caps every offer of the charger (a multi-port charger sharing its power); 0 lifts the cap.
    void setSourceCurrentCap(std::uint16_t ma);

    // Tester commands.
    void setUsbCConnection(bool connect);
    bool selectProfile(std::uint8_t index, std::uint16_t mv);
    // rampStep: mA per millisecond; kInstantRampStep or more switches at once.
    void setLoad(std::uint16_t ma, std::uint16_t rampStep);
    // Starts the source over at its first profile (a hard or soft reset of the PD contract).
    void renegotiate();
    // A hard reset: the load lets go at once, and the source starts over at its first profile
    // once it has recovered (kHardResetRecovery later).
    void hardReset();
    static constexpr std::chrono::milliseconds kHardResetRecovery{700};
    // The source accepted a Request sent on the tester's behalf: the contract moves to the
    // offer at the object position (1-based) with the voltage the request data object asks
    // for. False when the tester does not list that offer.
    bool acceptRequest(std::uint8_t objectPosition, std::uint32_t requestObject);

    void advanceTo(SimClock::time_point now);
    std::vector<PortEvent> takeEvents();

    bool attached() const { return attached_; }
    const std::vector<ListedProfile>& profiles() const { return list_; }
    const ListedProfile* activeProfile() const;
    std::vector<SourceOffer> pdOffers() const;  //!< what Source_Capabilities carries
    const SourcePreset& preset() const { return *preset_; }
    std::uint16_t requestedMv() const { return attached_ ? requestedMv_ : 0; }
    std::uint16_t ratedMa() const { return attached_ ? ratedMa_ : 0; }
    std::uint16_t loadLimitMa() const;
    // Deterministic for a given seed: every call draws the next noise values.
    RawReadings sample();
    PortSnapshot snapshot() const;
    // VBUS at a given load, without noise (the step response's settled levels).
    double vbusAtMv(double loadMa) const;

private:
    void attach();
    void detach();
    void buildList();
    void activate(std::size_t position, std::uint16_t mv);
    std::uint16_t ratedFor(const SourceOffer& offer, std::uint16_t mv) const;
    std::uint16_t modeLimitFor(const SourceOffer& offer, std::uint16_t mv) const;
    std::size_t initialPosition(std::uint16_t& mv) const;
    std::uint16_t voltageFor(const SourceOffer& offer, std::uint16_t wantedMv) const;
    double sourceCurrentMa(double loadMa) const;
    void emit(PortEvent::Kind kind, std::uint8_t position = 0, std::uint16_t mv = 0,
              std::uint16_t ma = 0);

    const SourcePreset* preset_;
    const TesterSettings& settings_;
    std::uint8_t modelCode_;
    std::uint16_t noiseMv_;
    std::minstd_rand noise_;
    SimClock::time_point now_;

    bool sourcePresent_ = false;
    bool usbCConnected_ = true;
    bool attached_ = false;
    std::uint16_t sourceCapMa_ = 0;
    std::vector<ListedProfile> list_;
    std::size_t active_ = 0;
    std::uint16_t requestedMv_ = 0;
    std::uint16_t ratedMa_ = 0;

    std::uint16_t setpointMa_ = 0;
    double loadMa_ = 0;
    double rampMaPerMs_ = kSlowRampMaPerMs;
    double temperatureC_ = kAmbientC;
    SimClock::duration overloadFor_{};
    bool reattachPending_ = false;
    SimClock::time_point reattachAt_{};
    bool renegotiationPending_ = false;
    SimClock::time_point renegotiateAt_{};

    std::vector<PortEvent> events_;
};

}  // namespace wattline::sim
