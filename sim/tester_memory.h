// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tester/tester_types.h"

namespace wattline::sim {

// The simulated tester's stored settings in their wire form. Which settings exist depends on the
// firmware version, as on the real instrument: 0-4 always, 5-8 from 3.8, 9-18 from 4.1, 22-26
// from 4.2.
class SettingsMemory {
public:
    explicit SettingsMemory(std::uint8_t firmwareVersion);

    bool exists(std::uint8_t index) const;
    // The value bytes that ReadSetting returns; empty for a setting this firmware lacks.
    std::vector<std::uint8_t> read(std::uint8_t index) const;
    // Stores a WriteSetting value. False (nothing stored) for an unknown setting or a value of
    // the wrong width.
    bool write(std::uint8_t index, std::span<const std::uint8_t> value);

    const TesterSettings& values() const { return values_; }
    TesterSettings& values() { return values_; }

private:
    std::uint8_t firmware_;
    TesterSettings values_;
};

// Two-point calibration of the two measuring channels (0 VBUS, 1 current).
class CalibrationMemory {
public:
    static constexpr std::size_t kChannels = 2;

    bool valid(std::uint8_t channel) const { return channel < kChannels; }
    const CalibrationRecord& record(std::uint8_t channel) const { return records_.at(channel); }
    void store(std::uint8_t channel, const CalibrationRecord& record);
    void reset(std::uint8_t channel);

    // A raw reading with the channel's gain and offset applied; unchanged when the channel is
    // not calibrated or its two points coincide.
    double apply(std::uint8_t channel, double raw) const;

private:
    std::array<CalibrationRecord, kChannels> records_{};
};

}  // namespace wattline::sim
