// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chart/chart_canvas.h"
#include "chart/line_chart.h"

namespace wattline {

class TraceStore;

inline constexpr Rgb kCurrentTraceColour{230, 120, 0};
inline constexpr Rgb kMessageMarkerColour{130, 60, 190};

// A traced PD message on the real-time graph's time axis.
struct MessageMarker {
    std::int64_t timeUs = 0;     //!< on the session clock the readings share
    std::uint64_t sequence = 0;  //!< its line in the trace store
    std::string name;
    friend bool operator==(const MessageMarker&, const MessageMarker&) = default;
};

// The traced messages of the last seconds, read from the tracer's store as they arrive.
// Lines without a host time (read from a file) have no place on the axis and are skipped.
// Used on one thread (the window's); the store itself may be appended to meanwhile.
class MessageMarkerFeed {
public:
    explicit MessageMarkerFeed(const TraceStore& store) : store_(store) {}

    // Takes the lines appended since the last call and forgets markers older than keepFromUs.
    // True when the markers changed.
    bool update(std::int64_t keepFromUs);
    // The markers from fromUs to toUs, oldest first; GoodCRC only when asked for.
    std::vector<MessageMarker> between(std::int64_t fromUs, std::int64_t toUs,
                                       bool withGoodCrc) const;

private:
    const TraceStore& store_;
    std::uint64_t next_ = 0;  //!< the first store sequence not read yet
    std::deque<MessageMarker> markers_;
};

// The real-time graph's window on the session clock: the time of each entry, oldest first;
// entry i is drawn at the chart's sample i. Entries are about a millisecond apart, but a slow
// pass of the graph's loop makes a wider step, so times are looked up, not worked out.
struct LiveWindow {
    std::vector<std::int64_t> timesUs;
    // The entry nearest to a time, or none outside the window.
    std::optional<int> entryAt(std::int64_t timeUs) const;
};

// A marker as drawn: its x on the canvas and its line, for clicks.
struct DrawnMarker {
    int x = 0;
    std::uint64_t sequence = 0;
};

// The right-hand axis' full scale for currents up to maxA: whole amperes, at least 1 A.
float currentFullScale(float maxA);

// Over the chart's last draw: the total current of each entry as a second trace against a
// right-hand axis from 0 to fullScaleA (ticks and labels inside the plot's right edge), and
// each marker as a thin vertical line with its name at the top, names stacked in three rows
// so that close messages stay readable. Returns where the markers went.
std::vector<DrawnMarker> drawLiveOverlay(const LineChart& chart, ChartCanvas& canvas,
                                         const LiveWindow& window, std::span<const float> currents,
                                         float fullScaleA, std::span<const MessageMarker> markers);

// The line of the marker nearest to x within `tolerance` pixels.
std::optional<std::uint64_t> markerNear(std::span<const DrawnMarker> drawn, int x, int tolerance);

}  // namespace wattline
