// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/test_settings.h"
#include "graphs/graph_window_state.h"

namespace wattline {

inline constexpr const char* kGraphErrorTitle = "Watbench Error";

// The two parameter fields of a graph type: labels, values, whether they are shown, and the
// largest value each takes (the window refuses longer numbers as they are typed).
struct ParameterFields {
    bool visible = false;
    std::string label1;
    std::string label2;
    std::string value1;
    std::string value2;
    int max1 = 0;
    int max2 = 0;
};

ParameterFields parameterFields(GraphType type, const TestSettings& settings,
                                const GraphWindowState& state);

// The outcome of checking the parameter fields: the corrected field texts and the messages to
// show (title kGraphErrorTitle), in order.
struct ParameterCheck {
    bool accepted = true;
    std::optional<std::string> field1;
    std::optional<std::string> field2;
    std::vector<std::string> messages;
};

// Checks the fields of `type` and stores what is accepted: the sweep's current and time
// intervals in `settings` (an accepted current interval also marks the graph type changed, as
// the X axis depends on it), the step response currents in `state`. The checking stops at the
// first rejected field. A text that is no whole number is refused with a message naming it, and
// its field goes back to the value in force.
ParameterCheck checkParameters(GraphType type, std::string_view field1, std::string_view field2,
                               std::uint16_t currentLimitMa, TestSettings& settings,
                               GraphWindowState& state);

// A field's text as a whole number: blanks around it are allowed, a minus in front, then digits
// only (letters, blanks inside, an empty field: nothing). A number beyond any field's range
// reads as kFieldNumberCeiling.
inline constexpr int kFieldNumberCeiling = 999999999;
std::optional<int> readWholeNumber(std::string_view text);

// The shortest step time the sweep allows for a current interval, and the value offered instead
// of a shorter one.
int minimumStepTimeMs(int currentIntervalMa);
int suggestedStepTimeMs(int currentIntervalMa);

inline constexpr int kMinCurrentIntervalMa = 5;
inline constexpr int kMaxCurrentIntervalMa = 500;
inline constexpr int kMaxStepTimeMs = 60000;

}  // namespace wattline
