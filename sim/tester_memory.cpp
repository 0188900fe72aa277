// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/tester_memory.h"

#include "tester/frame.h"

namespace wattline::sim {

namespace {

// Firmware thresholds that exists() compares with firmware_. Each one opens a band of setting
// indices.
constexpr std::uint8_t kFirmwareWithDefaults = 38;
constexpr std::uint8_t kFirmwareWithModeLimits = 41;
constexpr std::uint8_t kFirmwareWithFlags = 42;
// The limit mode in which setting 1 carries a current-limit word after its mode byte.
constexpr std::uint8_t kForceLimitMode = 2;

// How many value bytes a setting takes on the wire. LimitMode is one mode byte plus an optional
// word, and None marks an index that no firmware has.
enum class Width { None, Byte, Word, TwoWords, LimitMode };

// Indices 19 to 21 and anything above 26 fall through to None, so exists() rejects them for every
// firmware.
Width widthOf(std::uint8_t index) {
    switch (index) {
        case 0:
        case 3:
        case 5:
            return Width::Byte;
        case 1:
            return Width::LimitMode;
        case 2:
        case 4:
        case 6:
        case 7:
        case 8:
            return Width::Word;
        case 9:
            return Width::TwoWords;
        default:
            break;
    }
    if (index >= 10 && index <= 18) {
        return Width::Word;
    }
    if (index >= 22 && index <= 26) {
        return Width::Byte;
    }
    return Width::None;
}

// Little-endian, low byte first: 500 becomes F4 01.
void putU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace

SettingsMemory::SettingsMemory(std::uint8_t firmwareVersion) : firmware_(firmwareVersion) {
    // What a tester leaves the factory with.
    values_.standardPortLimit = 500;
    values_.cableResistance = 80;
    values_.profileTypeCode = 255;
    values_.defaultVoltage = 5000;
    values_.defaultLoad = 0;
}

// The bands are tested from the highest down, so each index meets only its own threshold. With
// firmware 41, index 12 exists but index 22 does not.
bool SettingsMemory::exists(std::uint8_t index) const {
    if (widthOf(index) == Width::None) {
        return false;
    }
    if (index >= 22) {
        return firmware_ >= kFirmwareWithFlags;
    }
    if (index >= 9) {
        return firmware_ >= kFirmwareWithModeLimits;
    }
    if (index >= 5) {
        return firmware_ >= kFirmwareWithDefaults;
    }
    return true;
}

std::vector<std::uint8_t> SettingsMemory::read(std::uint8_t index) const {
    std::vector<std::uint8_t> out;
    if (!exists(index)) {
        return out;
    }
    const TesterSettings& s = values_;
    switch (index) {
        case 0:
            out.push_back(s.loopbackEnabled);
            break;
        case 1:
            out.push_back(static_cast<std::uint8_t>(s.currentLimitMode));
            // Setting 1 reads as one byte, or as three in the force mode: mode 2 with limit 300
            // gives 02 2C 01.
            if (s.currentLimitMode == kForceLimitMode) {
                putU16(out, s.currentLimit);
            }
            break;
        case 2:
            putU16(out, s.standardPortLimit);
            break;
        case 3:
            out.push_back(s.estimateUpstreamVbus);
            break;
        case 4:
            putU16(out, s.cableResistance);
            break;
        case 5:
            out.push_back(s.profileTypeCode);
            break;
        case 6:
            putU16(out, s.defaultVoltage);
            break;
        case 7:
            putU16(out, s.defaultLoad);
            break;
        case 8:
            putU16(out, s.operatingCurrent);
            break;
        case 9:
            putU16(out, s.sinkCap2Voltage);
            putU16(out, s.sinkCap2Current);
            break;
        case 22:
            out.push_back(s.holdLoad);
            break;
        case 23:
            out.push_back(s.ppsEnabled);
            break;
        case 24:
            out.push_back(s.automaticManagement);
            break;
        case 25:
            out.push_back(s.whenVoltageNotSupported);
            break;
        case 26:
            out.push_back(s.whenLoadNotSupported);
            break;
        default:
            // Only indices 10 to 18 reach here, and they name modeLimits elements 0 to 8.
            putU16(out, s.modeLimits.at(static_cast<std::size_t>(index - 10)));
            break;
    }
    return out;
}

bool SettingsMemory::write(std::uint8_t index, std::span<const std::uint8_t> value) {
    if (!exists(index)) {
        return false;
    }
    const Width width = widthOf(index);
    // Setting 1 needs only its mode byte here; the two extra bytes of the force mode are checked
    // in its own case.
    const std::size_t need = width == Width::Byte       ? 1
                             : width == Width::Word     ? 2
                             : width == Width::TwoWords ? 4
                                                        : 1;
    if (value.size() < need) {
        return false;
    }
    TesterSettings& s = values_;
    // Both are computed for every setting. readU16 reads missing bytes as zero, so a one-byte
    // value still gives a harmless word. Flag settings store any nonzero byte as 1, while settings
    // 1 and 5 keep the raw byte.
    const std::uint8_t flag = value[0] != 0 ? 1 : 0;
    const std::uint16_t word = readU16(value, 0);
    switch (index) {
        case 0:
            s.loopbackEnabled = flag;
            return true;
        case 1:
            // A force-mode write without its limit word is refused before anything is stored.
            // Other modes leave currentLimit as it was.
            if (value[0] == kForceLimitMode && value.size() < 3) {
                return false;
            }
            s.currentLimitMode = value[0];
            if (value[0] == kForceLimitMode) {
                s.currentLimit = readU16(value, 1);
            }
            return true;
        case 2:
            s.standardPortLimit = word;
            return true;
        case 3:
            s.estimateUpstreamVbus = flag;
            return true;
        case 4:
            s.cableResistance = word;
            return true;
        case 5:
            s.profileTypeCode = value[0];
            return true;
        case 6:
            s.defaultVoltage = word;
            return true;
        case 7:
            s.defaultLoad = word;
            return true;
        case 8:
            s.operatingCurrent = word;
            return true;
        case 9:
            s.sinkCap2Voltage = word;
            s.sinkCap2Current = readU16(value, 2);
            return true;
        case 22:
            s.holdLoad = flag;
            return true;
        case 23:
            s.ppsEnabled = flag;
            return true;
        case 24:
            s.automaticManagement = flag;
            return true;
        case 25:
            s.whenVoltageNotSupported = flag;
            return true;
        case 26:
            s.whenLoadNotSupported = flag;
            return true;
        default:
            s.modeLimits.at(static_cast<std::size_t>(index - 10)) = word;
            return true;
    }
}

// An invalid channel is ignored. calibrated is set whatever the passed record says, so apply()
// uses the record unless its two t points are equal.
void CalibrationMemory::store(std::uint8_t channel, const CalibrationRecord& record) {
    if (valid(channel)) {
        records_[channel] = record;
        records_[channel].calibrated = true;
    }
}

void CalibrationMemory::reset(std::uint8_t channel) {
    if (valid(channel)) {
        records_[channel] = CalibrationRecord{};
    }
}

double CalibrationMemory::apply(std::uint8_t channel, double raw) const {
    if (!valid(channel)) {
        return raw;
    }
    const CalibrationRecord& c = records_[channel];
    // Equal t points would make the gain divide by zero.
    if (!c.calibrated || c.t1 == c.t2) {
        return raw;
    }
    // The gain and offset describe the line through (t1, r1) and (t2, r2). With t1 1000, r1 1010,
    // t2 0 and r2 5, the gain is 1.005 and the offset is 5, so a raw 500 maps to 507.5.
    const double gain = static_cast<double>(c.r1 - c.r2) / static_cast<double>(c.t1 - c.t2);
    const double offset = c.r1 - c.t1 * gain;
    return raw * gain + offset;
}

}  // namespace wattline::sim
