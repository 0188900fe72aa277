// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/qualify_report_pdf.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cmath>

#include "chart/line_chart.h"
#include "common/text_format.h"
#include "platform/atomic_file.h"
#include "platform/qt/qt_chart_canvas.h"
#include "qualify/qualify_verdicts.h"

namespace wattline::platform {

namespace {

using namespace qualify;

// Dots per inch given to the writer; all page geometry and font metrics in Flow are in device
// pixels at this resolution.
constexpr int kResolution = 300;
// The same margin, in millimetres, on all four sides of every page.
constexpr qreal kMarginMm = 15.0;
// The chart is laid out in its own pixels and scaled onto the page, so its fonts and lines keep
// their proportions at the PDF's resolution.
constexpr qreal kChartScale = 2.5;
// Chart height in chart pixels; on the page it takes (300 + 10) × 2.5 = 775 device pixels, gap
// included.
constexpr int kChartHeight = 300;
// Row tables show at most this many data rows; longer recordings are thinned out evenly.
constexpr int kMaxTableRows = 40;

// QString::fromStdString decodes the bytes as UTF-8.
QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Point sizes scale with the writer's resolution; the family matches the one the chart canvas
// draws text in.
QFont font(qreal points, bool bold = false) {
    QFont f(QtChartCanvas::fontFamily());
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// Lays content top to bottom across the writer's pages; y_ is the next free position in device
// pixels from the top of the printable area, and each drawing call advances it.
class Flow {
public:
    // paintRectPixels excludes the margins, so width_ and bottom_ describe the printable area
    // whose top left is the painter's origin.
    Flow(QPdfWriter& writer, QPainter& painter) : writer_(writer), painter_(painter) {
        const QRect page = writer.pageLayout().paintRectPixels(kResolution);
        width_ = page.width();
        bottom_ = page.height();
    }
    int width() const { return width_; }
    int y() const { return y_; }
    void skip(int h) { y_ += h; }
    // Breaks the page only when a block would cross the bottom and the page already holds
    // something; for example, y_ 2900, h 150 and bottom_ 3000 start a new page. A block taller
    // than a page is drawn at the top anyway rather than breaking forever.
    bool ensure(int h) {
        if (y_ > 0 && y_ + h > bottom_) {
            newPage();
            return true;
        }
        return false;
    }
    // y_ returns to the top, so the next block starts on the fresh page.
    void newPage() {
        writer_.newPage();
        y_ = 0;
    }
    // The wrapped height is measured first with the writer's metrics (the huge 1 << 24 limit
    // leaves the height unconstrained), so a page break comes before drawing and a paragraph is
    // never split. x indents the text and narrows its width by the same amount.
    void text(const QFont& f, const QString& s, int x = 0) {
        const QFontMetrics m(f, &writer_);
        const QRect r = m.boundingRect(QRect(0, 0, width_ - x, 1 << 24), Qt::TextWordWrap, s);
        ensure(r.height());
        painter_.setFont(f);
        painter_.setPen(Qt::black);
        painter_.drawText(QRect(x, y_, width_ - x, r.height()), Qt::TextWordWrap, s);
        y_ += r.height();
    }
    int lineHeight(const QFont& f) const { return QFontMetrics(f, &writer_).height(); }

    // A row of cells of the given widths (fractions of the page); a verdict cell is filled.
    void row(const std::vector<std::pair<QString, double>>& cells, const QFont& f,
             const std::vector<std::optional<Verdict>>& verdicts = {}) {
        // Rows are 1.3 line heights tall, leaving space around the vertically centred text.
        const int h = lineHeight(f) * 13 / 10;
        ensure(h);
        int x = 0;
        painter_.setFont(f);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // Widths are page fractions truncated to whole pixels; for example, 0.17 of a
            // 2000-pixel page is 340.
            const int w = static_cast<int>(width_ * cells[i].second);
            const QRect cell(x, y_, w, h);
            // Only cells with a verdict are filled, inset 2 pixels from the cell edges and the
            // rule below. A shorter or empty verdict list leaves the remaining cells unfilled.
            if (i < verdicts.size() && verdicts[i]) {
                painter_.fillRect(cell.adjusted(2, 2, -2, -2), verdictFill(*verdicts[i]));
            }
            painter_.setPen(Qt::black);
            // Text is inset 8 pixels on each side and elided to w - 16, so a long value ends in an
            // ellipsis instead of running into the next cell.
            painter_.drawText(
                cell.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetrics(f, &writer_).elidedText(cells[i].first, Qt::ElideRight, w - 16));
            x += w;
        }
        // A light grey rule is drawn under the row. Cell text sets its black pen each time, so
        // this grey pen does not carry over into later text.
        painter_.setPen(QPen(QColor(190, 190, 190), 1));
        painter_.drawLine(0, y_ + h, width_, y_ + h);
        y_ += h;
    }

    // A chart drawn through the chart's own drawing code onto the page: vectors and text.
    void chart(LineChart& c) {
        // The chart is laid out at a width of page width / 2.5 in its own pixels, then scaled back
        // up to span the page; for example, a 2000-pixel page gives an 800-pixel chart.
        const int w = static_cast<int>(width_ / kChartScale);
        c.SetSize(w, kChartHeight);
        const int h = static_cast<int>((kChartHeight + 10) * kChartScale);
        ensure(h);
        // The translation comes before the scale, so y_ stays in page pixels while the chart
        // itself is drawn in chart pixels.
        painter_.save();
        painter_.translate(0, y_);
        painter_.scale(kChartScale, kChartScale);
        // Without a layer cache, layers are drawn directly. Because the PDF engine is not raster,
        // the canvas uses plain text drawing and does not split lines into pieces.
        QtChartCanvas canvas(painter_);
        c.Draw(canvas, 0, 0);
        painter_.restore();
        y_ += h;
    }

private:
    QPdfWriter& writer_;
    QPainter& painter_;
    int width_ = 0;
    int bottom_ = 0;
    int y_ = 0;
};

// The graph of a check from its rows: the voltage column against the row's x column.
std::unique_ptr<LineChart> chartOf(const PlannedCheck& check, const PlanTarget& target) {
    // Index of the named column, or -1 when the check does not record it.
    const auto column = [&](const char* name) -> int {
        const auto it = std::find(check.columns.begin(), check.columns.end(), name);
        return it == check.columns.end() ? -1 : static_cast<int>(it - check.columns.begin());
    };
    const int v = column("voltage_V");
    // The x column depends on the kind: current for sweeps, microseconds for step responses, and
    // milliseconds for everything else.
    const int x = check.kind == CheckKind::Sweep          ? column("current_mA")
                  : check.kind == CheckKind::StepResponse ? column("time_us")
                                                          : column("time_ms");
    // Without both columns, or with fewer than two rows, there is nothing to plot, and the caller
    // leaves the chart out.
    if (v < 0 || x < 0 || check.rows.size() < 2) {
        return nullptr;
    }
    auto chart = std::make_unique<LineChart>();
    // The starting bounds lie far outside the data, so the first row sets both of them.
    float low = 1e9F;
    float high = -1e9F;
    for (const auto& row : check.rows) {
        low = std::min(low, static_cast<float>(row[static_cast<std::size_t>(v)]));
        high = std::max(high, static_cast<float>(row[static_cast<std::size_t>(v)]));
    }
    const float centre = target.voltageMv / 1000.0F;
    // The range always includes the target voltage, is padded by half a volt and is rounded out to
    // whole volts; for example, rows from 4.9 to 5.2 V with a 5000 mV target give 4 to 6 V.
    low = std::floor(std::min(low, centre) - 0.5F);
    high = std::ceil(std::max(high, centre) + 0.5F);
    const int n = static_cast<int>(check.rows.size());
    chart->SetColours({255, 255, 255}, {0, 0, 0}, false);
    chart->SetGrid(true, 1);
    chart->SetTitle(formatText("%s: %s", target.label().c_str(), checkKey(check.kind)));
    chart->SetYAxisTitle("Voltage");
    chart->SetXAxisTitle(check.kind == CheckKind::Sweep          ? "Current (mA)"
                         : check.kind == CheckKind::StepResponse ? "Time (microseconds)"
                                                                 : "Time (ms)",
                         0);
    // The x axis is the row index, not the measured x value, which appears only in the sample
    // labels.
    chart->SetXRange(0.0, n - 1);
    chart->SetYRange(low, high);
    // Two divisions per volt give one every half volt; a range of 4 to 6 V has 4.
    chart->SetYDivisions(static_cast<int>(high - low) * 2);
    // At most 10 x divisions, and one per gap between rows when there are fewer than 11 rows.
    chart->SetXDivisions(std::min(n - 1, 10));
    chart->SetXValueLabels(false);
    chart->SetSeriesCount(1);
    chart->SetSeriesColour(0, {0, 0, 0});
    // Only every n/10-th sample gets a label and the rest stay blank; for example, 57 rows label
    // rows 0, 5, 10 and so on.
    const int labelEvery = std::max(1, n / 10);
    for (int i = 0; i < n; ++i) {
        const auto& row = check.rows[static_cast<std::size_t>(i)];
        chart->SetSample(0, i, static_cast<float>(row[static_cast<std::size_t>(v)]));
        chart->SetSampleLabel(i, i % labelEvery == 0
                                     ? formatText("%.0f", row[static_cast<std::size_t>(x)])
                                     : std::string());
    }
    chart->SetSampleCount(0, n);
    chart->SetSeriesLineWidth(0, 2);
    // Markers are shown only on sweep charts.
    chart->SetSeriesMarkers(0, check.kind == CheckKind::Sweep);
    return chart;
}

// The rows of a check as a table; long recordings show every k-th row.
void rowsTable(Flow& flow, const PlannedCheck& check) {
    // With no rows or no columns the table is left out entirely, header included.
    if (check.rows.empty() || check.columns.empty()) {
        return;
    }
    // All columns share the page width equally.
    const double w = 1.0 / static_cast<double>(check.columns.size());
    std::vector<std::pair<QString, double>> header;
    for (const std::string& c : check.columns) {
        header.emplace_back(qt(c), w);
    }
    flow.row(header, font(8, true));
    // The step is the ceiling of rows / 40, so at most 40 data rows appear; for example, 95 rows
    // give a step of 3 and 32 shown rows.
    const std::size_t every =
        std::max<std::size_t>(1, (check.rows.size() + kMaxTableRows - 1) / kMaxTableRows);
    for (std::size_t r = 0; r < check.rows.size(); r += every) {
        std::vector<std::pair<QString, double>> cells;
        std::vector<std::optional<Verdict>> verdicts;
        // If a row is shorter than the column list, its missing trailing cells are left out.
        for (std::size_t i = 0; i < check.columns.size() && i < check.rows[r].size(); ++i) {
            const double value = check.rows[r][i];
            const std::string& name = check.columns[i];
            // The pass column holds a flag: any non-zero value reads PASS with the pass fill, and
            // zero reads FAIL.
            if (name == "pass") {
                cells.emplace_back(value != 0.0 ? "PASS" : "FAIL", w);
                verdicts.emplace_back(value != 0.0 ? Verdict::Pass : Verdict::Fail);
            } else {
                // Columns whose names end in _V show three decimals; all others are rounded to
                // whole numbers.
                cells.emplace_back(qt(name.ends_with("_V") ? formatText("%.3f", value)
                                                           : formatText("%.0f", value)),
                                   w);
                verdicts.emplace_back(std::nullopt);
            }
        }
        flow.row(cells, font(8), verdicts);
    }
    if (every > 1) {
        flow.text(
            font(8),
            QStringLiteral("(every %1th of %2 rows shown)").arg(every).arg(check.rows.size()));
    }
}

void drawReport(QPdfWriter& writer, const QualificationReport& report) {
    // The painter starts on the writer here. Every page is drawn through it, and the document is
    // finished when the painter is destroyed at the end of this function.
    QPainter painter(&writer);
    Flow flow(writer, painter);
    const QualifyResult& r = report.result;
    const QualifyPlan& plan = r.plan;
    // An unfinished run shows INCOMPLETE with the Pending fill instead of a verdict worked out
    // from partial checks.
    const std::string verdict = r.complete() ? verdictWord(runVerdict(plan)) : "INCOMPLETE";

    // Cover page.
    flow.text(font(20, true), QStringLiteral("Charger Qualification"));
    flow.text(font(10), qt("Started " + r.started + ", finished " + r.finished));
    flow.skip(40);
    flow.row({{qt("Overall verdict: " + verdict), 1.0}}, font(16, true),
             {r.complete() ? std::optional(runVerdict(plan)) : std::optional(Verdict::Pending)});
    if (!r.complete()) {
        flow.text(font(10), qt("The run did not complete: " + r.error));
    }
    flow.skip(40);
    flow.text(font(13, true), QStringLiteral("Tester"));
    const TesterDescription& t = report.tester;
    // An empty serial number is printed as N/A; other empty fields show as empty cells.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"Model", t.model},
             {"Serial number", t.serial.empty() ? "N/A" : t.serial},
             {"Firmware", t.firmware},
             {"Hardware revision", t.hardwareRevision},
             {"VBUS calibration", t.vbusCalibration},
             {"Current calibration", t.currentCalibration}}) {
        flow.row({{qt(key), 0.35}, {qt(value), 0.65}}, font(10));
    }
    flow.skip(40);
    flow.text(font(13, true), QStringLiteral("Source profiles"));
    // Profiles are numbered by their index in the list, starting at 0.
    for (std::size_t i = 0; i < report.sourceProfiles.size(); ++i) {
        flow.row({{QString::number(i), 0.1}, {qt(report.sourceProfiles[i]), 0.9}}, font(10));
    }
    flow.skip(40);
    flow.text(font(10), qt(formatText("Ripple limit: %d mV peak to peak", report.rippleLimitMv)));

