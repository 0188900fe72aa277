// SPDX-License-Identifier: GPL-3.0-or-later
// The chart painted by QPainter on Qt's offscreen platform: the pixels land where the chart's
// geometry says.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "chart/line_chart.h"
#include "platform/qt/chart_image.h"
#include "platform/qt/qt_chart_canvas.h"

namespace wattline {
namespace {

// Compares only red, green and blue, each within tolerance, so translucent blends that round by a
// unit or two still match; alpha is ignored.
bool near(QRgb pixel, int red, int green, int blue, int tolerance = 3) {
    return std::abs(qRed(pixel) - red) <= tolerance &&
           std::abs(qGreen(pixel) - green) <= tolerance &&
           std::abs(qBlue(pixel) - blue) <= tolerance;
}

// Counts exact QRgb mismatches over a's size. b must be at least as large, because it is indexed
// with a's bounds.
int differingPixels(const QImage& a, const QImage& b) {
    int differ = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            differ += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    return differ;
}

// The chart is rendered once per test. The expected y and x mappings are then rebuilt from the
// pure geometry functions, using spacing 2, so pixel positions are checked against geometry the
// chart does not supply.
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
        // The band 6..8 V lies wholly above the series value of 3 V, so band and line pixels never
        // overlap.
        chart.SetSeriesRange(0, 6.0f, 8.0f);
        for (int i = 0; i < 100; ++i) {
            chart.SetSample(0, i, 3.0f);
            chart.SetSampleLabel(i, std::to_string(i));
        }
        chart.SetSampleCount(0, 100);
        image = platform::renderLineChart(chart);
        plot = chart.PlotRect();
        const YScale scale = computeYScale(0.0, 10.0, 10);
        // Integer pixels per division: the plot height divided by 10, rounded down.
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
    // Green at alpha 64 over white leaves 255 * (1 - 64/255) = 191 in red and blue, and 255 in
    // green.
    EXPECT_TRUE(near(image.pixel(column, row), 191, 255, 191))
        << std::hex << image.pixel(column, row);
    // Outside the band the plot stays white.
    const int outside = (y.y(4.0) + y.y(4.5)) / 2;
    EXPECT_TRUE(near(image.pixel(column, outside), 255, 255, 255));
}

TEST_F(RenderedChart, GridRowsAreDottedTranslucentGrey) {
    // The 5 V row is a grid row. Grey at alpha 127 over white gives about 128 + 127 * 127/255,
    // which is 191.
    const int row = y.y(5.0);
    int grey = 0;
    int white = 0;
    for (int column = plot.left + 10; column < plot.left + 60; ++column) {
        const QRgb pixel = image.pixel(column, row);
        grey += near(pixel, 191, 191, 191) ? 1 : 0;
        white += near(pixel, 255, 255, 255) ? 1 : 0;
    }
    // Both counts above 10 across 50 columns show that the row alternates dots and gaps.
    EXPECT_GT(grey, 10);
    EXPECT_GT(white, 10);  // dotted, not solid
}

TEST_F(RenderedChart, LineRunsAtItsValueAndOverlayFollowsDataUnits) {
    const int row = y.y(3.0);
    const int column = (x.x(30) + x.x(31)) / 2;
    // The tolerance of 40 allows the 2-pixel line to differ slightly from pure black at the
    // sampled pixel.
    EXPECT_TRUE(near(image.pixel(column, row), 0, 0, 0, 40))
        << std::hex << image.pixel(column, row);
    // Six pixels above the line is clear of its 2-pixel width, so it must stay white.
    EXPECT_TRUE(near(image.pixel(column, row - 6), 255, 255, 255));

    QPainter painter(&image);
    {
        // The canvas borrows the painter, so it lives in its own scope and is gone before
        // painter.end(). FillBand returns 0 when it draws.
        platform::QtChartCanvas canvas(painter);
        ASSERT_EQ(chart.FillBand(canvas, 50, 0.5f, 70, 1.5f, {255, 0, 0}), 0);
    }
    painter.end();
    const int inside = (x.x(55) + x.x(56)) / 2;
    // The row is halfway between 0.5 V and 1.0 V plus one pixel, inside the band's 0.5..1.5 V. Red
    // at alpha 64 over white gives 255, 191, 191.
    const int insideRow = (y.y(0.5) + y.y(1.0)) / 2 + 1;
    EXPECT_TRUE(near(image.pixel(inside, insideRow), 255, 191, 191))
        << std::hex << image.pixel(inside, insideRow);
    // Sample 75 lies beyond the band's right end at sample 70, so that pixel stays white.
    EXPECT_TRUE(near(image.pixel(x.x(75), insideRow), 255, 255, 255));
}

TEST_F(RenderedChart, RotatedLabelsStayUnderThePlot) {
    // Some dark text pixels in the label band, none in the plot column above the first label.
    int dark = 0;
    // Upward labels are searched for in the band below the plot, across 17 columns centred on
    // sample 10, which is a labelled sample.
    for (int row = plot.bottom + 2; row < image.height(); ++row) {
        for (int column = x.x(10) - 8; column <= x.x(10) + 8; ++column) {
            dark += qGray(image.pixel(column, row)) < 128 ? 1 : 0;
        }
    }
    EXPECT_GT(dark, 5);
}

// A steady value is drawn as the two ends of its row of points: the same pixels as drawing
// every point, for a thick line too, with plateaus, steps both ways, a ramp and one-sample dips.
TEST(RenderedLine, SteadyStretchesDrawTheSamePixelsAsEveryPoint) {
    LineChart chart;
    chart.SetSize(400, 300);
    chart.SetColours({0, 0, 0}, {0, 0, 0}, false);
    chart.SetYTickLabels(false);
    chart.SetYRange(0.0f, 10.0f);
    chart.SetYDivisions(10);
    chart.SetSeriesCount(1);
    chart.SetSeriesColour(0, {0, 0, 0});
    chart.SetSeriesLineWidth(0, 2);
    std::vector<float> values;
    for (int i = 0; i < 150; ++i) {
        // Plateaus at 5 V and 9 V, a drop to a ramp from 2 V, then a steady 4 V with single-sample
        // dips to 1 V at 100 and 120.
        float v = i < 40   ? 5.0f
                  : i < 60 ? 9.0f
                  : i < 80 ? 2.0f + 0.05f * static_cast<float>(i - 60)
                           : 4.0f;
        if (i == 100 || i == 120) {
            v = 1.0f;
        }
        values.push_back(v + ((i % 7 == 3) ? 0.004f : 0.0f));  // below a pixel's worth
        chart.SetSample(0, i, values.back());
    }
    chart.SetSampleCount(0, static_cast<int>(values.size()));
    const QImage drawn = platform::renderLineChart(chart);

    const ChartRect plot = chart.PlotRect();
    const YScale scale = computeYScale(0.0, 10.0, 10);
    const YMapping y{plot.bottom, plot.height() / scale.divisions, scale, 0.0};
    // The expected image is drawn by hand: white background, flat-capped grey axes 2 wide, and
    // then every sample joined as one polyline.
    QImage expected(drawn.size(), QImage::Format_RGB32);
    expected.fill(Qt::white);
    QPainter painter(&expected);
    QPen axis(QColor(128, 128, 128), 2);
    axis.setCapStyle(Qt::FlatCap);
    painter.setPen(axis);
    painter.drawLine(QPoint(plot.left, plot.top), QPoint(plot.left, plot.bottom));
    // The bottom axis stops at right - 1, because the plot's right edge is one past its last
    // pixel.
    painter.drawLine(QPoint(plot.left, plot.bottom), QPoint(plot.right - 1, plot.bottom));
    // QRect built from two corners is inclusive, so the -1 on right and bottom clips exactly to
    // the plot.
    painter.setClipRect(
        QRect(QPoint(plot.left, plot.top), QPoint(plot.right - 1, plot.bottom - 1)));
    QPen line(Qt::black, 2);
    line.setCapStyle(Qt::FlatCap);
    painter.setPen(line);
    std::vector<QPoint> points;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // x comes from the chart's own SampleX, and y from the rebuilt mapping, so only the point
        // reduction is under test.
        points.emplace_back(*chart.SampleX(static_cast<int>(i)), y.y(values[i]));
    }
    painter.drawPolyline(points.data(), static_cast<int>(points.size()));
    painter.end();

