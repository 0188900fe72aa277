// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/danger.h"

#include <gtest/gtest.h>

#include "config/settings_mirror.h"

using namespace wattline;

// Exactly three spellings pass: all lower case, first letter capitalized, and all upper case. A
// leading or trailing blank, an extra or missing letter, any other mix of cases, and empty text
// are all refused.
TEST(DangerWordTest, OnlyTheThreeExactSpellingsPass) {
    struct Case {
        const char* word;
        bool accepted;
    };
    const Case cases[] = {
        {"twqafya", true},   {"Twqafya", true},   {"TWQAFYA", true},  {"twqafya ", false},
        {" twqafya", false}, {"twqafyas", false}, {"tWqafya", false}, {"TwQafya", false},
        {"twqafy", false},   {"", false},
    };
    for (const Case& c : cases) {
        // The word is streamed in quotes so that a failing case shows its blanks, and the empty
        // case shows as two quotes.
        EXPECT_EQ(isAcceptedDangerWord(c.word), c.accepted) << '"' << c.word << '"';
    }
}

// Every warning has its own first line and the same last four lines. Profiles has exactly one more
// line than OverCurrent, and that line is checked at index 1.
TEST(DangerTextTest, EachWarningHasItsOwnFirstLinesAndTheCommonRest) {
    const auto overCurrent = dangerTextLines(DangerWarning::OverCurrent);
    const auto holdLoad = dangerTextLines(DangerWarning::HoldLoad);
    const auto profiles = dangerTextLines(DangerWarning::Profiles);
    EXPECT_EQ(overCurrent.front(),
              "Drawing more current from the device than it claims to support is dangerous.");
    EXPECT_EQ(holdLoad.front(),
              "Voltage changes at a high load can result in a rapid increase in the power drawn.");
    // This is ASSERT rather than EXPECT so that profiles[1] is never read when the size relation
    // fails.
    ASSERT_EQ(profiles.size(), overCurrent.size() + 1);
    EXPECT_EQ(profiles[1],
              "one of these profiles can result in drawing more current than the device "
              "supports.");
    // The loop takes pointers so the same end-relative checks run on all three vectors. Each check
    // counts back from the last line: the instruction ends the text, a blank line sits three from
    // the end, and the hazard line sits four from the end.
    for (const auto* lines : {&overCurrent, &holdLoad, &profiles}) {
        EXPECT_EQ(lines->back(), "click on the 'I accept the risk' button.");
        EXPECT_EQ((*lines)[lines->size() - 2],
                  "Type the word 'twqafya' to twqafya that you want to complete this action and "
                  "then");
        EXPECT_EQ((*lines)[lines->size() - 3], "") << "the gap before the instruction";
        EXPECT_EQ((*lines)[lines->size() - 4],
                  "the USB PD tester itself and may present a serious electrocution hazard!");
    }
}

// The monitoring loop sends what the dialog stored: every sent field survives the way from the
// tester's copy into the settings and back.
TEST(SettingsMirrorTest, EverySentFieldGoesBothWays) {
    // `back` starts default-constructed. A field that either copy skips keeps its default there
    // and fails the comparison, unless m's value for it equals that default.
    TesterSettings m;
    m.loopbackEnabled = 1;
    m.estimateUpstreamVbus = 1;
    m.standardPortLimit = 900;
    m.currentLimitMode = 2;
    m.currentLimit = 3500;
    m.cableResistance = 123;
    m.profileTypeCode = 252;
    m.defaultVoltage = 15000;
    m.defaultLoad = kSettingNotSet;
    m.operatingCurrent = 2200;
    m.sinkCap2Voltage = 9000;
    m.sinkCap2Current = 2000;
    m.holdLoad = 1;
    // There are nine limits, the last not set, so the not-set marker has to survive the round trip
    // along with real values.
    m.modeLimits = {4000, 2500, 1000, 2000, 1800, 1400, 1300, 2400, kSettingNotSet};
    m.ppsEnabled = 0;
    m.automaticManagement = 1;
    m.whenVoltageNotSupported = 1;
    m.whenLoadNotSupported = 1;
    TestSettings settings;
    copyMirrorToSettings(m, settings);
    TesterSettings back;
    copySettingsToMirror(settings, back);
    EXPECT_EQ(back, m);
}

// Only 10 is shown to select Kt410. Both 20 and 0 give Kt450.
TEST(SettingsMirrorTest, TheKT410GetsTheSmallerDialog) {
    EXPECT_EQ(configRevisionFor(10), ConfigRevision::Kt410);
    EXPECT_EQ(configRevisionFor(20), ConfigRevision::Kt450);
    EXPECT_EQ(configRevisionFor(0), ConfigRevision::Kt450);
}
