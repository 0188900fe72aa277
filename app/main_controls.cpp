// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main_controls.h"

#include "tester/tester_types.h"

namespace wattline {

std::optional<std::string> firmwareGateRefusal(std::uint8_t firmwareVersion, std::uint8_t minimum) {
    // minimum is in tenths: with 40 the gate asks for 4.0, so firmware 39 is refused with "4.0" in
    // the text and 40 or more passes.
    if (firmwareVersion >= minimum) {
        return std::nullopt;
    }
    return "This feature was added in a newer firmware version than is currently installed on "
           "the connected Wattprobe. Please update the unit to at least firmware verison " +
           std::to_string(minimum / 10) + "." + std::to_string(minimum % 10) +
           " to use this feature.";
}

std::optional<Refusal> mainButtonRefusal(MainButton button, const ButtonContext& c) {
    constexpr const char* kNoTester = "No Joulix device selected.";
    switch (button) {
        // The graphs and tests need only the port, not a connected tester.
        case MainButton::GraphsAndTests:
            if (!c.portReady) {
                return Refusal{"No Device Under Test detected."};
            }
            return std::nullopt;
        case MainButton::MessageTracer:
            if (!c.testerConnected) {
                return Refusal{kNoTester};
            }
            if (c.modelCode != kModelKT450) {
                return Refusal{
                    "Power Delivery message tracer and generator only works on KT450 testers."};
            }
            // The gate comes after the model check, so a tester of another model gets the model
            // message; true marks the refusal for the firmware-gate title.
            if (auto gate = firmwareGateRefusal(c.firmwareVersion, 40)) {
                return Refusal{*gate, true};
            }
            return std::nullopt;
        case MainButton::Configure:
            if (!c.testerConnected) {
                return Refusal{kNoTester};
            }
            return std::nullopt;
        case MainButton::Calibration:
            if (!c.testerConnected) {
                return Refusal{kNoTester};
            }
            if (c.modelCode != kModelKT450) {
                return Refusal{"Calibration only works on KT450 testers."};
            }
            return std::nullopt;
    }
    // Reached only for a value outside the enumeration, which is then allowed.
    return std::nullopt;
}

WindowRect centreOver(const WindowRect& main, int width, int height, int screenWidth,
                      int screenHeight) {
    // Centre first, then push back onto the screen: a 400-wide dialog over a 1000-wide window at x
    // 100 starts at 400; over a window at x -500 it would start at -200 and is moved to 0.
    WindowRect r{main.x + (main.width - width) / 2, main.y + (main.height - height) / 2, width,
                 height};
    if (r.x < 0) {
        r.x = 0;
    }
    if (r.y < 0) {
        r.y = 0;
    }
    if (r.x + width > screenWidth) {
        r.x = screenWidth - width;
    }
    if (r.y + height > screenHeight) {
        r.y = screenHeight - height;
    }
    return r;
}

}  // namespace wattline
