// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace wattline {

// The three risks that a typed word must confirm.
enum class DangerWarning {
    OverCurrent,  //!< drawing more current than the source advertises (limit modes 1 and 2)
    HoldLoad,     //!< changing voltage while holding a high load
    Profiles,     //!< unlocking profiles that devices may advertise wrongly
};

inline constexpr const char* kDangerTitle = "Danger";
inline constexpr const char* kDangerWordRefusal =
    "Type the word 'twqafya' and then click on the 'I accept the risk' button";
inline constexpr const char* kDangerWordRefusalTitle = "Watbench";

// The warning's text, top to bottom; an empty line marks the small gap before the instruction.
std::vector<std::string> dangerTextLines(DangerWarning warning);

// Only the three exact spellings pass: no trimming, no other capitalisation.
bool isAcceptedDangerWord(std::string_view word);

// Asks the user to confirm a risk: true when accepted. The window shows the "Danger" dialog;
// tests and the command line answer themselves.
class DangerPrompt {
public:
    DangerPrompt() = default;
    DangerPrompt(const DangerPrompt&) = delete;
    DangerPrompt& operator=(const DangerPrompt&) = delete;
    virtual ~DangerPrompt() = default;

    virtual bool confirm(DangerWarning warning) = 0;
};

// Risks the user accepted in this run, each asked at most once. Process-wide; touched by the
// user-interface thread only, atomic so that any thread may look.
struct DangerAcceptances {
    std::atomic<bool> allowOverLimit{false};
    std::atomic<bool> forceLimit{false};
    std::atomic<bool> unlockProfiles{false};
    std::atomic<bool> holdLoad{false};
};

}  // namespace wattline
