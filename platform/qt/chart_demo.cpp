// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-chart-demo --out FILE.png: draws a representative two-series chart to a PNG.
#include <QGuiApplication>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "chart/line_chart.h"
#include "platform/qt/chart_image.h"
#include "platform/qt/qt_chart_canvas.h"

namespace {

// Fills two series with 1000 samples each, plus one label per sample.
void fillDemoChart(wattline::LineChart& chart) {
    constexpr int kSamples = 1000;
    chart.SetSize(900, 480);
    chart.SetColours({230, 236, 245}, {255, 255, 255}, true);
    chart.SetTitle("Voltage vs. Current");
    chart.SetYAxisTitle("Voltage");
    chart.SetXAxisTitle("Current (mA)", 0);
    // A range of 3 to 7 split into 8 divisions gives a grid line every 0.5.
    chart.SetYRange(3.0f, 7.0f);
    chart.SetYDivisions(8);
    chart.SetXDivisions(10);
    chart.SetGrid(true, 1);
    chart.SetSeriesCount(2);
    chart.SetSeriesColour(0, {0, 0, 0});
    chart.SetSeriesLineWidth(0, 2);
    chart.SetSeriesRange(0, 4.75f, 5.25f);
    chart.SetOverlayXDivisor(3);
    for (int i = 0; i < kSamples; ++i) {
        // t runs from 0 up to 0.999 across the samples.
        const double t = i / static_cast<double>(kSamples);
        // The sag grows with t squared. At i = 999 it is about 0.35, so series 0 falls from 5.1 to
        // about 4.75, with a ripple of at most 0.02.
        const double sag = 0.35 * t * t + 0.02 * std::sin(i * 0.35);
        // A short dropout shows that gaps stay open.
        const bool dropout = i >= 600 && i < 630;
        chart.SetSample(0, i, dropout ? wattline::kNoValue : static_cast<float>(5.1 - sag));
        // Series 1 climbs from 3.6 to about 6.4, with a ripple of 0.15.
        chart.SetSample(1, i, static_cast<float>(3.6 + 2.8 * t + 0.15 * std::sin(i * 0.05)));
        // Labels are i * 3, from 0 to 2997. The overlays below use x values in these units (1500,
        // 2400, 3000).
        chart.SetSampleLabel(i, std::to_string(i * 3));
    }
    chart.SetSampleCount(0, kSamples);
    chart.SetSampleCount(1, kSamples);
}

}  // namespace

int main(int argc, char** argv) {
    const char* out = nullptr;
    for (int i = 1; i < argc; ++i) {
        // A trailing --out with no value is ignored, and a later --out replaces an earlier one.
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = argv[++i];
        }
    }
    if (out == nullptr) {
        std::fprintf(stderr, "usage: wattline-chart-demo --out FILE.png\n");
        return 2;
    }
    // Nothing is shown on screen, so no display is needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The application object must exist before any image or font work.
    QGuiApplication app(argc, argv);

    wattline::LineChart chart;
    fillDemoChart(chart);
    constexpr int kMargin = 5;
    QImage image = wattline::platform::renderLineChart(chart, kMargin);
    {
        // The compliance-style overlays are drawn after the chart, in data units.
        QPainter painter(&image);
        wattline::platform::QtChartCanvas canvas(painter);
        // Covers x from 0 to 3000 and voltages from 6.5 to 7.0.
        chart.FillBand(canvas, 0, 6.5f, 3000, 7.0f, {255, 0, 0});
        const int xs[] = {1500, 2400, 2400, 1500};
        const float ys[] = {3.0f, 3.0f, 4.2f, 3.6f};
        // Four corners, given as matching pairs from xs and ys, form one filled shape.
        chart.FillPolygon(canvas, xs, ys, {100, 100, 100});
    }
    if (!image.save(QString::fromLocal8Bit(out), "PNG")) {
        std::fprintf(stderr, "wattline-chart-demo: cannot write %s\n", out);
        return 1;
    }
    // The font family is printed because it affects how the PNG looks.
    std::printf("wrote %s (%dx%d, font %s)\n", out, image.width(), image.height(),
                qPrintable(wattline::platform::QtChartCanvas::fontFamily()));
    return 0;
}
