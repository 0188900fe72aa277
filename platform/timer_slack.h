// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace wattline::platform {

// Asks the system to wake the calling thread as close to its sleep's end as it can (Linux:
// PR_SET_TIMERSLACK of 1 ns instead of the default 50 us). Elsewhere, or when refused, nothing
// changes.
void minimiseTimerSlack();

// Installs minimiseTimerSlack for the threads that talk to the tester, and applies it to the
// calling thread.
void useExactSleeps();

}  // namespace wattline::platform
