// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/thread_timing.h"

#include <atomic>

namespace wattline {

namespace {
// An atomic pointer, so threads calling prepareTimeCriticalThread read whole whatever
// setTimeCriticalThreadSetup stored; null means none installed.
std::atomic<ThreadTimingSetup> installed{nullptr};
}  // namespace

void setTimeCriticalThreadSetup(ThreadTimingSetup setup) {
    installed = setup;
}

void prepareTimeCriticalThread() {
    if (const ThreadTimingSetup setup = installed.load()) {
        setup();
    }
}

}  // namespace wattline