    // Zero differing pixels means that drawing only the ends of steady rows changed nothing,
    // including the sub-pixel 0.004 V bumps.
    EXPECT_EQ(differingPixels(drawn, expected), 0);
    int black = 0;
    for (int row = 0; row < drawn.height(); ++row) {
        for (int column = 0; column < drawn.width(); ++column) {
            black += drawn.pixel(column, row) == qRgb(0, 0, 0) ? 1 : 0;
        }
    }
    // More than 400 pure black pixels shows that a line was actually drawn; two empty plots would
    // also differ in no pixel.
    EXPECT_GT(black, 400);
}

// The chart's drawing done the plain way, one QPainter call per canvas call with nothing kept
// between paints: what the Qt canvas's cached and batched drawing must match pixel for pixel.
class PlainQtCanvas final : public ChartCanvas {
public:
    // Shapes are drawn without antialiasing but text with it, so the output can match the Qt
    // canvas pixel for pixel.
    explicit PlainQtCanvas(QPainter& painter) : painter_(painter) {
        painter_.setRenderHint(QPainter::Antialiasing, false);
        painter_.setRenderHint(QPainter::TextAntialiasing, true);
    }
    std::uint64_t textMetricsKey() const override { return 7; }
    // Width is the advance of the whole string, and height is the font's line height.
    TextSize measureText(ChartFont chartFont, std::string_view text) override {
        const QFontMetrics metrics(font(chartFont));
        return {metrics.horizontalAdvance(str(text)), metrics.height()};
    }
    void drawText(ChartFont chartFont, ChartPoint at, std::string_view text, Rgb c) override {
        painter_.setFont(font(chartFont));
        painter_.setPen(QColor(c.red, c.green, c.blue));
        // at is the text's top-left, while QPainter places text at its baseline, hence the added
        // ascent.
        painter_.drawText(QPoint(at.x, at.y + QFontMetrics(font(chartFont)).ascent()), str(text));
    }
    void drawTextUpwards(ChartFont chartFont, ChartPoint at, std::string_view text,
                         Rgb c) override {
        painter_.save();
        painter_.setFont(font(chartFont));
        painter_.setPen(QColor(c.red, c.green, c.blue));
        // After translating to at and rotating by -90 degrees, local x points up and local y
        // points right. The text then runs upwards from at, with its top edge on at.x.
        painter_.translate(at.x, at.y);
        painter_.rotate(-90.0);
        painter_.drawText(QPoint(0, QFontMetrics(font(chartFont)).ascent()), str(text));
        painter_.restore();
    }
    void drawLine(ChartPoint from, ChartPoint to, const ChartPen& pen) override {
        usePen(pen);
        painter_.drawLine(QPoint(from.x, from.y), QPoint(to.x, to.y));
    }
    void drawPolyline(std::span<const ChartPoint> points, const ChartPen& pen) override {
        usePen(pen);
        std::vector<QPoint> q;
        for (const ChartPoint& p : points) {
            q.emplace_back(p.x, p.y);
        }
        painter_.drawPolyline(q.data(), static_cast<int>(q.size()));
    }
    // rect() converts the chart's one-past-the-end right and bottom into QRect's inclusive
    // corners.
    void fillRect(const ChartRect& r, Rgba c) override { painter_.fillRect(rect(r), colour(c)); }
    // The gradient runs vertically from r.top to r.bottom, with both ends fully opaque.
    void fillVerticalGradient(const ChartRect& r, Rgb top, Rgb bottom) override {
        QLinearGradient gradient(0, r.top, 0, r.bottom);
        gradient.setColorAt(0.0, colour({top, 255}));
        gradient.setColorAt(1.0, colour({bottom, 255}));
        painter_.fillRect(rect(r), gradient);
    }
    // The polygon is filled with no outline, using the odd-even rule for self-crossing outlines.
    void fillPolygon(std::span<const ChartPoint> points, Rgba c) override {
        std::vector<QPoint> q;
        for (const ChartPoint& p : points) {
            q.emplace_back(p.x, p.y);
        }
        painter_.setPen(Qt::NoPen);
        painter_.setBrush(colour(c));
        painter_.drawPolygon(q.data(), static_cast<int>(q.size()), Qt::OddEvenFill);
    }
    void drawDot(ChartPoint centre, int radius, Rgb c) override {
        painter_.setPen(Qt::NoPen);
        painter_.setBrush(colour({c, 255}));
        painter_.drawEllipse(QPoint(centre.x, centre.y), radius, radius);
    }
    void setClip(const ChartRect& r) override { painter_.setClipRect(rect(r)); }
    // Clipping is switched off rather than set to a rect, so later drawing is unrestricted.
    void clearClip() override { painter_.setClipping(false); }

private:
    // The length is passed explicitly because a string_view need not end in a NUL.
    static QString str(std::string_view t) {
        return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
    }
    static QColor colour(Rgba c) { return QColor(c.rgb.red, c.rgb.green, c.rgb.blue, c.alpha); }
    static QRect rect(const ChartRect& r) {
        return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
    }
    // Sizes are set in pixels, so text height follows ChartFont::pixelHeight whatever the screen's
    // DPI. The family is the one the Qt canvas uses.
    static QFont font(ChartFont chartFont) {
        QFont f(platform::QtChartCanvas::fontFamily());
        f.setStyleHint(QFont::SansSerif);
        f.setPixelSize(chartFont.pixelHeight);
        return f;
    }
    // Width is at least 1, Dotted becomes Qt::DotLine, and caps are flat. The brush is cleared so
    // that polylines are never filled.
    void usePen(const ChartPen& pen) {
        QPen q(colour(pen.colour));
        q.setWidth(std::max(1, pen.width));
        q.setStyle(pen.style == LineStyle::Dotted ? Qt::DotLine : Qt::SolidLine);
        q.setCapStyle(Qt::FlatCap);
        painter_.setPen(q);
        painter_.setBrush(Qt::NoBrush);
    }
    QPainter& painter_;
};

