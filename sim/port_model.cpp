// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/port_model.h"

#include <algorithm>
#include <cmath>

namespace wattline::sim {

namespace {

// 65535 in a mode-limit slot removes that family's offers from the list; legacy offers are kept
// regardless.
constexpr std::uint16_t kModeDisabled = 65535;
// 65535 in defaultLoad or defaultVoltage means no value is set.
constexpr std::uint16_t kNotSet = 65535;
// The voltage used on attach and renegotiation, and the fallback when a requested voltage fails.
constexpr std::uint16_t kSafeMv = 5000;
// currentLimitMode values read by loadLimitMa: 2 uses currentLimit when it is nonzero, 1 allows
// 20% over the rating, and any other value uses the rating itself.
constexpr std::uint8_t kForceLimitMode = 2;
constexpr std::uint8_t kAllowOverMode = 1;
// The steady temperature settles 0.55 °C per watt above ambient, so 20 W settles 11 °C above.
constexpr double kTemperatureRisePerWatt = 0.55;
// Each advance closes 1 − exp(−t / 30 s) of the gap to the target temperature; after 30 s that is
// about 63%.
constexpr double kThermalTimeConstantS = 30.0;
// PD overcurrent has to add up to 20 ms across advances, resetting whenever it stops, before the
// source trips.
constexpr auto kTripDelay = std::chrono::milliseconds(20);
// After a trip, the port reattaches this long later if the source and the USB-C connection are
// both still present.
constexpr auto kReattachDelay = std::chrono::milliseconds(600);

// Mode limit slots of the settings: PD, USB-C, BC, QC 5/9/12/20 V, Apple, Samsung.
enum ModeSlot : std::size_t {
    kPdSlot = 0,
    kUsbCSlot = 1,
    kBcSlot = 2,
    // Slots 3 to 6 are the four QC slots, chosen by modeLimitFor's voltage bucket.
    kQc5Slot = 3,
    kAppleSlot = 7,
    kSamsungSlot = 8
};
// Within the Apple/Samsung family this subtype picks the Samsung slot; every other subtype uses
// the Apple slot.
constexpr std::uint8_t kSamsungSubtype = 5;

// Profile type codes of automatic management.
constexpr std::uint8_t kTypePdFixed = 254;
// initialPosition matches profileTypeCode against these three codes; any other code accepts every
// offer.
constexpr std::uint8_t kTypePdPps = 253;
constexpr std::uint8_t kTypePdAvs = 252;

}  // namespace

// Packs the list index, family and subtype into one word, and copies the voltage and current
// limits from the listed offer.
ProfileEntry ListedProfile::entry() const {
    ProfileEntry e;
    e.word = ProfileEntry::makeWord(index, offer.family, offer.subtype);
    e.minMv = offer.isAvs() ? offer.avsHighMa : offer.minMv;
    e.maxMv = offer.maxMv;
    e.maxMa = offer.maxMa;
    return e;
}

// A seed of 0 is replaced by 1 before it reaches the noise generator.
PortModel::PortModel(const SourcePreset& preset, const TesterSettings& settings,
                     std::uint8_t modelCode, std::uint32_t seed, std::uint16_t noiseMv,
                     SimClock::time_point now)
    : preset_(&preset),
      settings_(settings),
      modelCode_(modelCode),
      noiseMv_(noiseMv),
      noise_(seed == 0 ? 1 : seed),
      now_(now) {}

void PortModel::emit(PortEvent::Kind kind, std::uint8_t position, std::uint16_t mv,
                     std::uint16_t ma) {
    events_.push_back({kind, position, mv, ma});
}

// The swap hands over the queue and leaves it empty, so each event is returned only once.
std::vector<PortEvent> PortModel::takeEvents() {
    std::vector<PortEvent> out;
    out.swap(events_);
    return out;
}

// Attaching needs both the source and the USB-C connection; plugging in without a connection only
// marks the source as present.
void PortModel::plugSource() {
    if (sourcePresent_) {
        return;
    }
    sourcePresent_ = true;
    if (usbCConnected_) {
        attach();
    }
}

// Cancels any reattach pending after an overcurrent trip, so the unplugged source cannot come back
// on its own.
void PortModel::unplugSource() {
    reattachPending_ = false;
    if (!sourcePresent_) {
        return;
    }
    sourcePresent_ = false;
    detach();
}

// Setting the same value twice does nothing. Disconnecting cancels a pending reattach and
// detaches, while connecting attaches only when a source is present.
void PortModel::setUsbCConnection(bool connect) {
    if (connect == usbCConnected_) {
        return;
    }
    usbCConnected_ = connect;
    if (!connect) {
        reattachPending_ = false;
        detach();
    } else if (sourcePresent_) {
        attach();
    }
}

// While attached, it rebuilds the list and keeps the same list position if it is still in range,
// otherwise falls back to the first entry, reusing requestedMv_. For example, position 3 in a new
// 2-entry list becomes 0. The setpoint is clamped to the new limit.
void PortModel::setPreset(const SourcePreset& preset) {
    preset_ = &preset;
    if (!attached_) {
        return;
    }
    const std::size_t keep = active_;
    buildList();
    const std::size_t position = keep < list_.size() ? keep : 0;
    activate(position, requestedMv_);
    if (list_[position].offer.isPd()) {
        emit(PortEvent::Kind::SourceCapabilities);
        emit(PortEvent::Kind::Contract, list_[position].pdoPosition, requestedMv_, ratedMa_);
    }
    setpointMa_ = std::min(setpointMa_, loadLimitMa());
    emit(PortEvent::Kind::CapabilityChanged);
}

// A cap of 0 lifts the limit, since buildList only applies nonzero caps; going through setPreset
// renegotiates an attached port.
void PortModel::setSourceCurrentCap(std::uint16_t ma) {
    sourceCapMa_ = ma;
    setPreset(*preset_);
}

// Builds the list, picks the starting profile, emits SourceCapabilities only if any listed offer
// is PD and Contract only if the chosen one is, then sets the load. With automatic management, an
// unset default load asks for the rated current; more than the limit gives 0 when
// whenLoadNotSupported is set, or the limit otherwise. Attached is emitted last.
void PortModel::attach() {
    if (attached_) {
        return;
    }
    attached_ = true;
    overloadFor_ = {};
    buildList();
    std::uint16_t mv = kSafeMv;
    const std::size_t position = initialPosition(mv);
    activate(position, mv);
    const SourceOffer& offer = list_[position].offer;
    if (std::any_of(list_.begin(), list_.end(),
                    [](const ListedProfile& p) { return p.offer.isPd(); })) {
        emit(PortEvent::Kind::SourceCapabilities);
        if (offer.isPd()) {
            emit(PortEvent::Kind::Contract, list_[position].pdoPosition, requestedMv_, ratedMa_);
        }
    }
    setpointMa_ = 0;
    loadMa_ = 0;
    if (settings_.automaticManagement != 0) {
        const std::uint16_t wanted =
            settings_.defaultLoad == kNotSet ? ratedMa_ : settings_.defaultLoad;
        if (wanted <= loadLimitMa()) {
            setpointMa_ = wanted;
        } else {
            setpointMa_ = settings_.whenLoadNotSupported != 0 ? 0 : loadLimitMa();
        }
        rampMaPerMs_ = kSlowRampMaPerMs;
    }
    emit(PortEvent::Kind::Attached);
}

// list_ and active_ are kept while detached, but activeProfile and loadLimitMa read attached_ and
// report nothing.
void PortModel::detach() {
    if (!attached_) {
        return;
    }
    attached_ = false;
    renegotiationPending_ = false;
    setpointMa_ = 0;
    loadMa_ = 0;
    overloadFor_ = {};
    emit(PortEvent::Kind::Detached);
}

// The load drops at once, the port stays attached, and advanceTo calls renegotiate once
// kHardResetRecovery has passed.
void PortModel::hardReset() {
    if (!attached_) {
        return;
    }
    setpointMa_ = 0;
    loadMa_ = 0;
    renegotiationPending_ = true;
    renegotiateAt_ = now_ + kHardResetRecovery;
}

// Always returns to the first list entry at 5 V with zero load, emitting PD traffic only when that
// entry is PD.
void PortModel::renegotiate() {
    if (!attached_ || list_.empty()) {
        return;
    }
    activate(0, kSafeMv);
    setpointMa_ = 0;
    loadMa_ = 0;
    if (list_[0].offer.isPd()) {
        emit(PortEvent::Kind::SourceCapabilities);
        emit(PortEvent::Kind::Contract, list_[0].pdoPosition, requestedMv_, ratedMa_);
    }
    emit(PortEvent::Kind::NewProfile);
}

std::uint16_t PortModel::modeLimitFor(const SourceOffer& offer, std::uint16_t mv) const {
    const auto& limits = settings_.modeLimits;
    switch (offer.family) {
        case family::kPd:
            return limits[kPdSlot];
        case family::kUsbC:
            return limits[kUsbCSlot];
        case family::kBatteryCharging:
            return limits[kBcSlot];
        case family::kQuickCharge: {
            // Up to 5 V uses slot 3, up to 9 V slot 4, up to 12 V slot 5, and above that slot 6;
            // 9001 mV uses slot 5.
            const std::size_t bucket = mv <= 5000 ? 0 : mv <= 9000 ? 1 : mv <= 12000 ? 2 : 3;
            return limits[kQc5Slot + bucket];
        }
        case family::kAppleSamsung:
            return limits[offer.subtype == kSamsungSubtype ? kSamsungSlot : kAppleSlot];
        default:
            return settings_.standardPortLimit;
    }
}

// pdo counts every PD offer of the preset before filtering, so a PD entry keeps its place among
// the preset's PD offers even when earlier ones are dropped. The source cap applies first, then
// the mode limits. Indices are 1-based and wrap at 16, so a sixteenth entry gets index 0.
void PortModel::buildList() {
    list_.clear();
    std::uint8_t pdo = 0;
    const bool ppsAllowed = settings_.ppsEnabled != 0;
    for (const SourceOffer& original : preset_->offers) {
        SourceOffer offer = original;
        if (offer.isPd()) {
            ++pdo;
        }
        if (sourceCapMa_ != 0) {
            offer.maxMa = std::min(offer.maxMa, sourceCapMa_);
            offer.avsHighMa = std::min(offer.avsHighMa, sourceCapMa_);
        }
        // The limit is looked up at the offer's minimum voltage, so a QC offer is filtered and
        // capped by the bucket of its minMv.
        const std::uint16_t limit = modeLimitFor(offer, offer.minMv);
        if (offer.family != family::kLegacy && limit == kModeDisabled) {
            continue;
        }
        if (offer.isPps() && !ppsAllowed) {
            continue;
        }
        if (offer.family == family::kLegacy) {
            offer.maxMa = settings_.standardPortLimit;
        } else {
            offer.maxMa = std::min(offer.maxMa, limit);
            if (offer.isAvs()) {
                offer.avsHighMa = std::min(offer.avsHighMa, limit);
            }
        }
        // The index is set in the loop below, and non-PD entries get PD position 0.
        list_.push_back({offer, 0, offer.isPd() ? pdo : std::uint8_t{0}});
    }
    if (list_.empty()) {
        // Nothing detected that the settings allow: the port is a plain 5 V supply.
        list_.push_back({{family::kLegacy, 0, kSafeMv, kSafeMv, settings_.standardPortLimit, 0}});
    }
    for (std::size_t i = 0; i < list_.size(); ++i) {
        list_[i].index = static_cast<std::uint8_t>((i + 1) & 0x0F);
    }
}

// QC ratings are limited again by the bucket of the actual voltage, since buildList only capped
// them at minMv's bucket.
std::uint16_t PortModel::ratedFor(const SourceOffer& offer, std::uint16_t mv) const {
    const std::uint16_t rated = offer.ratedMaAt(mv);
    if (offer.family == family::kQuickCharge) {
        return std::min(rated, modeLimitFor(offer, mv));
    }
    return rated;
}

// position must be inside list_; the voltage is snapped through voltageFor before the rating is
// taken at it.
void PortModel::activate(std::size_t position, std::uint16_t mv) {
    active_ = position;
    const SourceOffer& offer = list_[position].offer;
    requestedMv_ = voltageFor(offer, mv);
    ratedMa_ = ratedFor(offer, requestedMv_);
}

// Fixed offers always give minMv. Adjustable ones are clamped, rounded down to the offer's step
// and kept at or above minMv; with a 20 mV step, 3300-11000 mV and 5010 mV wanted, the result is
// 5000.
std::uint16_t PortModel::voltageFor(const SourceOffer& offer, std::uint16_t wantedMv) const {
    if (!offer.adjustable()) {
        return offer.minMv;
    }
    const std::uint16_t mv = std::clamp(wantedMv, offer.minMv, offer.maxMv);
    const std::uint16_t step = offer.voltageStepMv();
    return static_cast<std::uint16_t>(std::max<int>(offer.minMv, mv / step * step));
}

// Without automatic management it starts at entry 0 at 5 V. Otherwise, among the wanted kind with
// minMv at or below the target, it takes the highest reachable voltage, keeping the earlier entry
// on a tie because the comparison is strict. The pick is used only if it reaches the target
// exactly, the target is unset, or whenVoltageNotSupported is 0; otherwise it falls back to entry
// 0 at 5 V.
std::size_t PortModel::initialPosition(std::uint16_t& mv) const {
    mv = kSafeMv;
    if (settings_.automaticManagement == 0) {
        return 0;
    }
    const std::uint8_t type = settings_.profileTypeCode;
    const auto wanted = [&](const SourceOffer& o) {
        switch (type) {
            case kTypePdFixed:
                return o.isPd() && o.subtype == subtype::kPdFixed;
            case kTypePdPps:
                return o.isPps();
            case kTypePdAvs:
                return o.isAvs();
            default:
                return true;
        }
    };
    const std::uint16_t target = settings_.defaultVoltage;
    // The highest voltage not above the target among the wanted kind.
    std::size_t best = list_.size();
    std::uint16_t bestMv = 0;
    for (std::size_t i = 0; i < list_.size(); ++i) {
        const SourceOffer& o = list_[i].offer;
        if (!wanted(o) || o.minMv > target) {
            continue;
        }
        // With the target unset (65535) an adjustable offer reaches its maxMv, so the highest
        // voltage overall wins.
        const std::uint16_t reach = o.adjustable() ? std::min(o.maxMv, target) : o.minMv;
        if (best == list_.size() || reach > bestMv) {
            best = i;
            bestMv = reach;
        }
    }
    if (best != list_.size() &&
        (bestMv == target || target == kNotSet || settings_.whenVoltageNotSupported == 0)) {
        mv = bestMv;
        return best;
    }
    return 0;
}

// Looks the profile up by list index, not position. It returns false when detached, when the index
// is unknown, or for PPS on a model code below kFirstKT450Code. With holdLoad the setpoint is kept
// but clamped to the new limit; otherwise the load drops to zero.
bool PortModel::selectProfile(std::uint8_t index, std::uint16_t mv) {
    if (!attached_) {
        return false;
    }
    const auto it = std::find_if(list_.begin(), list_.end(),
                                 [&](const ListedProfile& p) { return p.index == index; });
    if (it == list_.end()) {
        return false;
    }
    if (it->offer.isPps() && modelCode_ < kFirstKT450Code) {
        return false;  // the KT410 cannot drive a PPS supply
    }
    if (it->offer.refused) {
        return true;  // the source rejects the request: the tester asked, the contract stays
    }
    std::size_t position = static_cast<std::size_t>(it - list_.begin());
    const SourceOffer& offer = it->offer;
    if (offer.adjustable() && (mv < offer.minMv || mv > offer.maxMv) &&
        settings_.whenVoltageNotSupported != 0) {
        position = 0;  // "Fail, select 5 Volt"
        mv = kSafeMv;
    }
    activate(position, mv);
    if (list_[position].offer.isPd()) {
        emit(PortEvent::Kind::Contract, list_[position].pdoPosition, requestedMv_, ratedMa_);
    }
    setpointMa_ = settings_.holdLoad != 0 ? std::min(setpointMa_, loadLimitMa()) : 0;
    if (setpointMa_ == 0) {
        loadMa_ = 0;
    }
    emit(PortEvent::Kind::NewProfile);
    return true;
}

// Finds the PD entry by its PD position. Fixed offers use minMv, while PPS and AVS take the
// voltage from the request, e.g. PPS units of 450 give 9000 mV, which activate then clamps and
// steps. It emits NewProfile but no Contract event.
bool PortModel::acceptRequest(std::uint8_t objectPosition, std::uint32_t requestObject) {
    if (!attached_) {
        return false;
    }
    const auto it = std::find_if(list_.begin(), list_.end(), [&](const ListedProfile& p) {
        return p.offer.isPd() && p.pdoPosition == objectPosition;
    });
    if (it == list_.end()) {
        return false;
    }
    // Adjustable supplies carry the output voltage in bits 9-20 of the request: 20 mV units
    // for PPS, 25 mV units for AVS.
    const std::uint32_t voltageUnits = (requestObject >> 9) & 0xFFFU;
    std::uint16_t mv = it->offer.minMv;
    if (it->offer.isPps()) {
        mv = static_cast<std::uint16_t>(std::min<std::uint32_t>(voltageUnits * 20U, 65535U));
    } else if (it->offer.isAvs()) {
        mv = static_cast<std::uint16_t>(std::min<std::uint32_t>(voltageUnits * 25U, 65535U));
    }
    activate(static_cast<std::size_t>(it - list_.begin()), mv);
    setpointMa_ = settings_.holdLoad != 0 ? std::min(setpointMa_, loadLimitMa()) : 0;
    if (setpointMa_ == 0) {
        loadMa_ = 0;
    }
    emit(PortEvent::Kind::NewProfile);
    return true;
}

// Detached gives 0. Mode 1 allows rated × 12 / 10, so 3000 mA becomes 3600; mode 2 uses a nonzero
// currentLimit. Everything is capped at kMaxLoadMa.
std::uint16_t PortModel::loadLimitMa() const {
    if (!attached_) {
        return 0;
    }
    std::uint32_t limit = ratedMa_;
    if (settings_.currentLimitMode == kAllowOverMode) {
        limit = ratedMa_ * 12U / 10U;
    } else if (settings_.currentLimitMode == kForceLimitMode && settings_.currentLimit != 0) {
        limit = settings_.currentLimit;
    }
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(limit, kMaxLoadMa));
}

