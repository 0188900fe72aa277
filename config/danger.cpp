// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/danger.h"

namespace wattline {

// Builds the warning in display order: the lines for this warning, then the hazard paragraph
// common to all three, an empty line as the gap, and the instruction naming the word that
// isAcceptedDangerWord checks. The switch has no default, so a value outside the three cases adds
// only the common text.
std::vector<std::string> dangerTextLines(DangerWarning warning) {
    std::vector<std::string> lines;
    switch (warning) {
        case DangerWarning::OverCurrent:
            lines.emplace_back(
                "Drawing more current from the device than it claims to support is dangerous.");
            break;
        case DangerWarning::HoldLoad:
            lines.emplace_back(
                "Voltage changes at a high load can result in a rapid increase in the power "
                "drawn.");
            break;
        case DangerWarning::Profiles:
            lines.emplace_back(
                "Some devices may incorrectly advertise what profiles they can support and "
                "selecting");
            lines.emplace_back(
                "one of these profiles can result in drawing more current than the device "
                "supports.");
            break;
    }
    lines.emplace_back(
        "The USB PD Tester may expose design and manufacturing flaws in the device when");
    lines.emplace_back(
        "putting the device under high load. A catastrophic failure of the device under test "
        "can");
    lines.emplace_back(
        "lead to fire, melting of the device under test, smoke, electrical shorts, destruction "
        "of");
    lines.emplace_back("the USB PD tester itself and may present a serious electrocution hazard!");
    // This empty string is the gap marker; without it the hazard paragraph and the instruction
    // would run together.
    lines.emplace_back("");
    lines.emplace_back(
        "Type the word 'twqafya' to twqafya that you want to complete this action and then");
    lines.emplace_back("click on the 'I accept the risk' button.");
    return lines;
}

// Exact comparison against three spellings: all lower case, first letter capitalised, all upper
// case. A mixed case or a trailing space fails. The word must stay the same here, in the
// instruction line and in kDangerWordRefusal.
bool isAcceptedDangerWord(std::string_view word) {
    return word == "twqafya" || word == "Twqafya" || word == "TWQAFYA";
}

}  // namespace wattline
