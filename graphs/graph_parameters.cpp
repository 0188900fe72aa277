// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphs/graph_parameters.h"

#include <algorithm>
#include "common/text_format.h"

#include "monitor/voltage_window.h"

namespace wattline {

namespace {

// Describes the two parameter fields the graph window shows for each graph type and checks what
// the user typed into them, storing accepted values in the test settings or the window state.
// readWholeNumber turns text into an integer held at the field ceiling; checkParameters reads both
// fields and checks the first before the second, storing the first as soon as it passes, so a
// refused second field leaves the first in force. Each refusal marks the check not accepted, gives
// the text to put back into that field and adds a message; the real-time graph has no fields and
// nothing to check.
std::string number(int value) {
    return formatText("%d", value);
}

// What a refused text is called in its message: short enough for one line.
std::string quoted(std::string_view text) {
    constexpr std::size_t kShown = 16;
    // E.g. a 20-character text is shown as its first 16 characters followed by ... inside the
    // quotes.
    return "\"" + std::string(text.substr(0, kShown)) + (text.size() > kShown ? "...\"" : "\"");
}

std::string notANumber(std::string_view text, const char* what, int low, int high,
                       const char* unit) {
    return formatText("%s is not a whole number. Enter the %s as a whole number from %d to %d %s.",
                      quoted(text).c_str(), what, low, high, unit);
}

}  // namespace

ParameterFields parameterFields(GraphType type, const TestSettings& settings,
                                const GraphWindowState& state) {
    switch (type) {
        case GraphType::VoltageVsCurrent:
            return {true,
                    "Current Intervals (mA) each step",
                    "Time Intervals (msec) each step",
                    number(settings.currentStepMa.load()),
                    number(settings.timeStepMs.load()),
                    kMaxCurrentIntervalMa,
                    kMaxStepTimeMs};
        case GraphType::StepResponse:
            // No current limit is above this; the check names the source's own.
            return {true,
                    "Initial Current (mA)",
                    "Final Current (mA)",
                    number(state.stepInitialMa.load()),
                    number(state.stepFinalMa.load()),
                    kMaxCurrentLimitMa,
                    kMaxCurrentLimitMa};
        case GraphType::RealTimeVoltage:
            break;
    }
    return {};
}

int minimumStepTimeMs(int currentIntervalMa) {
    // Integer division: 100 mA steps need 133 ms, 5 mA steps need 6 ms.
    return currentIntervalMa * 4 / 3;
}

int suggestedStepTimeMs(int currentIntervalMa) {
    // The next multiple of 50 strictly above the minimum, even when the minimum already is one:
    // 100 mA gives 133 and then 150, 75 mA gives 100 and then 150.
    return (minimumStepTimeMs(currentIntervalMa) / 50 + 1) * 50;
}

std::optional<int> readWholeNumber(std::string_view text) {
    // Only spaces and tabs are trimmed; a '+' sign, inner blanks and a lone '-' are all refused.
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        // Past any field's range: held there, so that the range check names the limit.
        value = std::min<long long>(value * 10 + (c - '0'), kFieldNumberCeiling);
    }
    // Thanks to the cap, a very long run of digits reads as the ceiling, or minus it, instead of
    // overflowing.
    return static_cast<int>(negative ? -value : value);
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
    const std::optional<int> read1 = readWholeNumber(field1);
    const std::optional<int> read2 = readWholeNumber(field2);
    // The zero fallback is never judged: each branch refuses an unread field before looking at its
    // value.
    const int value1 = read1.value_or(0);
    const int value2 = read2.value_or(0);
    const int limit = currentLimitMa;

    // A text that is no whole number is refused, never read as 0, and the field goes back to
    // the value in force.
    switch (type) {
        case GraphType::RealTimeVoltage:
            break;
        case GraphType::VoltageVsCurrent: {
            if (!read1) {
                reject(check.field1, number(settings.currentStepMa.load()),
                       notANumber(field1, "current interval", kMinCurrentIntervalMa,
                                  kMaxCurrentIntervalMa, "mA"));
                break;
            }
            if (value1 < kMinCurrentIntervalMa) {
                reject(check.field1, "5", "Minimum value for Current Intervals is 5mA");
                break;
            }
            if (value1 > kMaxCurrentIntervalMa) {
                reject(check.field1, "500", "Maximum value for Current Intervals is 500mA");
                break;
            }
            settings.currentStepMa = static_cast<std::uint16_t>(value1);
            // The flag is raised as soon as the interval is stored, even when the time field is
            // then refused.
            state.graphTypeChanged = true;
            if (!read2) {
                reject(check.field2, number(settings.timeStepMs.load()),
                       notANumber(field2, "time interval", minimumStepTimeMs(value1),
                                  kMaxStepTimeMs, "ms"));
                break;
            }
            if (value2 < minimumStepTimeMs(value1)) {
                // A too-short time puts back the suggested value, e.g. 100 mA steps with 120 ms
                // put back 150.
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
            if (!read1) {
                reject(check.field1, number(state.stepInitialMa.load()),
                       notANumber(field1, "initial current", 0, limit, "mA"));
                break;
            }
            // Negative numbers get through readWholeNumber, so they are refused here.
            if (value1 < 0) {
                reject(check.field1, "0", "Minimum value for Initial Current is 0mA");
                break;
            }
            // The upper bound is the current limit passed in, not the field maximum
            // parameterFields reports.
            if (value1 > limit) {
                reject(check.field1, number(limit),
                       formatText("Maximum value for Initial Current is %dmA", limit));
                break;
            }
            // Stored before the final current is read, so it stays even when the final current is
            // refused.
            state.stepInitialMa = static_cast<std::uint16_t>(value1);
            if (!read2) {
                reject(check.field2, number(state.stepFinalMa.load()),
                       notANumber(field2, "final current", 0, limit, "mA"));
                break;
            }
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