    // Summary table: one row per profile and voltage, one column per check.
    flow.newPage();
    flow.text(font(15, true), QStringLiteral("Summary"));
    flow.skip(20);
    // The Profile column keeps 0.32 of the width, and each check column gets 0.17.
    std::vector<std::pair<QString, double>> header{{QStringLiteral("Profile"), 0.32}};
    for (CheckKind kind : kAllChecks) {
        header.emplace_back(qt(checkKey(kind)), 0.17);
    }
    flow.row(header, font(9, true));
    for (std::size_t ti = 0; ti < plan.targets.size(); ++ti) {
        std::vector<std::pair<QString, double>> cells{
            {qt(formatText("%d: ", plan.targets[ti].position) + plan.targets[ti].label()), 0.32}};
        std::vector<std::optional<Verdict>> verdicts{std::nullopt};
        for (CheckKind kind : kAllChecks) {
            // Only the first check matching this target and kind is used; a target without that
            // check shows a dash and no fill.
            const auto it =
                std::find_if(plan.checks.begin(), plan.checks.end(),
                             [&](const auto& c) { return c.target == ti && c.kind == kind; });
            if (it == plan.checks.end()) {
                cells.emplace_back(QStringLiteral("-"), 0.17);
                verdicts.emplace_back(std::nullopt);
            } else {
                cells.emplace_back(qt(verdictWord(it->verdict)), 0.17);
                verdicts.emplace_back(it->verdict);
            }
        }
        flow.row(cells, font(9), verdicts);
    }

