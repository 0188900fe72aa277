// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <deque>
#include <set>

namespace wattline {

// The last second of the real-time voltage graph: times (ms since the run started), voltages and
// total currents (A) of up to 1000 entries, one per elapsed millisecond. Readings further apart
// than a millisecond are joined by evenly spaced entries in between, so that the 1000 entries
// always span about a second whatever the reading rate.
class RealTimeTrace {
public:
    static constexpr std::size_t kCapacity = 1000;

    void clear();
    // Fills the gap since the newest entry, then appends (timeMs, voltage, currentA); the oldest
    // entries go beyond kCapacity.
    // Returns how many entries were appended.
    std::size_t add(float timeMs, float voltage, float currentA = 0.0F);

    std::size_t size() const { return times_.size(); }
    float time(std::size_t i) const { return times_[i]; }
    float voltage(std::size_t i) const { return voltages_[i]; }
    float current(std::size_t i) const { return currents_[i]; }

private:
    void append(float timeMs, float voltage, float currentA);

    std::deque<float> times_;
    std::deque<float> voltages_;
    std::deque<float> currents_;
};

// The ripple of the last 1000 voltages: highest minus lowest. Kept in arrival order and in value
// order, so that each new voltage costs one ordered insertion and at most one removal.
class RippleWindow {
public:
    static constexpr std::size_t kCapacity = 1000;

    // Passes v through the window and returns the ripple.
    float add(float v);
    std::size_t size() const { return arrival_.size(); }

private:
    std::deque<float> arrival_;
    std::multiset<float> sorted_;
};

}  // namespace wattline
