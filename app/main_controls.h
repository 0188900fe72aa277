// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wattline {

inline constexpr const char* kMainErrorTitle = "Wattline: Error";
inline constexpr const char* kFirmwareGateTitle = "Firmware out of date";

// The firmware gate: nothing when the tester's firmware is at least minimum (tenths), else the
// message to show under kFirmwareGateTitle.
std::optional<std::string> firmwareGateRefusal(std::uint8_t firmwareVersion, std::uint8_t minimum);

// What the main window knows when a button is pressed.
struct ButtonContext {
    bool testerConnected = false;
    bool portReady = false;
    std::uint8_t modelCode = 0;
    std::uint8_t firmwareVersion = 0;
};

enum class MainButton { GraphsAndTests, MessageTracer, Configure, Calibration };

// The refusal message (title kMainErrorTitle) for a button whose dialog cannot open now, or the
// firmware gate's refusal (title kFirmwareGateTitle) as {text, gate}. Nothing when it may open.
struct Refusal {
    std::string text;
    bool firmwareGate = false;
};
std::optional<Refusal> mainButtonRefusal(MainButton button, const ButtonContext& context);

// While no tester is connected, the buttons that need one are disabled with this tooltip (the
// refusals above stay for a connected tester that cannot do the thing).
inline constexpr const char* kNeedsTesterTip =
    "No tester is connected: plug one in and choose it under Device, or start Wattline with its "
    "simulated tester (wattline --demo).";

// Started with no tester at all, the no-device message also says how to get one and offers the
// simulated tester.
inline constexpr const char* kNoTesterHelp =
    "\nOn Linux, the udev rule installed with Wattline gives you access to the testers (or join "
    "the dialout group and log in again).\n\nYou can also try Wattline with its simulated tester.";
inline constexpr const char* kStartSimulatedAction = "Start &Simulated Tester";

// Where a dialog opens: centred over the main window, kept on the screen.
struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
WindowRect centreOver(const WindowRect& mainWindow, int dialogWidth, int dialogHeight,
                      int screenWidth, int screenHeight);

}  // namespace wattline