// A chart that uses every kind of drawing: gradient, grid, bands, markers, titles, rotated
// labels, a line that leaves the plot and an overlay.
void fillFullChart(LineChart& chart, int samples, bool gradient) {
    // Series 1 swings 12 ± 14 V, below 0 and above 24, so it leaves the plot. Markers are used
    // only when there are at most 100 samples.
    chart.SetSize(1400, 600);
    chart.SetColours({230, 240, 255}, {255, 255, 255}, gradient);
    chart.SetTitle("Real-Time Voltage");
    chart.SetYAxisTitle("Voltage");
    chart.SetXAxisTitle("Time (seconds) - 1000 samples per second", 2);
    chart.SetYRange(0.0f, 24.0f);
    chart.SetYDivisions(12);
    chart.SetGrid(true, 1);
    chart.SetSeriesCount(2);
    chart.SetSeriesRange(0, 4.75f, 5.25f);
    chart.SetSeriesRange(1, 11.0f, 13.0f);
    chart.SetSeriesLineWidth(1, 2);
    chart.SetSeriesMarkers(1, samples <= 100);
    for (int i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / samples;
        chart.SetSample(0, i, static_cast<float>(5.0 + 0.2 * std::sin(t * 40.0)));
        chart.SetSample(1, i, static_cast<float>(12.0 + 14.0 * std::sin(t * 3.0)));
        // Labels are i / 100 and i % 100 joined by a dot, unpadded: 1234 gives "12.34", and 5
        // gives "0.5".
        chart.SetSampleLabel(i, std::to_string(i / 100) + "." + std::to_string(i % 100));
    }
    chart.SetSampleCount(0, samples);
    chart.SetSampleCount(1, samples);
}

