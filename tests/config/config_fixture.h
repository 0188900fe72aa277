// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "app/main_controls.h"
#include "config/test_configuration.h"
#include "support/scripted_prompts.h"

namespace wattline::testing {

// A tester as it leaves the factory.
inline TesterSettings factoryMirror() {
    TesterSettings m;
    m.standardPortLimit = 500;
    m.cableResistance = 80;
    return m;
}

// Firmware with every control.
inline constexpr std::uint8_t kNewest = 47;

// Danger confirmations answered from a queue (refused when it is empty), each one recorded.
class ScriptedDanger final : public DangerPrompt {
public:
    bool confirm(DangerWarning warning) override {
        asked.push_back(warning);
        if (answers.empty()) {
            return false;
        }
        const bool accepted = answers.front();
        answers.pop_front();
        return accepted;
    }
    std::deque<bool> answers;
    std::vector<DangerWarning> asked;
};

// What a successful OK did to the main window.
class RecordingEffects final : public ConfigurationEffects {
public:
    void applyCurrentLimit(std::uint16_t limitMa) override { appliedLimits.push_back(limitMa); }
    void showVbusAsUpstream(bool upstream) override { vbusUpstream.push_back(upstream); }
    void startMeasurementTimer(std::chrono::milliseconds period) override {
        timer.push_back(static_cast<int>(period.count()));
    }
    void stopMeasurementTimer() override { timer.push_back(0); }

    std::vector<std::uint16_t> appliedLimits;
    std::vector<bool> vbusUpstream;
    std::vector<int> timer;  //!< periods started, 0 for a stop
};

// One dialog opening over the process-wide records, without any window.
class ConfigFixture : public ::testing::Test {
protected:
    TestConfiguration& open(ConfigRevision revision, std::uint8_t firmware,
                            const TesterSettings& mirror = {}) {
        configuration = std::make_unique<TestConfiguration>(
            revision,
            ConfigurationContext{settings, port, requests, accepted, danger, prompts, effects,
                                 firmware, [this, firmware](std::uint8_t minimum) {
                                     if (auto refusal = firmwareGateRefusal(firmware, minimum)) {
                                         prompts.showMessage(*refusal, kFirmwareGateTitle);
                                         return false;
                                     }
                                     return true;
                                 }});
        configuration->open(mirror);
        return *configuration;
    }
    ConfigForm& form() { return configuration->form(); }

    // The messages shown so far, as texts.
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const auto& m : prompts.shown()) {
            texts.push_back(m.text);
        }
        return texts;
    }

    TestSettings settings;
    PortStatus port;
    MonitorRequests requests;
    DangerAcceptances accepted;
    ScriptedDanger danger;
    ScriptedPrompts prompts;
    RecordingEffects effects;
    std::unique_ptr<TestConfiguration> configuration;
};

}  // namespace wattline::testing
