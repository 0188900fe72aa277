// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphs/live_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "chart/display_scale.h"
#include "common/text_format.h"
#include "pdtrace/trace_line.h"
#include "pdtrace/trace_store.h"

namespace wattline {

namespace {

// Lines read from the store per update at most: a flood is taken over several updates rather
// than in one long pause of the window's thread.
constexpr std::uint32_t kLinesPerUpdate = 4096;

// Strips only space characters from both ends; the result is a view into the caller's text, so it
// lives no longer than that text.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    return text;
}

}  // namespace

// Reads at most kLinesPerUpdate lines per call, so a backlog of 10000 lines takes three calls;
// markers are appended in store order, and changed reports both new and pruned markers.
bool MessageMarkerFeed::update(std::int64_t keepFromUs) {
    bool changed = false;
    const LogSequenceRange range = store_.sequenceRange();
    // Lines the store has already dropped are skipped: with next_ at 10 and the store starting at
    // 50, reading resumes at 50.
    next_ = std::max(next_, range.first);
    if (next_ < range.end) {
        const std::vector<TraceStore::Line> lines = store_.linesFrom(next_, kLinesPerUpdate);
        for (const TraceStore::Line& line : lines) {
            // Advanced for every line read, kept or skipped, so the next call starts after the
            // last line returned.
            next_ = line.sequence + 1;
            if (line.timeUs == kNoTraceTime || line.timeUs < keepFromUs) {
                continue;
            }
            // Names are trimmed here, so the exact "GoodCRC" comparison in between() matches names
            // padded with spaces.
            const std::string_view name = trimmed(parseTraceLine(line.text).messageType);
            markers_.push_back({line.timeUs, line.sequence, std::string(name)});
            changed = true;
        }
    }
    // Prunes from the front only and stops at the first marker at or after keepFromUs.
    while (!markers_.empty() && markers_.front().timeUs < keepFromUs) {
        markers_.pop_front();
        changed = true;
    }
    return changed;
}

// Both bounds are inclusive; every stored marker is scanned and the order of markers_ is kept.
std::vector<MessageMarker> MessageMarkerFeed::between(std::int64_t fromUs, std::int64_t toUs,
                                                      bool withGoodCrc) const {
    std::vector<MessageMarker> result;
    for (const MessageMarker& marker : markers_) {
        if (marker.timeUs >= fromUs && marker.timeUs <= toUs &&
            (withGoodCrc || marker.name != "GoodCRC")) {
            result.push_back(marker);
        }
    }
    return result;
}

// Relies on timesUs ascending; times before the first entry or after the last give none.
std::optional<int> LiveWindow::entryAt(std::int64_t timeUs) const {
    if (timesUs.empty() || timeUs < timesUs.front() || timeUs > timesUs.back()) {
        return std::nullopt;
    }
    // after is the first entry at or past timeUs; the previous entry is chosen only when strictly
    // nearer, so ties go to the later one: times 1000, 2000, 3500 give entry 1 for 2700 (700 vs
    // 800) and entry 2 for 2750 (750 each).
    const auto after = std::lower_bound(timesUs.begin(), timesUs.end(), timeUs);
    auto nearest = after;
    if (after != timesUs.begin() &&
        (after == timesUs.end() || *after - timeUs > timeUs - after[-1])) {
        nearest = after - 1;
    }
    return static_cast<int>(nearest - timesUs.begin());
}

// The negated test also sends NaN to 1 A; otherwise rounds up and caps at 100 A, so 2.3 gives 3
// and 250 gives 100.
float currentFullScale(float maxA) {
    if (!(maxA > 1.0F)) {
        return 1.0F;
    }
    return std::ceil(std::min(maxA, 100.0F));
}

