// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/text_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "app/tester_identity.h"
#include "monitor/profiles.h"

namespace wattline {
namespace {

// The program runs in the user's locale (the GUI toolkit switches to it at start-up); its texts
// still use the point, as the log, the saved files and scripts reading the command line expect.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8"}) {
            if (std::setlocale(LC_ALL, name) != nullptr) {
                active_ = true;
                break;
            }
        }
        if (!active_) {
            GTEST_SKIP() << "no locale with a decimal comma is installed";
        }
        ASSERT_EQ(*std::localeconv()->decimal_point, ',');
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }

private:
    bool active_ = false;
};

TEST_F(CommaLocale, FormattedNumbersKeepThePoint) {
    EXPECT_EQ(formatText("%.2f V", 5.0), "5.00 V");
    EXPECT_EQ(formatText("V=%.3fV, I=%dmA", 4.75, 1500), "V=4.750V, I=1500mA");
    EXPECT_EQ(testerIdentityLines(20, 21, 46).at(0), "Model: KT450 (Hardware Revision: 2.1)");
    ProfileEntry fixed;
    fixed.word = ProfileEntry::makeWord(1, kFamilyPd, kSubtypeFixed);
    fixed.minMv = 5000;
    fixed.maxMv = 5000;
    fixed.maxMa = 3000;
    EXPECT_EQ(voltageListText(fixed, 0, 20, ListForm::Attach), "PD-FIX 5.00V");
}

}  // namespace
}  // namespace wattline