// A rampStep of 0 uses the slow ramp, a step of kInstantRampStep or more jumps the load at once,
// and any other step has advanceTo ramp at that many mA per ms.
void PortModel::setLoad(std::uint16_t ma, std::uint16_t rampStep) {
    setpointMa_ = std::min(ma, loadLimitMa());
    rampMaPerMs_ = rampStep == 0 ? kSlowRampMaPerMs : rampStep;
    if (rampStep >= kInstantRampStep) {
        loadMa_ = setpointMa_;
    }
}

// Loopback is treated as a fixed 5 V worth of power, so its current scales with 5 / volts, a
// quarter at 20 V; volts never go below 1.
double PortModel::sourceCurrentMa(double loadMa) const {
    const double loopback = settings_.loopbackEnabled != 0 ? kLoopbackLoadMa : 0.0;
    const double volts = std::max(1.0, requestedMv_ / 1000.0);
    return loadMa + loopback * 5.0 / volts;
}

// Subtracts the source drop, the preset's and the offer's sag above their thresholds, and the
// cable drop unless upstream estimation is on. Non-PD supplies then fold back 4% per 1% over the
// trip point down to a floor of 20%, so 10% over leaves 0.6 of the voltage. The result is never
// below 0.
double PortModel::vbusAtMv(double loadMa) const {
    if (!attached_) {
        return 0;
    }
    const double current = sourceCurrentMa(loadMa);
    const double sourceDrop = current * preset_->sourceMilliohm / 1000.0;
    const double cableDrop = current * settings_.cableResistance / 1000.0;
    double mv = requestedMv_ - sourceDrop;
    if (preset_->sagAboveMa != 0 && current > preset_->sagAboveMa) {
        mv -= (current - preset_->sagAboveMa) * preset_->sagMilliohm / 1000.0;
    }
    const SourceOffer& offer = list_[active_].offer;
    if (offer.sagAboveMa != 0 && current > offer.sagAboveMa) {
        mv -= (current - offer.sagAboveMa) * offer.sagMilliohm / 1000.0;
    }
    if (settings_.estimateUpstreamVbus == 0) {
        mv -= cableDrop;  // measured at the tester's input; the estimate reports the cable's start
    }
    const double trip = ratedMa_ * preset_->tripPercent / 100.0;
    if (current > trip && !list_[active_].offer.isPd()) {
        // Non-PD supplies fold their voltage back when overloaded.
        mv *= std::max(0.2, 1.0 - 4.0 * (current / trip - 1.0));
    }
    return std::max(0.0, mv);
}

