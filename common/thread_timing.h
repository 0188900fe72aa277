// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace wattline {

// The threads that talk to the tester sleep for a millisecond or less between exchanges; the
// system's default timer slack (50 us on Linux) adds a twentieth to every such sleep. A program
// installs its platform's way to keep a thread's sleeps exact (platform/timer_slack.h) once at
// start-up, before those threads start; without one the threads run as they are.
using ThreadTimingSetup = void (*)();
void setTimeCriticalThreadSetup(ThreadTimingSetup setup);

// Run first on each such thread: the monitoring loop, the link worker.
void prepareTimeCriticalThread();

}  // namespace wattline
