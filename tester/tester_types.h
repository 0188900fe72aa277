// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace wattline {

// Every tester's USB-serial bridge carries a serial number with this prefix (case-sensitive).
inline constexpr std::string_view kTesterSerialPrefix = "KTPD";
inline bool isTesterSerial(std::string_view serial) {
    return serial.starts_with(kTesterSerialPrefix);
}

inline constexpr std::uint8_t kModelKT410 = 10;
inline constexpr std::uint8_t kModelKT450 = 20;
// A KT450 reports model codes 20..29 (its hardware revision in tenths).
inline constexpr std::uint8_t kFirstKT450Code = 20;
inline constexpr std::uint8_t kLastKT450Code = 29;
// Firmware versions (tenths) that brought features both sides rely on.
inline constexpr std::uint8_t kFirmwareWithSubRevision = 46;  // GetHardwareSubRevision
inline constexpr std::uint8_t kKT410FirmwareWithLoadSpeeds = 30;
inline constexpr std::uint8_t kKT450FirmwareWithLoadSpeeds = 39;

// Reply to GetPortStatus.
struct PortStatusReply {
    bool attached = false;
    std::uint8_t profileIndex = 0;
    std::uint8_t family = 0;
    std::uint8_t subtype = 0;
    std::uint16_t requestedMv = 0;
    std::uint16_t ratedMa = 0;
    std::uint32_t reserved = 0;
};

// Reply to GetMeasurements.
struct Measurements {
    std::uint8_t temperatureC = 0;
    std::uint16_t vbusMv = 0;
    std::uint16_t loadSetpointMa = 0;
    std::uint16_t loadCurrentMa = 0;
    std::uint16_t loopbackCurrentMa = 0;
};

// One source profile as the tester reports it (8 bytes on the wire).
struct ProfileEntry {
    std::uint16_t word = 0;  //!< bits 0-3 index, 4-7 family, 8-10 subtype
    std::uint16_t minMv = 0;
    std::uint16_t maxMv = 0;
    std::uint16_t maxMa = 0;

    std::uint8_t index() const { return static_cast<std::uint8_t>(word & 0x0F); }
    std::uint8_t family() const { return static_cast<std::uint8_t>((word >> 4) & 0x0F); }
    std::uint8_t subtype() const { return static_cast<std::uint8_t>((word >> 8) & 0x07); }

    static std::uint16_t makeWord(unsigned index, unsigned family, unsigned subtype) {
        return static_cast<std::uint16_t>((index & 0x0F) | ((family & 0x0F) << 4) |
                                          ((subtype & 0x07) << 8));
    }
};

// Profile families and subtypes in the profile word.
inline constexpr std::uint8_t kFamilyLegacy = 0;
inline constexpr std::uint8_t kFamilyAppleSamsung = 1;
inline constexpr std::uint8_t kFamilyBatteryCharging = 2;
inline constexpr std::uint8_t kFamilyQuickCharge = 3;
inline constexpr std::uint8_t kFamilyUsbC = 4;
inline constexpr std::uint8_t kFamilyPd = 5;
inline constexpr std::uint8_t kSubtypeFixed = 0;  // PD
inline constexpr std::uint8_t kSubtypeBcDcp = 2;  // Battery Charging
inline constexpr std::uint8_t kSubtypePps = 3;    // PD
inline constexpr std::uint8_t kSubtypeAvs = 4;    // PD

// The source's profile list as GetSourceProfiles leaves it. For PD-AVS entries the tester sends
// the 15-20 V current in the minimum-voltage field; after the rewrite it sits in avsHighMa, the
// minimum voltage reads 9000 mV and maxMa is the 9-15 V current.
struct SourceProfiles {
    static constexpr std::size_t kSlots = 14;
    std::uint8_t count = 0;
    std::uint8_t spare = 0;
    std::array<ProfileEntry, kSlots> entries{};
    std::array<std::uint16_t, kSlots> avsHighMa{};
};

// A calibration as stored in the tester for one channel (0 VBUS, 1 current).
struct CalibrationRecord {
    bool calibrated = false;
    std::uint16_t year = 2020;
    std::uint8_t month = 0;
    std::int16_t r1 = 0;  //!< reference value at point 1
    std::int16_t t1 = 0;  //!< tester's value at point 1
    std::int16_t r2 = 0;
    std::int16_t t2 = 0;
};

// The tester's stored settings, as last read or as to be written (setting indexes in brackets).
struct TesterSettings {
    std::uint8_t loopbackEnabled = 0;        // [0]
    std::uint8_t estimateUpstreamVbus = 0;   // [3]
    std::uint16_t standardPortLimit = 0;     // [2] mA
    std::uint32_t currentLimitMode = 0;      // [1] 0 enforce, 1 allow 20% over, 2 force
    std::uint16_t currentLimit = 0;          // [1] mA, sent in mode 2 only
    std::uint16_t cableResistance = 0;       // [4] milliohms
    std::uint8_t profileTypeCode = 255;      // [5]
    std::uint16_t defaultVoltage = 5000;     // [6] mV, 65535 = not set
    std::uint16_t defaultLoad = 0;           // [7] mA, 65535 = not set
    std::uint16_t operatingCurrent = 65535;  // [8] mA, 65535 = not set
    std::uint16_t sinkCap2Voltage = 65535;   // [9] mV
    std::uint16_t sinkCap2Current = 65535;   // [9] mA
    std::uint8_t holdLoad = 0;               // [22]
    // [10..18] PD, USB-C, Battery Charging, QC 5V, QC 9V, QC 12V, QC 20V, Apple Divider,
    // Samsung 5V 2A; mA, 65535 = mode disabled.
    std::array<std::uint16_t, 9> modeLimits{5000, 3000, 1500, 1500, 1500, 1500, 1500, 65535, 65535};
    std::uint8_t ppsEnabled = 1;               // [23]
    std::uint8_t automaticManagement = 0;      // [24]
    std::uint8_t whenVoltageNotSupported = 0;  // [25]
    std::uint8_t whenLoadNotSupported = 0;     // [26]

    bool operator==(const TesterSettings&) const = default;
};

// A PD trace record as the tester sends it after frame codes 0x24 and 0x25.
inline constexpr std::size_t kTraceRecordSize = 36;
using TraceRecord = std::array<std::uint8_t, kTraceRecordSize>;

// Samples of one StepResponse: three replies of 25 VBUS samples (mV), 100 us apart.
inline constexpr std::size_t kStepResponseSamples = 75;

}  // namespace wattline