// Time only moves forward. A due reattach is handled first, then a due renegotiation, then the
// load, the temperature and overcurrent. While detached the port only cools toward ambient. The
// load moves toward the setpoint by rampMaPerMs_ × ms without overshooting.
void PortModel::advanceTo(SimClock::time_point now) {
    if (now <= now_) {
        return;
    }
    const SimClock::duration dt = now - now_;
    now_ = now;
    const double ms = std::chrono::duration<double, std::milli>(dt).count();
    if (reattachPending_ && now_ >= reattachAt_) {
        reattachPending_ = false;
        if (sourcePresent_ && usbCConnected_) {
            attach();
        }
    }
    if (renegotiationPending_ && now_ >= renegotiateAt_) {
        renegotiationPending_ = false;
        renegotiate();
    }
    if (!attached_) {
        temperatureC_ +=
            (kAmbientC - temperatureC_) * (1.0 - std::exp(-ms / 1000.0 / kThermalTimeConstantS));
        return;
    }
    const double step = rampMaPerMs_ * ms;
    if (loadMa_ < setpointMa_) {
        loadMa_ = std::min<double>(setpointMa_, loadMa_ + step);
    } else {
        loadMa_ = std::max<double>(setpointMa_, loadMa_ - step);
    }
    const double watts = vbusAtMv(loadMa_) * loadMa_ / 1e6;
    const double target = kAmbientC + watts * kTemperatureRisePerWatt;
    temperatureC_ +=
        (target - temperatureC_) * (1.0 - std::exp(-ms / 1000.0 / kThermalTimeConstantS));

    const double trip = ratedMa_ * preset_->tripPercent / 100.0;
    // Only PD profiles trip here; non-PD supplies fold their voltage back in vbusAtMv instead.
    if (list_[active_].offer.isPd() && sourceCurrentMa(loadMa_) > trip) {
        overloadFor_ += dt;
        if (overloadFor_ >= kTripDelay) {
            // Over-current protection: the source drops VBUS (a hard reset) and starts over.
            detach();
            reattachPending_ = true;
            reattachAt_ = now_ + kReattachDelay;
        }
    } else {
        overloadFor_ = {};
    }
}