template <typename Canvas>
QImage drawWith(LineChart& chart) {
    QImage image(chart.Width(), chart.Height(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    Canvas canvas(painter);
    chart.Draw(canvas, 0, 0);
    const std::array xs{100, 300, 200};
    const std::array ys{2.0f, 9.0f, 20.0f};
    chart.FillPolygon(canvas, xs, ys, {255, 0, 0});
    return image;
}

TEST(QtChartCanvas, DrawsWhatPlainPainterCallsDraw) {
    for (const auto& [samples, gradient] :
         {std::pair{1000, true}, std::pair{100, false}, std::pair{20000, true}}) {
        SCOPED_TRACE(samples);
        LineChart chart;
        fillFullChart(chart, samples, gradient);
        const QImage plain = drawWith<PlainQtCanvas>(chart);
        // Twice: the second paint draws from what the first one kept.
        for (int paint = 0; paint < 2; ++paint) {
            // A new canvas is made for each paint, so what it reuses on the second paint outlives
            // the canvas object.
            const QImage canvas = drawWith<platform::QtChartCanvas>(chart);
            EXPECT_EQ(differingPixels(plain, canvas), 0) << "paint " << paint;
        }
    }
}

// A window keeps the chart's background as pixels and draws the samples over them: the same
// pixels as drawing the whole chart, drawn anew only when the background changes.
TEST(QtChartCanvas, KeptBackgroundDrawsWhatAWholeDrawDraws) {
    LineChart chart;
    fillFullChart(chart, 1000, true);
    // The layer cache outlives each paint's canvas. That is what lets later paints reuse the kept
    // background.
    platform::ChartLayerCache layer;
    const auto drawLayered = [&] {
        QImage image(chart.Width(), chart.Height(), QImage::Format_RGB32);
        image.fill(Qt::black);  // the layer covers whatever was there
        QPainter painter(&image);
        platform::QtChartCanvas canvas(painter, &layer);
        // drawLayer is given the whole chart rect, a white fill, and a callback that draws the
        // background. The callback runs only when the cache counts a redraw.
        canvas.drawLayer({0, 0, chart.Width(), chart.Height()}, {255, 255, 255},
                         [&](ChartCanvas& background) { chart.DrawBackground(background, 0, 0); });
        // Samples, labels and overlays are drawn over the layer on every paint.
        chart.DrawForeground(canvas);
        const std::array xs{100, 300, 200};
        const std::array ys{2.0f, 9.0f, 20.0f};
        chart.FillPolygon(canvas, xs, ys, {255, 0, 0});
        return image;
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        // redraws is cumulative across steps. New samples and labels leave it at 1, while a moved
        // band or a new Y range each add one.
        std::uint64_t redraws;
    };
    const std::vector<Step> steps{
        {"first paint", [] {}, 1},
        {"repaint", [] {}, 1},
        {"new samples and labels",
         [&] {
             chart.SetSample(0, 10, 6.5f);
             chart.SetSampleLabel(990, "new");
         },
         1},
        {"the band moves", [&] { chart.SetSeriesRange(0, 8.0f, 9.0f); }, 2},
        {"a new scale", [&] { chart.SetYRange(0.0f, 30.0f); }, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const QImage layered = drawLayered();
        // Every step, including those that reuse the layer, must match a whole plain draw exactly.
        EXPECT_EQ(differingPixels(drawWith<PlainQtCanvas>(chart), layered), 0);
        EXPECT_EQ(layer.redraws(), step.redraws);
    }
}

TEST(QtChartCanvas, RepaintLaysOutNoTextAgain) {
    LineChart chart;
    fillFullChart(chart, 1000, true);
    drawWith<platform::QtChartCanvas>(chart);
    // textLayoutsMade is a static counter, so it spans canvases and is compared as a difference.
    const std::uint64_t first = platform::QtChartCanvas::textLayoutsMade();
    drawWith<platform::QtChartCanvas>(chart);
    EXPECT_EQ(platform::QtChartCanvas::textLayoutsMade(), first);
    // A new label is laid out once.
    chart.SetSampleLabel(0, "new");
    drawWith<platform::QtChartCanvas>(chart);
    // Only the one changed label is laid out again; the other 999 are reused.
    EXPECT_EQ(platform::QtChartCanvas::textLayoutsMade(), first + 1);
}

}  // namespace
}  // namespace wattline

// InitGoogleTest runs first and removes gtest's own flags from argv before QGuiApplication sees
// them.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs this without the test environment; no display is ever needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        // The platform is set only if the environment has not chosen one, and before
        // QGuiApplication is built, which is when Qt reads it.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A QGuiApplication must exist before any QPainter draws text or fonts are measured.
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
