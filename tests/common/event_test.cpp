// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/event.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

using namespace std::chrono_literals;
using wattline::Event;
using wattline::waitForAny;

// An auto-reset event's single set() is taken by the first wait, so the second wait finds nothing
// even with a 10 ms timeout. A manual-reset event answers every wait until reset() clears it.
TEST(EventTest, AutoResetIsConsumedByOneWaitManualResetStays) {
    Event autoEvent(Event::Mode::AutoReset);
    autoEvent.set();
    EXPECT_TRUE(autoEvent.wait(0ms));
    EXPECT_FALSE(autoEvent.wait(10ms));

    Event manual(Event::Mode::ManualReset);
    manual.set();
    EXPECT_TRUE(manual.wait(0ms));
    EXPECT_TRUE(manual.wait(0ms));
    manual.reset();
    EXPECT_FALSE(manual.wait(10ms));
}

// With no setter, the first wait must run out its full 30 ms, measured on the steady clock. The
// second wait is woken by a set() from another thread about 20 ms later, well before its 5 s
// limit.
TEST(EventTest, WaitTimesOutAndWakesOnSetFromAnotherThread) {
    Event event(Event::Mode::AutoReset);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.wait(30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        event.set();
    });
    EXPECT_TRUE(event.wait(5s));
    setter.join();
}

// b and c are both set, so the first call returns index 1 (b, the lowest) and clears only b. The
// manual-reset c then answers every later call with 2 and stays set. Once c is reset nothing is
// signalled, and the 20 ms wait gives nullopt.
TEST(EventTest, WaitForAnyPicksLowestSignalledIndexAndConsumesOnlyIt) {
    Event a(Event::Mode::AutoReset), b(Event::Mode::AutoReset), c(Event::Mode::ManualReset);
    std::array<Event*, 3> events{&a, &b, &c};
    b.set();
    c.set();
    EXPECT_EQ(waitForAny(events, 0ms), 1U);
    EXPECT_FALSE(b.isSet());
    EXPECT_TRUE(c.isSet());
    EXPECT_EQ(waitForAny(events, 0ms), 2U);
    EXPECT_EQ(waitForAny(events, 0ms), 2U);  // manual reset stays signalled
    c.reset();
    EXPECT_EQ(waitForAny(events, 20ms), std::nullopt);
}

TEST(EventTest, WaitForAnyWakesWhenALaterEventIsSet) {
    Event a(Event::Mode::AutoReset), b(Event::Mode::AutoReset);
    std::array<Event*, 2> events{&a, &b};
    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        b.set();
    });
    // A nullopt timeout waits with no limit, so this returns only once b is set.
    EXPECT_EQ(waitForAny(events, std::nullopt), 1U);
    setter.join();
}

TEST(EventTest, ManySettersAndWaitersLoseNoAutoResetSignal) {
    Event event(Event::Mode::AutoReset);
    Event other(Event::Mode::AutoReset);
    std::array<Event*, 2> events{&other, &event};
    constexpr int kRounds = 2000;
    std::atomic<int> taken{0};
    std::thread waiter([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Only the index of event counts. other is never set, so a timeout is the only way a
            // round could be missed.
            if (waitForAny(events, 5s) == 1U) {
                ++taken;
            }
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        // Each round hands over exactly one signal; the next waits until it was consumed.
        event.set();
        // isSet() turning false means the waiter has consumed the signal. Setting again before
        // that could merge two signals into one and leave taken short of kRounds.
        while (event.isSet()) {
            std::this_thread::yield();
        }
    }
    waiter.join();
    EXPECT_EQ(taken.load(), kRounds);
}
