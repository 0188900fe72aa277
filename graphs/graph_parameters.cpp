// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphs/graph_parameters.h"

#include "common/text_format.h"
#include "monitor/power_control.h"

namespace wattline {

namespace {

// The fields are read like every edit of the instrument: up to 9 characters, leading digits.
constexpr std::size_t kFieldCharacters = 9;

std::string number(int value) {
    return formatText("%d", value);
}

}  // namespace

ParameterFields parameterFields(GraphType type, const TestSettings& settings,
                                const GraphWindowState& state) {
    switch (type) {
        case GraphType::VoltageVsCurrent:
            return {true, "Current Intervals (mA) each step", "Time Intervals (msec) each step",
                    number(settings.currentStepMa.load()), number(settings.timeStepMs.load())};
        case GraphType::StepResponse:
            return {true, "Initial Current (mA)", "Final Current (mA)",
                    number(state.stepInitialMa.load()), number(state.stepFinalMa.load())};
        case GraphType::RealTimeVoltage:
            break;
    }
    return {};
}

int minimumStepTimeMs(int currentIntervalMa) {
    return currentIntervalMa * 4 / 3;
}

int suggestedStepTimeMs(int currentIntervalMa) {
    return (minimumStepTimeMs(currentIntervalMa) / 50 + 1) * 50;
}

ParameterCheck checkParameters(GraphType type, std::string_view field1, std::string_view field2,
                               std::uint16_t currentLimitMa, TestSettings& settings,
                               GraphWindowState& state) {
    ParameterCheck check;
    const auto reject = [&check](std::optional<std::string>& field, std::string text,
                                 std::string message) {
        check.accepted = false;
        field = std::move(text);
        check.messages.push_back(std::move(message));
    };
    const int value1 = readDecimalField(field1, kFieldCharacters);
    const int value2 = readDecimalField(field2, kFieldCharacters);
    const int limit = currentLimitMa;

    switch (type) {
        case GraphType::RealTimeVoltage:
            break;
        case GraphType::VoltageVsCurrent: {
            if (value1 < kMinCurrentIntervalMa) {
                reject(check.field1, "5", "Minimum value for Current Intervals is 5mA");
                break;
            }
            if (value1 > kMaxCurrentIntervalMa) {
                reject(check.field1, "500", "Maximum value for Current Intervals is 500mA");
                break;
            }
            settings.currentStepMa = static_cast<std::uint16_t>(value1);
            state.graphTypeChanged = true;
            if (value2 < minimumStepTimeMs(value1)) {
                const int suggested = suggestedStepTimeMs(value1);
                reject(check.field2, number(suggested),
                       formatText("Maximum value for Time Intervals at %dmA steps is %d mSec",
                                  value1, suggested));
                break;
            }
            if (value2 > kMaxStepTimeMs) {
                reject(check.field2, "60000", "Maximum value for Time Intervals is 60000 mSec");
                break;
            }
            settings.timeStepMs = static_cast<std::uint16_t>(value2);
            break;
        }
        case GraphType::StepResponse: {
            if (value1 < 0) {
                reject(check.field1, "0", "Minimum value for Initial Current is 0mA");
                break;
            }
            if (value1 > limit) {
                reject(check.field1, number(limit),
                       formatText("Maximum value for Initial Current is %dmA", limit));
                break;
            }
            state.stepInitialMa = static_cast<std::uint16_t>(value1);
            if (value2 < 0) {
                reject(check.field2, "0", "Minimum value for Final Current is 0mA");
                break;
            }
            if (value2 > limit) {
                reject(check.field2, number(limit),
                       formatText("Maximum value for Final Current is %dmA", limit));
                break;
            }
            state.stepFinalMa = static_cast<std::uint16_t>(value2);
            break;
        }
    }
    return check;
}

}  // namespace wattline
