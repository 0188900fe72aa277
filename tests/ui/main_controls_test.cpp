// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main_controls.h"

#include <gtest/gtest.h>

using namespace wattline;

// Equal installed and required versions pass. One below the requirement gets the refusal, and 40
// is spelled out as 4.0 in its text.
TEST(FirmwareGateTest, RefusesOlderFirmwareWithTheVersionSpelledOut) {
    EXPECT_EQ(firmwareGateRefusal(40, 40), std::nullopt);
    EXPECT_EQ(firmwareGateRefusal(39, 40),
              "This feature was added in a newer firmware version than is currently installed on "
              "the connected Wattprobe. Please update the unit to at least firmware verison 4.0 "
              "to use this feature.");
}

TEST(MainButtonTest, RefusalsByButtonAndTester) {
    // The last two values match the model codes and firmware numbers the window tests give their
    // simulators. kt450Old differs from kt450 in its second flag and in firmware 39, under the
    // gate of 40.
    const ButtonContext none{};
    const ButtonContext kt410{true, true, 10, 32};
    const ButtonContext kt450Old{true, false, 20, 39};
    const ButtonContext kt450{true, true, 20, 46};
    struct Case {
        MainButton button;
        ButtonContext context;
        std::optional<std::string> text;
        bool gate;
    };
    // kt450Old's false second flag is what the GraphsAndTests rows tie to the no-device-under-test
    // refusal, since kt410 passes with that flag true. Only the firmware-gated row expects gate
    // true, and its text comes from firmwareGateRefusal itself so the two stay in step.
    const Case cases[] = {
        {MainButton::GraphsAndTests, none, "No Device Under Test detected.", false},
        {MainButton::GraphsAndTests, kt450Old, "No Device Under Test detected.", false},
        {MainButton::GraphsAndTests, kt410, std::nullopt, false},
        {MainButton::MessageTracer, none, "No Joulix device selected.", false},
        {MainButton::MessageTracer, kt410,
         "Power Delivery message tracer and generator only works on KT450 testers.", false},
        {MainButton::MessageTracer, kt450Old, firmwareGateRefusal(39, 40), true},
        {MainButton::MessageTracer, kt450, std::nullopt, false},
        {MainButton::Configure, none, "No Joulix device selected.", false},
        {MainButton::Configure, kt410, std::nullopt, false},
        {MainButton::Calibration, none, "No Joulix device selected.", false},
        {MainButton::Calibration, kt410, "Calibration only works on KT450 testers.", false},
        {MainButton::Calibration, kt450, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto refusal = mainButtonRefusal(c.button, c.context);
        // Checks presence before text, and names the failing button by its enum value, because the
        // table has no other label per row.
        ASSERT_EQ(refusal.has_value(), c.text.has_value()) << static_cast<int>(c.button);
        if (refusal) {
            EXPECT_EQ(refusal->text, *c.text);
            EXPECT_EQ(refusal->firmwareGate, c.gate);
        }
    }
}

TEST(CentreOverTest, CentresAndKeepsOnScreen) {
    const WindowRect main{100, 50, 900, 700};
    // Centred over the main rect: x = 100 + (900 - 301) / 2 = 100 + 299 = 399 with integer
    // division, and y = 50 + (700 - 200) / 2 = 300.
    const WindowRect centred = centreOver(main, 301, 200, 1920, 1080);
    EXPECT_EQ(centred.x, 100 + (900 - 301) / 2);
    EXPECT_EQ(centred.y, 50 + 250);
    // Centring over this rect gives x = -500 + (100 - 300) / 2 = -600 and y = -500. Both are
    // pulled up to the screen's edge at 0.
    EXPECT_EQ(centreOver({-500, -400, 100, 100}, 300, 300, 1920, 1080).x, 0);
    EXPECT_EQ(centreOver({-500, -400, 100, 100}, 300, 300, 1920, 1080).y, 0);
    // Centring gives x = 1850 and y = 1050, past the last positions that keep the window on
    // screen. These are 1920 - 300 = 1620 and 1080 - 200 = 880, where it is clamped.
    const WindowRect right = centreOver({1800, 1000, 400, 300}, 300, 200, 1920, 1080);
    EXPECT_EQ(right.x, 1920 - 300);
    EXPECT_EQ(right.y, 1080 - 200);
}
