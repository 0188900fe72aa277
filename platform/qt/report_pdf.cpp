// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/report_pdf.h"

#include <QBuffer>
#include <QDateTime>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cstdio>

#include "platform/atomic_file.h"
#include "platform/qt/qt_chart_canvas.h"

namespace wattline::platform {

namespace {

// Coordinates on the page are in dots at this resolution, so one millimetre is about 11.8 units
// (300 / 25.4), and every position and height in PageFlow uses these units.
constexpr int kResolution = 300;  // dots per inch of the page's coordinates
constexpr qreal kMarginMm = 15.0;
const QColor kPassColour(0, 120, 0);
const QColor kFailColour(200, 0, 0);
const QColor kHeaderFill(225, 225, 225);
const QColor kRuleColour(190, 190, 190);

// Converts the std::string text of the report to the QString that the drawing calls take.
QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Takes the chart canvas's font family, so the report's text and the graph's lettering share one
// family; only size and weight vary between blocks.
QFont reportFont(qreal points, bool bold = false) {
    QFont font(QtChartCanvas::fontFamily());
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// Places blocks top to bottom on the pages, starting a new page where a block does not fit.
class PageFlow {
public:
    // The paint rectangle already lies inside the page margins; two lines of 8-point text are kept
    // at its foot for the footer, and bottom_ is the lowest y a block may reach. Metrics are taken
    // against the writer so that heights come out in page units and not screen pixels.
    PageFlow(QPdfWriter& writer, QPainter& painter, QString footer)
        : writer_(writer), painter_(painter), footer_(std::move(footer)) {
        const QRect page = writer.pageLayout().paintRectPixels(kResolution);
        width_ = page.width();
        const QFontMetrics metrics(reportFont(8), &writer);
        footerHeight_ = metrics.height() * 2;
        bottom_ = page.height() - footerHeight_;
    }

    int width() const { return width_; }
    int y() const { return y_; }
    int roomLeft() const { return bottom_ - y_; }
    // The usable height of a page above the footer band, not the full paint rectangle.
    int pageHeight() const { return bottom_; }

    // A new page when fewer than `height` units are left on this one; true when it started one.
    bool ensure(int height) {
        // At y 0 nothing more can be gained, so a block taller than a whole page is drawn on the
        // current page and overruns it; this also keeps ensure from starting empty pages one after
        // another.
        if (y_ > 0 && y_ + height > bottom_) {
            newPage();
            return true;
        }
        return false;
    }
    // The footer is drawn before the page is left because it shows page_, which is only counted up
    // afterwards.
    void newPage() {
        drawFooter();
        writer_.newPage();
        ++page_;
        y_ = 0;
    }
    void skip(int height) { y_ += height; }

    // Wrapped text over the whole width (or from x on).
    void paragraph(const QFont& font, const QString& text, const QColor& colour = Qt::black,
                   int x = 0) {
        const QFontMetrics metrics(font, &writer_);
        // The measuring box is 2^24 units tall, so only the width limits the wrapping and the
        // height is never cut short.
        const QRect bounds =
            metrics.boundingRect(QRect(0, 0, width_ - x, 1 << 24), Qt::TextWordWrap, text);
        // The whole wrapped paragraph is measured before it is placed, so it moves to the next
        // page as a unit and is never split.
        ensure(bounds.height());
        painter_.setFont(font);
        painter_.setPen(colour);
        painter_.drawText(QRect(x, y_, width_ - x, bounds.height()), Qt::TextWordWrap, text);
        y_ += bounds.height();
    }

    // "key: value" lines with the values lined up.
    void fields(const std::vector<std::pair<std::string, std::string>>& items) {
        const QFont keyFont = reportFont(10, true);
        const QFont valueFont = reportFont(10);
        const QFontMetrics keys(keyFont, &writer_);
        int keyWidth = 0;
        for (const auto& item : items) {
            keyWidth = std::max(keyWidth, keys.horizontalAdvance(qt(item.first + ":")));
        }
        // The key column is the widest "key:" plus two average characters, but never more than
        // half the width. For example, with a width of 2000, a widest key of 300 and an average
        // character of 30, it is 360.
        keyWidth = std::min(keyWidth + keys.averageCharWidth() * 2, width_ / 2);
        const QFontMetrics values(valueFont, &writer_);
        for (const auto& [key, value] : items) {
            const QRect bounds = values.boundingRect(QRect(0, 0, width_ - keyWidth, 1 << 24),
                                                     Qt::TextWordWrap, qt(value));
            // A row is as tall as the taller of one key line and the wrapped value, so a long
            // value pushes the next key down.
            const int height = std::max(keys.height(), bounds.height());
            ensure(height);
            painter_.setFont(keyFont);
            painter_.setPen(Qt::black);
            painter_.drawText(QRect(0, y_, keyWidth, height), Qt::AlignLeft, qt(key + ":"));
            painter_.setFont(valueFont);
            painter_.drawText(QRect(keyWidth, y_, width_ - keyWidth, height), Qt::TextWordWrap,
                              qt(value));
            y_ += height;
        }
    }

    void heading(const QString& text) {
        const QFont font = reportFont(13, true);
        const QFontMetrics metrics(font, &writer_);
        // A heading never ends a page on its own.
        ensure(metrics.height() * 3);
        skip(metrics.height() / 2);
        paragraph(font, text);
        // The rule sits directly under the heading's text, at the y that paragraph left.
        painter_.setPen(QPen(kRuleColour, 3));
        painter_.drawLine(0, y_, width_, y_);
        skip(metrics.height() / 3);
    }

    void image(const QImage& image) {
        if (image.isNull()) {
            return;
        }
        // This is the size that fits a whole page's width and height with the aspect ratio kept,
        // which is what a fresh page would give.
        QSize size = image.size().scaled(width_, pageHeight(), Qt::KeepAspectRatio);
        // Rather a somewhat smaller graph than a page left mostly empty.
        const QSize shrunk = image.size().scaled(width_, roomLeft(), Qt::KeepAspectRatio);
        // The image is shrunk to the room left only when it keeps at least 60% of the width. With
        // a width of 2000, a shrunk width of 1300 passes (13000 >= 12000), while 1100 sends the
        // full-size image to the next page.
        if (size.height() > roomLeft() && shrunk.width() * 10 >= width_ * 6) {
            size = shrunk;
        }
        // A shrunk image fits, so it stays on this page; a full-size one that does not fit starts
        // a new page.
        ensure(size.height());
        painter_.drawImage(QRect(QPoint(0, y_), size), image);
        y_ += size.height();
    }

    // Must be called once after the last block, because only newPage draws the footers of the
    // earlier pages.
    void finish() { drawFooter(); }

private:
    // The footer text is right-aligned at the bottom of the band below bottom_ that was kept free.
    void drawFooter() {
        const QFont font = reportFont(8);
        painter_.setFont(font);
        painter_.setPen(Qt::darkGray);
        painter_.drawText(QRect(0, bottom_, width_, footerHeight_),
                          Qt::AlignRight | Qt::AlignBottom,
                          footer_ + QStringLiteral(" - page ") + QString::number(page_));
    }

    QPdfWriter& writer_;
    QPainter& painter_;
    QString footer_;
    int width_ = 0;
    int bottom_ = 0;
    int footerHeight_ = 0;
    int y_ = 0;
    int page_ = 1;
};

void drawTable(PageFlow& flow, QPainter& painter, QPdfWriter& writer,
               const ComplianceReport& report) {
    // With no columns the table is skipped; this also keeps the width from being divided by zero.
    if (report.columns.empty()) {
        return;
    }
    const QFont headerFont = reportFont(9, true);
    const QFont cellFont = reportFont(9);
    const QFont verdictFont = reportFont(9, true);
    const QFontMetrics metrics(headerFont, &writer);
    // A row is 1.4 times the header font's line height.
    const int rowHeight = metrics.height() * 14 / 10;
    const int columns = static_cast<int>(report.columns.size());
    // Columns are of equal width, and the remainder of the integer division stays blank at the
    // right. For example, 2000 / 3 gives 666, leaving 2 units.
    const int columnWidth = flow.width() / columns;
    // Two lines of room, so that a long column name wraps instead of running into the next.
    const int headerHeight = rowHeight * 2;
    const auto drawHeader = [&] {
        const int top = flow.y();
        painter.fillRect(QRect(0, top, columnWidth * columns, headerHeight), kHeaderFill);
        painter.setFont(headerFont);
        painter.setPen(Qt::black);
        for (int c = 0; c < columns; ++c) {
            painter.drawText(QRect(c * columnWidth, top, columnWidth, headerHeight),
                             Qt::AlignCenter | Qt::TextWordWrap,
                             qt(report.columns[static_cast<std::size_t>(c)]));
        }
        flow.skip(headerHeight);
    };
    // The header and two rows must fit together, so the column names never stand alone at the foot
    // of a page.
    flow.ensure(headerHeight + rowHeight * 2);
    drawHeader();
    for (const ReportRow& row : report.rows) {
        // A row with a note takes two row heights; the second line holds the note.
        const int height = row.note.empty() ? rowHeight : rowHeight * 2;
        if (flow.ensure(height)) {
            drawHeader();  // every page of the table starts with its column names
        }
        const int top = flow.y();
        // Cells beyond the column count are ignored, and a row with fewer cells leaves the
        // remaining columns blank.
        for (int c = 0; c < columns && c < static_cast<int>(row.cells.size()); ++c) {
            // Only the last column is treated as the verdict; it is bold and coloured by the row's
            // pass flag.
            const bool verdict = c == columns - 1;
            painter.setFont(verdict ? verdictFont : cellFont);
            painter.setPen(verdict ? (row.pass ? kPassColour : kFailColour) : QColor(Qt::black));
            painter.drawText(QRect(c * columnWidth, top, columnWidth, rowHeight), Qt::AlignCenter,
                             qt(row.cells[static_cast<std::size_t>(c)]));
        }
        if (!row.note.empty()) {
            // Why the row fails, on a line of its own under its cells.
            painter.setFont(cellFont);
            painter.setPen(kFailColour);
            painter.drawText(QRect(columnWidth / 4, top + rowHeight, flow.width(), rowHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, qt(row.note));
        }
        painter.setPen(QPen(kRuleColour, 1));
        // Each row gets a thin rule under it, including a note line if it has one.
        painter.drawLine(0, top + height, columnWidth * columns, top + height);
        flow.skip(height);
    }
}

void drawReport(QPdfWriter& writer, const ComplianceReport& report, const QImage& graph) {
    // The painter ends painting on the writer when it is destroyed at the end of this function,
    // which closes the last page.
    QPainter painter(&writer);
    // The title and test name become the footer of every page.
    PageFlow flow(writer, painter, qt(report.title + ", " + report.testName));
    const QColor verdictColour = report.passed() ? kPassColour : kFailColour;

    flow.paragraph(reportFont(18, true), qt(report.title));
    flow.paragraph(reportFont(10), qt(report.testName + ", " + report.dateTime));
    flow.skip(20);
    flow.paragraph(reportFont(15, true), qt(report.verdictLine()), verdictColour);

    flow.heading(QStringLiteral("Tester"));
    flow.fields(report.tester);

    flow.heading(QStringLiteral("Source"));
    flow.fields({{"Active profile", report.activeProfile}});
    if (report.profiles.empty()) {
        flow.paragraph(reportFont(10), QStringLiteral("No profiles reported."));
    }
    for (const std::string& line : report.profiles) {
        // Each profile line is indented by 40 units, about 3.4 mm, under the active profile.
        flow.paragraph(reportFont(10), qt(line), Qt::black, 40);
    }

    flow.heading(QStringLiteral("Test: ") + qt(report.testName));
    flow.fields(report.parameters);
    if (!report.summary.empty()) {
        flow.fields({{"Summary", report.summary}});
    }
    flow.skip(30);
    flow.image(graph);

    flow.heading(QStringLiteral("Results"));
    drawTable(flow, painter, writer, report);
    flow.skip(30);
    // The verdict is repeated after the table, in the same colour as on the first page.
    flow.paragraph(reportFont(13, true), qt(report.verdictLine()), verdictColour);
    // Draws the footer of the last page.
    flow.finish();
}

// Critical and fatal messages still reach standard error; debug, info and warning messages are
// dropped.
void dropQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
}

}  // namespace

bool writeReportPdf(const ComplianceReport& report, const QImage& graph,
                    const std::filesystem::path& path, std::string& error) {
    // The whole PDF is built in memory first, so the file on disk is touched only once the
    // document is complete.
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(kResolution);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                              QPageLayout::Millimeter);
        writer.setTitle(qt(report.title + ": " + report.testName));
        writer.setCreator(QStringLiteral("Wattline"));
        drawReport(writer, report, graph);
    }
    // Empty output means nothing was drawn, for example when painting on the writer could not
    // begin.
    if (bytes.isEmpty()) {
        error = "the PDF could not be drawn";
        return false;
    }
    // The bytes go to a temporary file, and only commit replaces `path`.
    auto file = AtomicFileWriter::create(path, error);
    if (!file) {
        return false;
    }
    file->write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return file->commit(error);
}

// Uses local time with a 24-hour clock; the pattern's fixed-width fields keep the result at 19
// characters.
std::string reportDateTime() {
    return QDateTime::currentDateTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        .toStdString();
}

OffscreenGui::OffscreenGui() {
    // Where an application already exists, app_ stays null, so the destructor leaves that
    // application and its message handler alone.
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    // The platform must be set before QGuiApplication is constructed, because it picks its
    // platform plugin at construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(dropQtMessages);
    // These are static because QGuiApplication keeps references to argc and argv, which must
    // outlive it.
    static int argc = 1;
    static char name[] = "wattline";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
}

// The default message handler is put back only after the application has been destroyed, and only
// by the object that made the application.
OffscreenGui::~OffscreenGui() {
    if (app_) {
        app_.reset();
        qInstallMessageHandler(nullptr);
    }
}

}  // namespace wattline::platform
