// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of LineChart::Draw into a 1400 x 600 image as the sample count grows: binning keeps it
// bounded by the plot width. CPU is the drawing thread's alone: a Time well above it means Qt's
// raster engine handed fills to its pool of threads and waited for them.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <string>

#include "chart/line_chart.h"
#include "platform/qt/qt_chart_canvas.h"

namespace {

void fillChart(wattline::LineChart& chart, int samples, bool labels) {
    chart.SetSize(1400, 600);
    chart.SetTitle("Real-Time Voltage");
    chart.SetYAxisTitle("Voltage");
    chart.SetXAxisTitle("Time (seconds) - 1000 samples per second", 2);
    chart.SetYRange(0.0f, 24.0f);
    chart.SetYDivisions(12);
    chart.SetGrid(true, 1);
    chart.SetSeriesCount(2);
    chart.SetSeriesRange(0, 4.75f, 5.25f);
    // The same curves whatever the count, so that only the number of samples differs.
    for (int i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / samples;
        chart.SetSample(0, i, static_cast<float>(5.0 + 0.2 * std::sin(t * 10.0)));
        chart.SetSample(1, i, static_cast<float>(12.0 + 3.0 * std::sin(t * 3.0)));
        if (labels) {
            chart.SetSampleLabel(i, std::to_string(i / 1000));
        }
    }
    chart.SetSampleCount(0, samples);
    chart.SetSampleCount(1, samples);
}

// labels: every sample labelled; fresh: a sample changes before every draw, so the series
// are binned again each time (a running test), instead of reusing the last binning (repaints).
void BM_Draw(benchmark::State& state) {
    const int samples = static_cast<int>(state.range(0));
    const bool labels = state.range(1) != 0;
    const bool fresh = state.range(2) != 0;
    wattline::LineChart chart;
    fillChart(chart, samples, labels);
    QImage image(1400, 600, QImage::Format_RGB32);
    for (auto _ : state) {
        if (fresh) {
            chart.SetSample(0, 0, 5.0f);
            chart.SetSample(1, 0, 12.0f);
        }
        image.fill(Qt::white);
        QPainter painter(&image);
        wattline::platform::QtChartCanvas canvas(painter);
        chart.Draw(canvas, 0, 0);
    }
    state.counters["samples"] = samples;
}
BENCHMARK(BM_Draw)
    ->ArgNames({"samples", "labels", "fresh"})
    ->Args({1000, 0, 1})
    ->Args({131072, 0, 1})
    ->Args({1000, 1, 1})
    ->Args({131072, 1, 1})
    ->Args({1000, 0, 0})
    ->Args({131072, 0, 0})
    ->Unit(benchmark::kMicrosecond);

// The chart's own work (layout, scale, binning both series afresh) on a canvas that draws
// nothing.
class NullCanvas final : public wattline::ChartCanvas {
public:
    std::uint64_t textMetricsKey() const override { return 1; }
    wattline::TextSize measureText(wattline::ChartFont font, std::string_view text) override {
        return {6 * static_cast<int>(text.size()), font.pixelHeight + 2};
    }
    void drawText(wattline::ChartFont, wattline::ChartPoint, std::string_view,
                  wattline::Rgb) override {}
    void drawTextUpwards(wattline::ChartFont, wattline::ChartPoint, std::string_view,
                         wattline::Rgb) override {}
    void drawLine(wattline::ChartPoint, wattline::ChartPoint, const wattline::ChartPen&) override {}
    void drawPolyline(std::span<const wattline::ChartPoint> points,
                      const wattline::ChartPen&) override {
        benchmark::DoNotOptimize(points.data());
    }
    void fillRect(const wattline::ChartRect&, wattline::Rgba) override {}
    void fillVerticalGradient(const wattline::ChartRect&, wattline::Rgb, wattline::Rgb) override {}
    void fillPolygon(std::span<const wattline::ChartPoint>, wattline::Rgba) override {}
    void drawDot(wattline::ChartPoint, int, wattline::Rgb) override {}
    void setClip(const wattline::ChartRect&) override {}
    void clearClip() override {}
};

void BM_DrawGeometryOnly(benchmark::State& state) {
    const int samples = static_cast<int>(state.range(0));
    wattline::LineChart chart;
    fillChart(chart, samples, false);
    NullCanvas canvas;
    for (auto _ : state) {
        chart.SetSample(0, 0, 5.0f);
        chart.SetSample(1, 0, 12.0f);
        chart.Draw(canvas, 0, 0);
    }
}
BENCHMARK(BM_DrawGeometryOnly)
    ->ArgName("samples")
    ->Arg(1000)
    ->Arg(131072)
    ->Unit(benchmark::kMicrosecond);

// The image clear alone, to tell the chart's share from the fixed cost of the surface.
void BM_ClearOnly(benchmark::State& state) {
    QImage image(1400, 600, QImage::Format_RGB32);
    for (auto _ : state) {
        image.fill(Qt::white);
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(BM_ClearOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