    // A section per profile.
    for (int position : planPositions(plan)) {
        // Each profile's section starts on a new page, whatever space the previous one left.
        flow.newPage();
        const Verdict pv = profileVerdict(plan, position);
        std::string name;
        // Several targets can share a position; the name comes from the last matching target.
        for (const PlanTarget& target : plan.targets) {
            if (target.position == position) {
                name = target.name;
            }
        }
        flow.row({{qt(formatText("Profile %d: %s", position, name.c_str())), 0.7},
                  {qt(verdictWord(pv)), 0.3}},
                 font(14, true), {std::nullopt, pv});
        // Checks appear in plan order, keeping only those whose target belongs to this profile.
        for (const PlannedCheck& check : plan.checks) {
            const PlanTarget& target = plan.targets[check.target];
            if (target.position != position) {
                continue;
            }
            flow.skip(30);
            flow.row({{qt(target.label() + ": " + checkKey(check.kind)), 0.7},
                      {qt(verdictWord(check.verdict)), 0.3}},
                     font(11, true), {std::nullopt, check.verdict});
            // An empty measured value or limit prints as a dash.
            flow.text(font(9), qt("Measured: " + (check.value.empty() ? "-" : check.value) +
                                  "   Limit: " + (check.limit.empty() ? "-" : check.limit)));
            flow.text(font(9), qt("Reason: " + check.reason));
            // Only checks with a voltage column, an x column and at least two rows get a chart.
            if (auto chart = chartOf(check, target)) {
                flow.chart(*chart);
            }
            // Ripple checks get no row table.
            if (check.kind != CheckKind::Ripple) {
                rowsTable(flow, check);
            }
        }
    }
}

}  // namespace