std::vector<DrawnMarker> drawLiveOverlay(const LineChart& chart, ChartCanvas& canvas,
                                         const LiveWindow& window, std::span<const float> currents,
                                         float fullScaleA, std::span<const MessageMarker> markers) {
    std::vector<DrawnMarker> drawn;
    const std::optional<ChartRect> drawnPlot = chart.DrawnPlotRect();
    // A chart not drawn yet, an empty plot or a non-positive (or NaN) full scale draws nothing and
    // reports no markers.
    if (!drawnPlot || drawnPlot->empty() || !(fullScaleA > 0.0F)) {
        return drawn;
    }
    const ChartRect plot = *drawnPlot;
    const ChartFont font{scaledPixels(11)};
    const int textHeight = canvas.measureText(font, "0").height;

    // The right-hand axis: a tick and a label per ampere (per 5 A above 10 A).
    const int step = fullScaleA > 10.0F ? 5 : 1;
    const ChartPen axisPen{{kCurrentTraceColour, 255}, 1, LineStyle::Solid};
    // Maps amperes linearly with 0 A on plot.bottom - 1 and fullScaleA plot.height() - 1 pixels
    // above it; values outside the scale are pinned to its ends.
    const auto yOf = [&](float amperes) {
        const float clamped = std::clamp(amperes, 0.0F, fullScaleA);
        return plot.bottom - 1 -
               static_cast<int>(
                   std::lround(clamped / fullScaleA * static_cast<float>(plot.height() - 1)));
    };
    // The float comparison includes the full scale itself: 3 A ticks 0 to 3, while 12 A with step
    // 5 ticks 0, 5 and 10.
    for (int a = 0; static_cast<float>(a) <= fullScaleA; a += step) {
        const int y = yOf(static_cast<float>(a));
        canvas.drawLine({plot.right - scaledPixels(6), y}, {plot.right, y}, axisPen);
        const std::string label = formatText("%d A", a);
        const TextSize size = canvas.measureText(font, label);
        // Centres the label on its tick but keeps it wholly inside the plot's height.
        const int top = std::clamp(y - size.height / 2, plot.top, plot.bottom - size.height);
        canvas.drawText(font, {plot.right - scaledPixels(8) - size.width, top}, label,
                        kCurrentTraceColour);
    }

    // Its legend beside the acceptable range's, under the chart.
    const ChartFont legendFont{scaledPixels(14)};
    const int legendX = scaledPixels(260);
    const int legendY = chart.Height() + scaledPixels(5);
    const int lineY = legendY + canvas.measureText(legendFont, "0").height / 2;
    canvas.drawLine({legendX, lineY}, {legendX + scaledPixels(25), lineY},
                    {{kCurrentTraceColour, 255}, 2, LineStyle::Solid});
    canvas.drawText(legendFont, {legendX + scaledPixels(35), legendY}, "Total Current (right axis)",
                    Rgb{0, 0, 0});

    // Everything from here to clearClip stays inside the plot; the single return below keeps the
    // clip from leaking into later drawing.
    canvas.setClip(plot);
    // Uses the shorter of the two lists so neither is indexed past its end; entries the chart
    // gives no x for are left out of the line.
    const auto count = std::min<std::size_t>(currents.size(), window.timesUs.size());
    if (count > 1) {
        std::vector<ChartPoint> points;
        points.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::optional<int> x = chart.SampleX(static_cast<int>(i));
            if (x) {
                points.push_back({*x, yOf(currents[i])});
            }
        }
        canvas.drawPolyline(points, axisPen);
    }

    const ChartPen markerPen{{kMessageMarkerColour, 255}, 1, LineStyle::Solid};
    int row = 0;
    // Skipped markers do not advance row, so names cycle through three rows among drawn markers
    // only and the fourth returns to the top.
    for (const MessageMarker& marker : markers) {
        const std::optional<int> entry = window.entryAt(marker.timeUs);
        if (!entry) {
            continue;
        }
        const std::optional<int> x = chart.SampleX(*entry);
        if (!x) {
            continue;
        }
        canvas.drawLine({*x, plot.top}, {*x, plot.bottom - 1}, markerPen);
        canvas.drawText(font, {*x + 2, plot.top + 2 + row * textHeight}, marker.name,
                        kMessageMarkerColour);
        row = (row + 1) % 3;
        drawn.push_back({*x, marker.sequence});
    }
    canvas.clearClip();
    return drawn;
}

// Starting at tolerance + 1 admits only distances up to tolerance; the strict comparison keeps the
// earlier of equally near markers, so with tolerance 3, markers at 10 and 14 and a click at 12,
// the one at 10 wins.
std::optional<std::uint64_t> markerNear(std::span<const DrawnMarker> drawn, int x, int tolerance) {
    std::optional<std::uint64_t> best;
    int bestDistance = tolerance + 1;
    for (const DrawnMarker& marker : drawn) {
        const int distance = std::abs(marker.x - x);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = marker.sequence;
        }
    }
    return best;
}

}  // namespace wattline
