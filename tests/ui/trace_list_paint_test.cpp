// SPDX-License-Identifier: GPL-3.0-or-later
// How the tracer's list paints: the same pixels as a plain drawRect and drawText per cell, texts
// from kept layouts, and no repaint when what it shows did not change.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "app/ui/trace_list_view.h"

using namespace wattline;

namespace {

namespace geometry = trace_geometry;

int differingPixels(const QImage& a, const QImage& b) {
    int differ = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            differ += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    return differ;
}

// A list on its own, in a window with its scroll bar, over a store of a few lines.
class TraceListPaint : public ::testing::Test {
protected:
    void SetUp() override {
        list = new ui::TraceListView(&window);
        bar = new QScrollBar(Qt::Vertical, &window);
        list->resize(list->neededWidth(),
                     geometry::kFirstRowTop + geometry::kRows * geometry::kRowHeight + 10);
        bar->setGeometry(list->width(), 0, 16, list->height());
        window.resize(list->width() + 20, list->height());
        list->attach(&store, bar);
    }

    void append(std::string_view line) { store.append(std::string(line)); }

    QWidget window;
    TraceStore store;
    ui::TraceListView* list = nullptr;
    QScrollBar* bar = nullptr;
};

// The list as a drawRect and a drawText per cell paint it, on the window's colour.
QImage plainListPainting(const ui::TraceListView& list, int selectedRow) {
    QImage image(list.size(), QImage::Format_RGB32);
    image.fill(list.palette().window().color());
    QPainter painter(&image);
    const TraceViewMode mode = list.viewState().mode();
    const auto columns = traceColumns(mode);
    const auto str = [](std::string_view t) {
        return QString::fromLatin1(t.data(), static_cast<qsizetype>(t.size()));
    };
    const auto colour = [](RgbColour c) { return QColor(c.red, c.green, c.blue); };
    painter.setPen(Qt::black);
    const int headerTop = geometry::kFirstRowTop - geometry::kHeaderHeight;
    const int half = geometry::kHeaderHeight / 2;
    painter.setFont(list.headerFont());
    int x = geometry::kFirstColumnLeft;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        int width = list.columnWidth(mode, c);
        if (mode == TraceViewMode::Default && c + 1 == columns.size()) {
            width += geometry::kSelectorWidth;
        }
        painter.setBrush(colour(kHeaderFill));
        painter.drawRect(x, headerTop, width, geometry::kHeaderHeight);
        painter.drawText(QRect(x, headerTop, width, half),
                         Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                         str(columns[c].headerTop));
        painter.drawText(QRect(x, headerTop + half, width, half),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         str(columns[c].headerBottom));
        x += list.columnWidth(mode, c);
    }
    painter.setFont(list.rowFont());
    for (int r = 0; r < geometry::kRows; ++r) {
        painter.setBrush(colour(list.row(r).fill));
        x = geometry::kFirstColumnLeft;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const QRect cell(x, geometry::kFirstRowTop + r * geometry::kRowHeight,
                             list.columnWidth(mode, c), geometry::kRowHeight);
            painter.drawRect(cell);
            if (c < list.row(r).cells.size()) {
                painter.save();
                painter.setClipRect(cell.adjusted(1, 1, 0, 0));
                const int across = columns[c].centred ? Qt::AlignHCenter : Qt::AlignLeft;
                painter.drawText(cell, across | Qt::AlignVCenter | Qt::TextSingleLine,
                                 str(list.row(r).cells[c]));
                painter.restore();
            }
            x += cell.width();
        }
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0, 0, 128), 2));
    painter.drawRect(geometry::kFirstColumnLeft + 1,
                     geometry::kFirstRowTop + selectedRow * geometry::kRowHeight + 1,
                     x - geometry::kFirstColumnLeft - 2, geometry::kRowHeight - 2);
    return image;
}

// Header, fills, outlines, texts and the selection frame land where a plain drawRect and
// drawText per cell put them, in each view.
TEST_F(TraceListPaint, PaintsWhatPlainCellDrawingPaints) {
    append(
        "0,Source_Capabilities,DFP,Source,3.0,0,3,0x0801912C 0x0002D12C 0x0003C0C8,"
        "0xA1312C9101082CD10200C8C00300");
    append("0,Request,UFP,Sink,3.0,0,1,0x1304B12C,0x82101304B12C");
    append("0,GoodCRC,UFP,Sink,2.0,0,0, ,0x4100");
    append("0,Accept,DFP,Source,3.0,1,0, ,0x4303");
    append("0,PS_RDY,DFP,Source,3.0,2,0, ,0x4506");
    list->linesAppended();
    list->select(store.sequenceRange().first + 1);
    for (const TraceViewMode mode :
         {TraceViewMode::RawMessages, TraceViewMode::ExtendedData, TraceViewMode::Default}) {
        list->setMode(mode);
        for (int r = 0; r < geometry::kRows; ++r) {
            list->selector(r)->hide();  // children: not part of the list's own painting
        }
        const QImage expected = plainListPainting(*list, 1);
        const QImage painted = list->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(painted.size(), expected.size());
        EXPECT_EQ(differingPixels(painted, expected), 0) << static_cast<int>(mode);
    }
}