// Light fills keep the black cell text readable. Pending, and any value outside the listed cases,
// falls through to grey.
QColor verdictFill(qualify::Verdict v) {
    using qualify::Verdict;
    switch (v) {
        case Verdict::Pass:
            return {200, 235, 200};
        case Verdict::Fail:
            return {245, 190, 190};
        case Verdict::Skipped:
            return {235, 235, 200};
        case Verdict::Pending:
            break;
    }
    return {225, 225, 225};
}

bool writeQualificationPdf(const QualificationReport& report, const std::filesystem::path& path,
                           std::string& error) {
    // The whole PDF is built in memory, so the target file is touched only when drawing produced
    // output.
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // The writer and buffer are scoped so both are gone before bytes is read.
        QPdfWriter writer(&buffer);
        // Flow's pixel geometry depends on this resolution, so it is set before drawing begins.
        writer.setResolution(kResolution);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                              QPageLayout::Millimeter);
        writer.setTitle(QStringLiteral("Charger Qualification"));
        writer.setCreator(QStringLiteral("Wattline"));
        drawReport(writer, report);
    }
    // Empty output counts as a drawing failure, and the target file is left untouched.
    if (bytes.isEmpty()) {
        error = "the PDF could not be drawn";
        return false;
    }
    // The temporary file replaces path only when the commit succeeds; a failed write is reported
    // through the commit.
    auto file = AtomicFileWriter::create(path, error);
    if (!file) {
        return false;
    }
    file->write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return file->commit(error);
}

}  // namespace wattline::platform
