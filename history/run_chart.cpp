// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/run_chart.h"

#include <algorithm>
#include <cmath>

#include "chart/chart_geometry.h"
#include "common/text_format.h"

namespace wattline::history {

namespace {

// Labels under every sample stay readable up to this many samples; beyond it they are hidden.
constexpr std::size_t kMostLabelledSamples = 120;

// Qualify, and any value outside the listed kinds, falls through to the plain title.
const char* chartTitle(TestKind test) {
    switch (test) {
        case TestKind::Sweep:
            return "Voltage vs. Current";
        case TestKind::Step:
            return "Step Response";
        case TestKind::Realtime:
            return "Real-Time Voltage";
        case TestKind::Qualify:
            break;
    }
    return "Voltage";
}

const char* xAxisTitle(TestKind test) {
    switch (test) {
        case TestKind::Sweep:
            return "Current (mA)";
        case TestKind::Step:
            return "Time (us)";
        case TestKind::Realtime:
            return "Time (ms)";
        case TestKind::Qualify:
            break;
    }
    return "Row";
}

// The x values of every run, in order, once each; evenly thinned to what a chart holds.
std::vector<double> sharedXs(const std::vector<const Run*>& runs) {
    // The xs of all runs are pooled, sorted and deduplicated. Thinning takes index
    // i*(n-1)/(most-1), so the first and last are always kept. For 5 xs thinned to 3, the indices
    // are 0, 2 and 4.
    std::vector<double> xs;
    for (const Run* run : runs) {
        for (const RunRow& row : run->rows) {
            xs.push_back(runChartX(run->test, row));
        }
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    const auto most = static_cast<std::size_t>(kMaxChartSamples);
    if (xs.size() > most) {
        std::vector<double> thinned;
        thinned.reserve(most);
        for (std::size_t i = 0; i < most; ++i) {
            thinned.push_back(xs[i * (xs.size() - 1) / (most - 1)]);
        }
        xs = std::move(thinned);
    }
    return xs;
}

// The run's voltage at each x (in order), on the straight line between the rows around it;
// nothing outside its rows. Rows are kept in the order they were measured, which is by x.
std::vector<float> voltagesAt(const Run& run, const std::vector<double>& xs) {
    // Slots start as kNoValue, and those before a run's first row or after its last are left that
    // way.
    std::vector<float> voltages(xs.size(), kNoValue);
    const auto& rows = run.rows;
    // next only moves forward because xs is sorted, so each row is passed once over the whole
    // loop.
    std::size_t next = 0;  // the first row at or beyond x
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double x = xs[i];
        while (next < rows.size() && runChartX(run.test, rows[next]) < x) {
            ++next;
        }
        // Past the last row no later x can be reached, so the rest stay empty.
        if (next == rows.size()) {
            break;
        }
        const double xNext = runChartX(run.test, rows[next]);
        if (xNext == x) {
            voltages[i] = static_cast<float>(rows[next].voltageV);
        } else if (next > 0) {
            const RunRow& before = rows[next - 1];
            const double share =
                (x - runChartX(run.test, before)) / (xNext - runChartX(run.test, before));
            voltages[i] = static_cast<float>(before.voltageV +
                                             share * (rows[next].voltageV - before.voltageV));
        }
    }
    return voltages;
}

}  // namespace

void drawRunLegend(ChartCanvas& canvas, const LineChart& chart,
                   const std::vector<std::string>& names) {
    const ChartRect plot = chart.PlotRect();
    const ChartFont font{12};
    constexpr int kLine = 24;  // the sample line before each name
    constexpr int kGap = 6;
    int widest = 0;
    for (const std::string& name : names) {
        widest = std::max(widest, canvas.measureText(font, name).width);
    }
    const int height = canvas.measureText(font, "Ag").height;
    // The box is right-aligned and sized to the widest name, but its left edge never passes the
    // plot's left edge plus a gap.
    const int left = std::max(plot.left + kGap, plot.right - widest - kLine - 3 * kGap);
    const int boxHeight = static_cast<int>(names.size()) * height + 2 * kGap;
    canvas.fillRect({left, plot.top + kGap, plot.right - kGap, plot.top + kGap + boxHeight},
                    Rgba{{255, 255, 255}, 230});
    const Rgb colours[kMaxChartSeries] = {kFirstRunColour, kSecondRunColour};
    // The box height counts every name, but only the first kMaxChartSeries names get a line and a
    // label.
    for (std::size_t i = 0; i < names.size() && i < kMaxChartSeries; ++i) {
        const int top = plot.top + 2 * kGap + static_cast<int>(i) * height;
        const int middle = top + height / 2;
        canvas.drawLine({left + kGap, middle}, {left + kGap + kLine, middle},
                        ChartPen{Rgba{colours[i], 255}, 2, LineStyle::Solid});
        canvas.drawText(font, {left + 2 * kGap + kLine, top}, names[i], colours[i]);
    }
}

// A missing value places the row at 0. Real-time times are stored in µs and returned in ms.
double runChartX(TestKind test, const RunRow& row) {
    switch (test) {
        case TestKind::Sweep:
            return row.currentMa.value_or(0.0);
        case TestKind::Step:
            return row.timeUs.value_or(0.0);
        case TestKind::Realtime:
            return row.timeUs.value_or(0.0) / 1000.0;
        case TestKind::Qualify:
            break;
    }
    return 0.0;
}

bool setUpRunChart(LineChart& chart, const std::vector<const Run*>& runs) {
    // Charting fails for no runs, for more runs than series, or for runs of different kinds.
    if (runs.empty() || runs.size() > kMaxChartSeries ||
        std::any_of(runs.begin(), runs.end(),
                    [&](const Run* run) { return run->test != runs.front()->test; })) {
        return false;
    }
    const TestKind test = runs.front()->test;
    const std::vector<double> xs = sharedXs(runs);
    if (xs.empty()) {
        return false;
    }

    // Whole volts around every reading and limit, at least 2 V high.
    double low = 1e9;
    double high = -1e9;
    for (const Run* run : runs) {
        for (const RunRow& row : run->rows) {
            low = std::min({low, row.voltageV, row.lowerV.value_or(row.voltageV)});
            high = std::max({high, row.voltageV, row.upperV.value_or(row.voltageV)});
        }
    }
    // For readings from 4.75 to 5.25 V, yMin = 4 - 1 = 3 and yMax = 6 + 1 = 7, a span of 4. For
    // readings all at 0.2 V, yMin = -1 and yMax = max(2, 1) = 2, then yMin is clamped to 0, giving
    // a span of 2.
    int yMin = static_cast<int>(std::floor(low)) - 1;
    const int yMax = std::max(static_cast<int>(std::ceil(high)) + 1, yMin + 2);
    yMin = std::max(yMin, 0);
    const int span = yMax - yMin;

    constexpr Rgb kBlack{0, 0, 0};
    chart.SetColours(kBlack, kBlack, false);
    chart.SetBackgroundImage();
    chart.SetGrid(true, 1);
    chart.SetTitle(chartTitle(test));
    chart.SetXAxisTitle(xAxisTitle(test), 0);
    chart.SetYAxisTitle("Voltage");
    chart.SetXRange(xs.front(), xs.back());
    chart.SetYRange(static_cast<float>(yMin), static_cast<float>(yMax));
    // Up to 12 V there is one division per volt. Above that there are about half as many, so a 15
    // V span gets 8.
    chart.SetYDivisions(span <= 12 ? span : (span + 1) / 2);
    chart.SetXValueLabels(false);
    // One division per gap between samples, held between 1 and 10.
    chart.SetXDivisions(std::clamp(static_cast<int>(xs.size()) - 1, 1, 10));
    chart.SetHideSampleLabels(xs.size() > kMostLabelledSamples);
    chart.SetSeriesCount(static_cast<int>(runs.size()));

    const int count = static_cast<int>(xs.size());
    for (int i = 0; i < count; ++i) {
        // Labels are rounded to whole mA, µs or ms.
        chart.SetSampleLabel(i, formatText("%.0f", xs[static_cast<std::size_t>(i)]));
    }
    const Rgb colours[kMaxChartSeries] = {kFirstRunColour, kSecondRunColour};
    for (std::size_t series = 0; series < runs.size(); ++series) {
        const int s = static_cast<int>(series);
        const std::vector<float> voltages = voltagesAt(*runs[series], xs);
        for (int i = 0; i < count; ++i) {
            chart.SetSample(s, i, voltages[static_cast<std::size_t>(i)]);
        }
        chart.SetSampleCount(s, count);
        chart.SetSeriesColour(s, colours[series]);
        chart.SetSeriesLineWidth(s, 2);
        // Markers are drawn only while there are at most 60 samples.
        chart.SetSeriesMarkers(s, count <= 60);
    }
    return true;
}

}  // namespace wattline::history
