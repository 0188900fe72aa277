// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/timer_slack.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "common/thread_timing.h"

namespace wattline::platform {

// prctl's result is ignored, so a refusal leaves the thread's slack as it was.
void minimiseTimerSlack() {
#if defined(__linux__)
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void useExactSleeps() {
    // Timer slack is per thread, so the setting is registered for tester threads started later and
    // also applied to the caller now.
    setTimeCriticalThreadSetup(&minimiseTimerSlack);
    minimiseTimerSlack();
}

}  // namespace wattline::platform