// Temperature is always reported, and the other readings only while attached. Each jitter draw is
// uniform in ±1, scaled by the noise or ripple amplitude, and the two are added independently; the
// draws advance noise_, so readings depend on the seed and the order of calls.
RawReadings PortModel::sample() {
    RawReadings r;
    r.temperatureC = temperatureC_;
    if (!attached_) {
        return r;
    }
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    r.setpointMa = setpointMa_;
    r.loadMa = loadMa_;
    r.vbusMv = vbusAtMv(loadMa_);
    if (noiseMv_ != 0) {
        r.vbusMv = std::max(0.0, r.vbusMv + jitter(noise_) * noiseMv_);
    }
    if (const std::uint16_t ripple = list_[active_].offer.rippleMv; ripple != 0) {
        r.vbusMv = std::max(0.0, r.vbusMv + jitter(noise_) * ripple);
    }
    if (settings_.loopbackEnabled != 0) {
        r.loopbackMa = kLoopbackLoadMa;
        if (noiseMv_ != 0) {
            r.loopbackMa += jitter(noise_) * 3.0;
        }
    }
    return r;
}

const ListedProfile* PortModel::activeProfile() const {
    return attached_ && active_ < list_.size() ? &list_[active_] : nullptr;
}

// Built from the preset rather than the list, so it includes PD offers removed by mode limits or
// the PPS setting and applies only the source cap; the order matches the PD positions kept by
// buildList.
std::vector<SourceOffer> PortModel::pdOffers() const {
    std::vector<SourceOffer> offers;
    for (const SourceOffer& offer : preset_->offers) {
        if (offer.isPd()) {
            SourceOffer capped = offer;
            if (sourceCapMa_ != 0) {
                capped.maxMa = std::min(capped.maxMa, sourceCapMa_);
                capped.avsHighMa = std::min(capped.avsHighMa, sourceCapMa_);
            }
            offers.push_back(capped);
        }
    }
    return offers;
}

// The profile fields stay at their defaults while detached, and setpoint and load read 0 then.
PortSnapshot PortModel::snapshot() const {
    PortSnapshot s;
    s.sourcePresent = sourcePresent_;
    s.usbCConnected = usbCConnected_;
    s.attached = attached_;
    if (const ListedProfile* p = activeProfile()) {
        s.activePosition = static_cast<std::uint8_t>(active_);
        s.family = p->offer.family;
        s.subtype = p->offer.subtype;
    }
    s.requestedMv = requestedMv();
    s.ratedMa = ratedMa();
    s.setpointMa = attached_ ? setpointMa_ : 0;
    s.loadMa = attached_ ? loadMa_ : 0;
    s.temperatureC = temperatureC_;
    return s;
}

}  // namespace wattline::sim
