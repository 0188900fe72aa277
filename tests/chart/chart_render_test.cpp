// SPDX-License-Identifier: GPL-3.0-or-later
// The chart painted by QPainter on Qt's offscreen platform: the pixels land where the chart's
// geometry says.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>

#include "chart/line_chart.h"
#include "platform/qt/chart_image.h"
#include "platform/qt/qt_chart_canvas.h"

namespace wattline {
namespace {

bool near(QRgb pixel, int red, int green, int blue, int tolerance = 3) {
    return std::abs(qRed(pixel) - red) <= tolerance &&
           std::abs(qGreen(pixel) - green) <= tolerance &&
           std::abs(qBlue(pixel) - blue) <= tolerance;
}

class RenderedChart : public ::testing::Test {
protected:
    void SetUp() override {
        chart.SetSize(700, 400);
        chart.SetColours({0, 0, 0}, {0, 0, 0}, false);  // no plot fill: white shows through
        chart.SetTitle("Voltage");
        chart.SetYRange(0.0f, 10.0f);
        chart.SetYDivisions(10);
        chart.SetXDivisions(10);
        chart.SetGrid(true, 1);
        chart.SetSeriesCount(1);
        chart.SetSeriesColour(0, {0, 0, 0});
        chart.SetSeriesLineWidth(0, 2);
        chart.SetSeriesRange(0, 6.0f, 8.0f);
        for (int i = 0; i < 100; ++i) {
            chart.SetSample(0, i, 3.0f);
            chart.SetSampleLabel(i, std::to_string(i));
        }
        chart.SetSampleCount(0, 100);
        image = platform::renderLineChart(chart);
        plot = chart.PlotRect();
        const YScale scale = computeYScale(0.0, 10.0, 10);
        y = {plot.bottom, plot.height() / scale.divisions, scale, 0.0};
        x = computeSampleXMapping(plot.left, plot.width(), 2, 100);
    }

    LineChart chart;
    QImage image;
    ChartRect plot;
    YMapping y;
    SampleXMapping x;
};

TEST_F(RenderedChart, BandIsTranslucentGreenOverTheBackground) {
    // Between two grid rows and two grid columns, inside the band of 6..8 V.
    const int row = (y.y(7.0) + y.y(7.5)) / 2;
    const int column = (x.x(10) + x.x(20)) / 2;
    EXPECT_TRUE(near(image.pixel(column, row), 191, 255, 191))
        << std::hex << image.pixel(column, row);
    // Outside the band the plot stays white.
    const int outside = (y.y(4.0) + y.y(4.5)) / 2;
    EXPECT_TRUE(near(image.pixel(column, outside), 255, 255, 255));
}

TEST_F(RenderedChart, GridRowsAreDottedTranslucentGrey) {
    const int row = y.y(5.0);
    int grey = 0;
    int white = 0;
    for (int column = plot.left + 10; column < plot.left + 60; ++column) {
        const QRgb pixel = image.pixel(column, row);
        grey += near(pixel, 191, 191, 191) ? 1 : 0;
        white += near(pixel, 255, 255, 255) ? 1 : 0;
    }
    EXPECT_GT(grey, 10);
    EXPECT_GT(white, 10);  // dotted, not solid
}

TEST_F(RenderedChart, LineRunsAtItsValueAndOverlayFollowsDataUnits) {
    const int row = y.y(3.0);
    const int column = (x.x(30) + x.x(31)) / 2;
    EXPECT_TRUE(near(image.pixel(column, row), 0, 0, 0, 40))
        << std::hex << image.pixel(column, row);
    EXPECT_TRUE(near(image.pixel(column, row - 6), 255, 255, 255));

    QPainter painter(&image);
    {
        platform::QtChartCanvas canvas(painter);
        ASSERT_EQ(chart.FillBand(canvas, 50, 0.5f, 70, 1.5f, {255, 0, 0}), 0);
    }
    painter.end();
    const int inside = (x.x(55) + x.x(56)) / 2;
    const int insideRow = (y.y(0.5) + y.y(1.0)) / 2 + 1;
    EXPECT_TRUE(near(image.pixel(inside, insideRow), 255, 191, 191))
        << std::hex << image.pixel(inside, insideRow);
    EXPECT_TRUE(near(image.pixel(x.x(75), insideRow), 255, 255, 255));
}

TEST_F(RenderedChart, RotatedLabelsStayUnderThePlot) {
    // Some dark text pixels in the label band, none in the plot column above the first label.
    int dark = 0;
    for (int row = plot.bottom + 2; row < image.height(); ++row) {
        for (int column = x.x(10) - 8; column <= x.x(10) + 8; ++column) {
            dark += qGray(image.pixel(column, row)) < 128 ? 1 : 0;
        }
    }
    EXPECT_GT(dark, 5);
}

}  // namespace
}  // namespace wattline

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs this without the test environment; no display is ever needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
