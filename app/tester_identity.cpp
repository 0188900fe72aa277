// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tester_identity.h"

#include "common/text_format.h"

#include <array>

namespace wattline {

namespace {

// The newest released firmware, in tenths like firmwareVersion: 46 is shown as V4.6.
constexpr std::uint8_t kLatestKT450Firmware = 46;
constexpr std::uint8_t kLatestKT410Firmware = 32;

// Turns a tenths value into the decimal that %0.1f prints: 32 becomes 3.2.
double tenths(unsigned value) {
    return value / 10.0;
}

std::string outdated(std::uint8_t latest) {
    // Integer division and remainder split the tenths into whole and tenth digits: 32 gives "V3.2"
    // with no rounding.
    return "Firmware outdated: latest version is V" + std::to_string(latest / 10) + "." +
           std::to_string(latest % 10);
}

}  // namespace

std::vector<std::string> testerIdentityLines(std::uint8_t modelCode, std::uint8_t hardwareCode,
                                             std::uint8_t firmwareVersion) {
    std::vector<std::string> lines;
    if (modelCode == kModelKT410) {
        lines.push_back(formatText("Model: KT410 (Hardware Revision: %0.1f)", tenths(modelCode)));
    } else if (modelCode == kModelKT450) {
        // The KT450 line takes its revision from hardwareCode: code 12 prints "Hardware Revision:
        // 1.2".
        lines.push_back(
            formatText("Model: KT450 (Hardware Revision: %0.1f)", tenths(hardwareCode)));
    } else if (modelCode < 21) {
        lines.push_back(formatText("Hardware Revision: %0.1f", tenths(modelCode)));
    }
    lines.push_back(formatText("Firmware Version: %0.1f", tenths(firmwareVersion)));
    // The notice appears only for the two known models and only below their latest release: a
    // KT450 on 45 gets it, one on 46 does not.
    if (modelCode == kModelKT450 && firmwareVersion < kLatestKT450Firmware) {
        lines.push_back(outdated(kLatestKT450Firmware));
    } else if (modelCode == kModelKT410 && firmwareVersion < kLatestKT410Firmware) {
        lines.push_back(outdated(kLatestKT410Firmware));
    }
    return lines;
}

std::vector<std::string> testerSettingsLines(const TesterSettings& s) {
    static constexpr std::array<const char*, 9> kModeNames{
        "PD",     "USB-C",  "Battery Charging", "QC 5V",        "QC 9V",
        "QC 12V", "QC 20V", "Apple Divider",    "Samsung 5V 2A"};
    // Every value is converted to unsigned and printed as a decimal number.
    const auto line = [](const std::string& name, unsigned value) {
        return name + ": " + std::to_string(value);
    };
    std::vector<std::string> lines{
        line("Loopback enabled", s.loopbackEnabled),
        line("Estimate upstream VBUS", s.estimateUpstreamVbus),
        line("Standard port limit (mA)", s.standardPortLimit),
        line("Current limit mode", s.currentLimitMode),
        line("Current limit (mA)", s.currentLimit),
        line("Cable resistance (mOhm)", s.cableResistance),
        line("Profile type code", s.profileTypeCode),
        line("Default voltage (mV)", s.defaultVoltage),
        line("Default load (mA)", s.defaultLoad),
        line("Operating current (mA)", s.operatingCurrent),
        line("Sink capability 2 voltage (mV)", s.sinkCap2Voltage),
        line("Sink capability 2 current (mA)", s.sinkCap2Current),
        line("Hold load", s.holdLoad),
    };
    // The nine mode limits follow in kModeNames order, so modeLimits[0] is the PD limit and
    // modeLimits[8] the Samsung 5V 2A one.
    for (std::size_t i = 0; i < kModeNames.size(); ++i) {
        lines.push_back(line(std::string(kModeNames[i]) + " limit (mA)", s.modeLimits[i]));
    }
    lines.push_back(line("PPS enabled", s.ppsEnabled));
    lines.push_back(line("Automatic management", s.automaticManagement));
    lines.push_back(line("When voltage not supported", s.whenVoltageNotSupported));
    lines.push_back(line("When load not supported", s.whenLoadNotSupported));
    return lines;
}

}  // namespace wattline