// Cells drawn from kept layouts land on the pixels drawText(rect, flags) gives, in both fonts of
// the list, for every alignment the list uses, and an overflowing text stays in its cell.
TEST_F(TraceListPaint, CachedCellTextsDrawAsDrawTextDoes) {
    const QString texts[] = {QStringLiteral("Source_Capabilities"), QStringLiteral("12.345"),
                             QStringLiteral(" 0x0801912C"), QStringLiteral("Wy"),
                             QStringLiteral("A very long text that runs out of its cell")};
    const int alignments[] = {Qt::AlignLeft | Qt::AlignBottom, Qt::AlignLeft | Qt::AlignVCenter,
                              Qt::AlignHCenter | Qt::AlignVCenter};
    for (const QFont& font : {list->headerFont(), list->rowFont()}) {
        ui::CellTextCache cache(font);
        for (const int alignment : alignments) {
            for (const QString& text : texts) {
                for (const QRect& rect : {QRect(3, 2, 150, 19), QRect(10, 5, 91, 24)}) {
                    QImage expected(200, 40, QImage::Format_RGB32);
                    expected.fill(Qt::white);
                    {
                        QPainter painter(&expected);
                        painter.setFont(font);
                        painter.drawText(rect, alignment | Qt::TextSingleLine, text);
                    }
                    for (int pass = 0; pass < 2; ++pass) {  // laid out, then kept
                        QImage drawn(expected.size(), QImage::Format_RGB32);
                        drawn.fill(Qt::white);
                        QPainter painter(&drawn);
                        cache.draw(painter, rect, alignment, text);
                        painter.end();
                        EXPECT_EQ(differingPixels(drawn, expected), 0)
                            << text.toStdString() << " aligned " << alignment << " in "
                            << rect.width() << "x" << rect.height() << ", pass " << pass;
                    }
                }
            }
        }
    }
}

// Lines arriving below a list scrolled back to its top change nothing on it: no repaint. At
// the end, where the list follows them, each batch repaints once.
TEST_F(TraceListPaint, RepaintsOnlyWhenWhatItShowsChanged) {
    window.show();
    for (int i = 0; i < 40; ++i) {
        append("0,GoodCRC,UFP,Sink,2.0,0,0, ,0x4100");
    }
    list->linesAppended();
    QApplication::processEvents();
    list->scroll(LogScrollModel::Request::ThumbTrack, 0);
    QApplication::processEvents();
    const std::uint64_t scrolled = list->paintCount();
    for (int batch = 0; batch < 5; ++batch) {
        append("0,Accept,DFP,Source,3.0,1,0, ,0x4303");
        list->linesAppended();
        QApplication::processEvents();
    }
    EXPECT_EQ(list->paintCount(), scrolled);
    EXPECT_EQ(list->viewState().topRow(), 0);

    Q_EMIT bar->actionTriggered(QAbstractSlider::SliderToMaximum);
    QApplication::processEvents();
    const std::uint64_t following = list->paintCount();
    EXPECT_GT(following, scrolled);
    append("0,PS_RDY,DFP,Source,3.0,2,0, ,0x4506");
    list->linesAppended();
    QApplication::processEvents();
    EXPECT_EQ(list->paintCount(), following + 1);
    EXPECT_NE(list->row(geometry::kRows - 1).cells[2].find("PS_RDY"), std::string::npos);
}

// Counts the paints of a widget.
class PaintCounter final : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// Under a flood of lines the rows follow every batch, the scroll bar (costlier to paint than
// the rows) about ten times a second and never because the rows beside it repainted; once the
// flood stops it shows the last range.
TEST_F(TraceListPaint, UnderAFloodTheScrollBarFollowsAboutTenTimesASecondAndEndsRight) {
    window.show();
    for (int i = 0; i < 40; ++i) {
        append("0,GoodCRC,UFP,Sink,2.0,0,0, ,0x4100");
    }
    list->linesAppended();
    QApplication::processEvents();
    PaintCounter barPaints;
    bar->installEventFilter(&barPaints);
    const std::uint64_t listPaints = list->paintCount();
    const auto start = std::chrono::steady_clock::now();
    constexpr int kBatches = 60;
    for (int batch = 0; batch < kBatches; ++batch) {
        append("0,Accept,DFP,Source,3.0,1,0, ,0x4303");
        list->linesAppended();
        QApplication::processEvents();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(list->paintCount(), listPaints + kBatches);  // the view follows the new lines
    EXPECT_LE(barPaints.paints, static_cast<int>(elapsed / std::chrono::milliseconds(100)) + 2);

    const int lines = 40 + kBatches;
    for (int wait = 0; wait < 50 && bar->maximum() != lines - geometry::kRows; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QApplication::processEvents();
    }
    EXPECT_EQ(bar->maximum(), lines - geometry::kRows);
    EXPECT_EQ(bar->value(), bar->maximum());
}

}  // namespace
