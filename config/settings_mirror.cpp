// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/settings_mirror.h"

namespace wattline {

namespace {

// Turns any nonzero value into 1, so each flag sent to the tester holds only 0 or 1.
std::uint8_t flag(std::uint32_t value) {
    return value != 0 ? 1 : 0;
}

}  // namespace

// Only the KT410 model code gets the smaller dialog; every other code, an unknown one too, gets
// the KT450 revision.
ConfigRevision configRevisionFor(std::uint8_t modelCode) {
    return modelCode == kModelKT410 ? ConfigRevision::Kt410 : ConfigRevision::Kt450;
}

// Copies raw values without changing them. Fields the tester does not keep (the steps, the log
// interval, the force limit index) are left untouched, so the caller must fill them first.
void copyMirrorToSettings(const TesterSettings& m, TestSettings& s) {
    s.loopbackEnabled = m.loopbackEnabled;
    s.estimateUpstreamVbus = m.estimateUpstreamVbus;
    s.standardPortLimitMa = m.standardPortLimit;
    s.currentLimitMode = m.currentLimitMode;
    s.currentLimitMa = m.currentLimit;
    s.cableResistanceMohm = m.cableResistance;
    s.profileTypeCode = m.profileTypeCode;
    s.defaultVoltageMv = m.defaultVoltage;
    s.defaultLoadMa = m.defaultLoad;
    s.operatingCurrentMa = m.operatingCurrent;
    s.sinkCap2VoltageMv = m.sinkCap2Voltage;
    s.sinkCap2CurrentMa = m.sinkCap2Current;
    s.holdLoad = m.holdLoad;
    // Every slot is copied, not-set markers included, so a mode the tester has disabled stays
    // disabled.
    for (std::size_t i = 0; i < kModeLimitCount; ++i) {
        s.modeLimitsMa[i] = m.modeLimits[i];
    }
    s.ppsEnabled = m.ppsEnabled;
    s.automaticManagement = m.automaticManagement;
    s.whenVoltageNotSupported = m.whenVoltageNotSupported;
    s.whenLoadNotSupported = m.whenLoadNotSupported;
}

// Loads each atomic on its own. Flag fields go through flag(), so a stored 2 is sent as 1; numbers
// go unchanged. Its field list must match copyMirrorToSettings, or a field would fail the round
// trip.
void copySettingsToMirror(const TestSettings& s, TesterSettings& m) {
    m.loopbackEnabled = flag(s.loopbackEnabled.load());
    m.estimateUpstreamVbus = flag(s.estimateUpstreamVbus.load());
    m.standardPortLimit = s.standardPortLimitMa.load();
    m.currentLimitMode = s.currentLimitMode.load();
    m.currentLimit = s.currentLimitMa.load();
    m.cableResistance = s.cableResistanceMohm.load();
    m.profileTypeCode = s.profileTypeCode.load();
    m.defaultVoltage = s.defaultVoltageMv.load();
    m.defaultLoad = s.defaultLoadMa.load();
    m.operatingCurrent = s.operatingCurrentMa.load();
    m.sinkCap2Voltage = s.sinkCap2VoltageMv.load();
    m.sinkCap2Current = s.sinkCap2CurrentMa.load();
    m.holdLoad = flag(s.holdLoad.load());
    for (std::size_t i = 0; i < kModeLimitCount; ++i) {
        m.modeLimits[i] = s.modeLimitsMa[i].load();
    }
    m.ppsEnabled = flag(s.ppsEnabled.load());
    m.automaticManagement = flag(s.automaticManagement.load());
    m.whenVoltageNotSupported = flag(s.whenVoltageNotSupported.load());
    m.whenLoadNotSupported = flag(s.whenLoadNotSupported.load());
}

}  // namespace wattline
