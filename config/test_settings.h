// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace wattline {

// A 16-bit setting with this value is not set (a mode limit: the mode is disabled).
inline constexpr std::uint16_t kSettingNotSet = 65535;

// The nine profile mode limits, in the tester's order.
enum class ModeLimit : std::size_t {
    Pd,
    UsbC,
    BatteryCharging,
    Qc5V,
    Qc9V,
    Qc12V,
    Qc20V,
    AppleDivider,
    Samsung5V2A,
};
inline constexpr std::size_t kModeLimitCount = 9;

// The test configuration, process-wide. The configuration dialogs write it on the user-interface
// thread; the monitoring loop and the test threads read it. Each field is atomic on its own; a
// change is handed over by raising MonitorRequests::settingsChanged after the fields are written.
struct TestSettings {
    // Kept by the program only.
    std::atomic<std::uint16_t> currentStepMa{25};
    std::atomic<std::uint16_t> timeStepMs{500};
    std::atomic<std::uint8_t> logIntervalS{0};
    std::atomic<std::uint16_t> forceLimitIndex{0};  //!< position in "1A", "1.5A", ... "5A"
    // Sent to the tester.
    std::atomic<std::uint32_t> loopbackEnabled{0};
    std::atomic<std::uint32_t> estimateUpstreamVbus{0};
    std::atomic<std::uint16_t> standardPortLimitMa{500};
    std::atomic<std::uint32_t> currentLimitMode{0};  //!< 0 enforce, 1 allow 20% over, 2 force
    std::atomic<std::uint16_t> currentLimitMa{0};
    std::atomic<std::uint16_t> cableResistanceMohm{80};
    std::atomic<std::uint8_t> profileTypeCode{0};  //!< 255 Any, 254 PD-FIX, 253 PD-PPS, 252 AVS
    std::atomic<std::uint16_t> defaultVoltageMv{5000};
    std::atomic<std::uint16_t> defaultLoadMa{0};
    std::atomic<std::uint16_t> operatingCurrentMa{0};
    std::atomic<std::uint16_t> sinkCap2VoltageMv{0};
    std::atomic<std::uint16_t> sinkCap2CurrentMa{0};
    std::atomic<std::uint16_t> holdLoad{0};
    std::array<std::atomic<std::uint16_t>, kModeLimitCount> modeLimitsMa{};  //!< all 0 at start
    std::atomic<std::uint16_t> ppsEnabled{1};
    std::atomic<std::uint16_t> automaticManagement{0};
    std::atomic<std::uint16_t> whenVoltageNotSupported{0};  //!< 0 closest lower, 1 fail to 5 V
    std::atomic<std::uint16_t> whenLoadNotSupported{0};     //!< 0 maximum available, 1 fail to 0 A

    std::atomic<std::uint16_t>& modeLimit(ModeLimit mode) {
        return modeLimitsMa[static_cast<std::size_t>(mode)];
    }
    const std::atomic<std::uint16_t>& modeLimit(ModeLimit mode) const {
        return modeLimitsMa[static_cast<std::size_t>(mode)];
    }
};

// Calls fn(a's field, b's field) for every field of two settings records: the one list of the
// fields, so that a whole record is copied or compared without leaving one out.
template <typename A, typename B, typename Fn>
void forEachSettingPair(A& a, B& b, Fn&& fn) {
    fn(a.currentStepMa, b.currentStepMa);
    fn(a.timeStepMs, b.timeStepMs);
    fn(a.logIntervalS, b.logIntervalS);
    fn(a.forceLimitIndex, b.forceLimitIndex);
    fn(a.loopbackEnabled, b.loopbackEnabled);
    fn(a.estimateUpstreamVbus, b.estimateUpstreamVbus);
    fn(a.standardPortLimitMa, b.standardPortLimitMa);
    fn(a.currentLimitMode, b.currentLimitMode);
    fn(a.currentLimitMa, b.currentLimitMa);
    fn(a.cableResistanceMohm, b.cableResistanceMohm);
    fn(a.profileTypeCode, b.profileTypeCode);
    fn(a.defaultVoltageMv, b.defaultVoltageMv);
    fn(a.defaultLoadMa, b.defaultLoadMa);
    fn(a.operatingCurrentMa, b.operatingCurrentMa);
    fn(a.sinkCap2VoltageMv, b.sinkCap2VoltageMv);
    fn(a.sinkCap2CurrentMa, b.sinkCap2CurrentMa);
    fn(a.holdLoad, b.holdLoad);
    for (std::size_t i = 0; i < kModeLimitCount; ++i) {
        fn(a.modeLimitsMa[i], b.modeLimitsMa[i]);
    }
    fn(a.ppsEnabled, b.ppsEnabled);
    fn(a.automaticManagement, b.automaticManagement);
    fn(a.whenVoltageNotSupported, b.whenVoltageNotSupported);
    fn(a.whenLoadNotSupported, b.whenLoadNotSupported);
}

// Every field of from into to, one at a time (readers on other threads see each field whole).
inline void copyTestSettings(const TestSettings& from, TestSettings& to) {
    forEachSettingPair(from, to, [](const auto& f, auto& t) { t.store(f.load()); });
}

inline bool sameTestSettings(const TestSettings& a, const TestSettings& b) {
    bool same = true;
    forEachSettingPair(
        a, b, [&same](const auto& x, const auto& y) { same = same && x.load() == y.load(); });
    return same;
}

}  // namespace wattline
