// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/trace_list_view.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QWheelEvent>
#include <algorithm>

#include "app/ui/scroll_bar_sync.h"

namespace wattline::ui {

namespace geometry = trace_geometry;

namespace {

QFont tahomaOrFallback(int pixelHeight, int weight, bool italic) {
    QFont font;
    // Where Tahoma is missing, a face as narrow, so the headers fit their columns.
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setItalic(italic);
    return font;
}

// The selected row's frame: dark enough to see on every row fill.
const QColor kSelectionFrame(0, 0, 128);

QColor toQColor(const RgbColour& c) {
    return QColor(c.red, c.green, c.blue);
}

QString toQString(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

int rowTop(int row) {
    return geometry::kFirstRowTop + row * geometry::kRowHeight;
}

// Room beside a cell's text: its outline on both sides and two pixels either side of the text.
constexpr int kCellPadding = 6;

std::size_t modeIndex(TraceViewMode mode) {
    return static_cast<std::size_t>(mode);
}

bool sameRow(const TraceRowView& a, const TraceRowView& b) {
    return a.cells == b.cells && a.fill == b.fill && a.selector == b.selector;
}

// Qt's raster engine hands fills of more rows than about 96 to its thread pool and waits: the
// list's fills are cut into bands of fewer rows.
constexpr int kBandRows = 63;

// Bound on the texts kept per font: the rows of a few screens.
constexpr qsizetype kMaxCachedTexts = 2048;

}  // namespace

void CellTextCache::draw(QPainter& painter, const QRect& rect, int alignment, const QString& text) {
    auto found = texts_.find(text);
    if (found == texts_.end()) {
        if (texts_.size() >= kMaxCachedTexts) {
            texts_.clear();
        }
        Laid laid{QStaticText(text), {}};
        laid.layout.setTextFormat(Qt::PlainText);
        laid.layout.setPerformanceHint(QStaticText::AggressiveCaching);
        laid.layout.prepare(QTransform(), font_);
        const QFontMetricsF metrics(font_);
        laid.size = QSizeF(metrics.horizontalAdvance(text), metrics.ascent() + metrics.descent());
        found = texts_.insert(text, std::move(laid));
    }
    const QSizeF size = found->size;
    // Where drawText(rect, flags) puts a single line: the line box aligned in the rectangle.
    qreal x = rect.x();
    qreal y = rect.y();
    if ((alignment & Qt::AlignHCenter) != 0) {
        x += (rect.width() - size.width()) / 2;
    } else if ((alignment & Qt::AlignRight) != 0) {
        x += rect.width() - size.width();
    }
    if ((alignment & Qt::AlignVCenter) != 0) {
        y += (rect.height() - size.height()) / 2;
    } else if ((alignment & Qt::AlignBottom) != 0) {
        y += rect.height() - size.height();
    }
    painter.setFont(font_);
    const bool overflows = size.width() > rect.width() || size.height() > rect.height();
    if (overflows) {
        painter.save();
        painter.setClipRect(rect, Qt::IntersectClip);
    }
    painter.drawStaticText(QPointF(x, y), found->layout);
    if (overflows) {
        painter.restore();
    }
}

void TraceListView::fitColumns() {
    const QFontMetrics header(headerFont_);
    const QFontMetrics row(rowFont_);
    for (const TraceViewMode mode :
         {TraceViewMode::Default, TraceViewMode::ExtendedData, TraceViewMode::RawMessages}) {
        const auto columns = traceColumns(mode);
        std::vector<int>& widths = widths_[modeIndex(mode)];
        widths.assign(columns.size(), 0);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            int needed = std::max(header.horizontalAdvance(toQString(columns[c].headerTop)),
                                  header.horizontalAdvance(toQString(columns[c].headerBottom)));
            for (const std::string& sample : traceColumnSamples(mode, c)) {
                needed = std::max(needed, row.horizontalAdvance(toQString(sample)));
            }
            widths[c] = std::max(columns[c].width, needed + kCellPadding);
        }
    }
}

int TraceListView::columnWidth(TraceViewMode mode, std::size_t column) const {
    const std::vector<int>& widths = widths_[modeIndex(mode)];
    return column < widths.size() ? widths[column] : 0;
}

int TraceListView::listRight(TraceViewMode mode) const {
    int x = geometry::kFirstColumnLeft;
    for (int width : widths_[modeIndex(mode)]) {
        x += width;
    }
    return x;
}

int TraceListView::neededWidth() const {
    return std::max({listRight(TraceViewMode::Default) + geometry::kSelectorWidth,
                     listRight(TraceViewMode::ExtendedData),
                     listRight(TraceViewMode::RawMessages)}) +
           1;
}

void fitWindowToTraceList(QWidget& window, TraceListView& list) {
    const int extra = list.neededWidth() - list.width();
    if (extra <= 0) {
        return;
    }
    const int right = list.x() + list.width();
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child != &list && child->x() >= right) {
            child->move(child->x() + extra, child->y());
        }
    }
    list.resize(list.width() + extra, list.height());
    window.setFixedSize(window.width() + extra, window.height());

    // Wider than the screen, the window would hide the details' right edge: they give up
    // width first (their text wraps), down to a readable least.
    constexpr int kLeastDetailsWidth = 260;
    auto* details =
        window.findChild<QWidget*>(QStringLiteral("detailsGroup"), Qt::FindDirectChildrenOnly);
    const QScreen* screen = window.screen();
    if (details == nullptr || screen == nullptr) {
        return;
    }
    const int over = window.width() - screen->availableGeometry().width();
    const int give = std::min(over, details->width() - kLeastDetailsWidth);
    if (give > 0) {
        details->resize(details->width() - give, details->height());
        window.setFixedSize(window.width() - give, window.height());
    }
}

TraceListView::TraceListView(QWidget* parent)
    : QWidget(parent),
      headerFont_(tahomaOrFallback(16, 700, true)),
      rowFont_(tahomaOrFallback(15, 300, false)),
      headerTexts_(headerFont_),
      rowTexts_(rowFont_) {
    fitColumns();
    scrollBarTimer_.setSingleShot(true);
    connect(&scrollBarTimer_, &QTimer::timeout, this, &TraceListView::syncScrollBar);
    setAccessibleName(QStringLiteral("Trace"));
    setAttribute(Qt::WA_OpaquePaintEvent);  // every pixel is painted
    setFocusPolicy(Qt::StrongFocus);
    rows_.fill(emptyTraceRow(view_.mode()));
    for (int row = 0; row < geometry::kRows; ++row) {
        auto* selector = new QComboBox(this);
        selector->setGeometry(listRight(TraceViewMode::Default), rowTop(row),
                              geometry::kSelectorWidth, geometry::kRowHeight);
        selector->setEnabled(false);
        selector->setFocusPolicy(Qt::StrongFocus);
        selector->setAccessibleName(QStringLiteral("Data object of row %1").arg(row));
        // The wheel scrolls the list, as everywhere over it, instead of changing the pick.
        selector->installEventFilter(this);
        connect(selector, &QComboBox::activated, this,
                [this, row](int index) { onSelectorPicked(row, index); });
        selectors_[static_cast<std::size_t>(row)] = selector;
    }
}

void TraceListView::attach(TraceStore* store, QScrollBar* scrollBar) {
    store_ = store;
    select(std::nullopt);
    if (scrollBar != scrollBar_ && scrollBar != nullptr) {
        scrollBar->installEventFilter(this);
        connect(scrollBar, &QScrollBar::actionTriggered, this, [this](int action) {
            if (syncing_ || scrollBar_ == nullptr) {
                return;
            }
            if (const auto request = scrollRequestOf(action, *scrollBar_)) {
                scroll(request->request, request->thumbPosition);
            }
        });
    }
    scrollBar_ = scrollBar;
    view_.cleared();
    view_.linesChanged(store_ ? store_->count() : 0);
    refresh(true);
}

void TraceListView::linesAppended() {
    view_.linesChanged(store_ ? store_->count() : 0);
    refresh(true);
}

void TraceListView::cleared() {
    view_.cleared();
    select(std::nullopt);
    refresh();
}

void TraceListView::select(std::optional<std::uint64_t> sequence) {
    if (sequence == selected_) {
        return;
    }
    selected_ = sequence;
    updateTable();
    Q_EMIT selectionChanged();
}

void TraceListView::showLine(std::uint64_t sequence) {
    if (store_ == nullptr) {
        return;
    }
    const LogSequenceRange range = store_->sequenceRange();
    if (sequence >= range.first && sequence < range.end) {
        selectPosition(static_cast<std::int64_t>(sequence - range.first));
    }
}

void TraceListView::selectPosition(std::int64_t position) {
    if (store_ == nullptr) {
        return;
    }
    const LogSequenceRange range = store_->sequenceRange();
    const auto count = static_cast<std::int64_t>(range.end - range.first);
    if (count == 0) {
        return;
    }
    position = std::clamp<std::int64_t>(position, 0, count - 1);
    select(range.first + static_cast<std::uint64_t>(position));
    const int top = view_.topRow();
    if (position < top) {
        scroll(LogScrollModel::Request::ThumbTrack, static_cast<int>(position));
    } else if (position >= top + geometry::kRows) {
        scroll(LogScrollModel::Request::ThumbTrack,
               static_cast<int>(position) - geometry::kRows + 1);
    }
}

void TraceListView::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const int row = (at.y() - geometry::kFirstRowTop) / geometry::kRowHeight;
    if (at.y() >= geometry::kFirstRowTop && row < shownLines_ &&
        at.x() >= geometry::kFirstColumnLeft && at.x() < listRight(view_.mode())) {
        select(rowSequences_[static_cast<std::size_t>(row)]);
    }
    QWidget::mousePressEvent(event);
}

void TraceListView::keyPressEvent(QKeyEvent* event) {
    if (store_ == nullptr) {
        QWidget::keyPressEvent(event);
        return;
    }
    const LogSequenceRange range = store_->sequenceRange();
    const std::int64_t top = view_.topRow();
    // Without a selection the first key picks the top row; Home and End go to the ends.
    const std::int64_t current =
        selected_ ? static_cast<std::int64_t>(*selected_ - range.first) : -1;
    const auto step = [&](std::int64_t delta) { return current < 0 ? top : current + delta; };
    switch (event->key()) {
        case Qt::Key_Up:
            selectPosition(step(-1));
            break;
        case Qt::Key_Down:
            selectPosition(step(1));
            break;
        case Qt::Key_PageUp:
            selectPosition(step(-geometry::kRows));
            break;
        case Qt::Key_PageDown:
            selectPosition(step(geometry::kRows));
            break;
        case Qt::Key_Home:
            selectPosition(0);
            break;
        case Qt::Key_End:
            selectPosition(static_cast<std::int64_t>(range.end - range.first) - 1);
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

void TraceListView::setMode(TraceViewMode mode) {
    view_.setMode(mode);
    refresh();
}

void TraceListView::scroll(LogScrollModel::Request request, int thumbPosition) {
    view_.scroll(request, thumbPosition);
    refresh();
}

void TraceListView::wheel(int angleDelta) {
    const int before = view_.topRow();
    view_.wheel(angleDelta);
    if (view_.topRow() != before) {
        refresh();
    }
}

void TraceListView::wheelEvent(QWheelEvent* event) {
    wheel(event->angleDelta().y());
    event->accept();
}

bool TraceListView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        wheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TraceListView::refresh(bool linesArrived) {
    const TraceViewMode mode = view_.mode();
    std::vector<TraceStore::Line> lines;
    if (store_) {
        lines = store_->lines(static_cast<std::uint32_t>(view_.topRow()), geometry::kRows);
    }
    bool changed = shownLines_ != static_cast<int>(lines.size()) || mode != shownMode_;
    shownLines_ = static_cast<int>(lines.size());
    shownMode_ = mode;
    if (selected_) {
        const LogSequenceRange range = store_ ? store_->sequenceRange() : LogSequenceRange{};
        if (*selected_ < range.first || *selected_ >= range.end) {
            select(std::nullopt);  // dropped by a full store
        }
    }
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        TraceRowView view;
        if (row < lines.size()) {
            const TraceStore::Line& line = lines[row];
            view = traceRowView(mode, line.position, line.text, line.selectedObject, line.timeUs);
            changed = changed || rowSequences_[row] != line.sequence;
            rowSequences_[row] = line.sequence;
        } else {
            view = emptyTraceRow(mode);
        }
        if (!sameRow(view, rows_[row])) {
            rows_[row] = std::move(view);
            changed = true;
        }
    }
    syncing_ = true;
    for (int row = 0; row < geometry::kRows; ++row) {
        QComboBox* selector = selectors_[static_cast<std::size_t>(row)];
        selector->setVisible(view_.selectorsShown());
        if (view_.selectorsShown()) {
            applySelector(row, rows_[static_cast<std::size_t>(row)].selector);
        }
    }
    syncing_ = false;
    if (linesArrived) {
        syncScrollBarSoon();
    } else {
        syncScrollBar();
    }
    // Lines appended below a list that does not follow them change nothing on it.
    if (changed) {
        updateTable();
    }
}

// The header and rows only: the scroll bar lies over the spare width right of them, and a
// repaint under it would repaint the scroll bar too (the style's costliest widget here).
void TraceListView::updateTable() {
    const TraceViewMode mode = view_.mode();
    const int right =
        listRight(mode) + (mode == TraceViewMode::Default ? geometry::kSelectorWidth : 0);
    update(QRect(QPoint(0, 0), QPoint(right, rowTop(geometry::kRows))));
}

void TraceListView::applySelector(int row, const TraceRowSelector& state) {
    TraceRowSelector& shown = selectorStates_[static_cast<std::size_t>(row)];
    if (shown == state) {
        return;  // untouched, so an open drop-down stays open while other rows change
    }
    QComboBox* selector = selectors_[static_cast<std::size_t>(row)];
    if (shown.items != state.items) {
        selector->clear();
        for (int item = 1; item <= state.items; ++item) {
            selector->addItem(QStringLiteral(" %1").arg(item));
        }
    }
    selector->setCurrentIndex(state.current);
    selector->setEnabled(state.enabled);
    shown = state;
}

void TraceListView::onSelectorPicked(int row, int index) {
    if (syncing_ || store_ == nullptr || index < 0 ||
        !rows_[static_cast<std::size_t>(row)].selector.enabled) {
        return;
    }
    store_->selectObject(rowSequences_[static_cast<std::size_t>(row)],
                         static_cast<std::uint8_t>(index + 1));
    select(rowSequences_[static_cast<std::size_t>(row)]);
    refresh();
}

// Under a flood of lines the range changes on every read of the store, and the style paints a
// scroll bar (a gradient the length of the list) at a cost above the list's own rows: it
// follows about ten times a second then, at once when it comes or goes, and a last time after
// the flood. The rows themselves are never held back.
void TraceListView::syncScrollBarSoon() {
    using namespace std::chrono_literals;
    constexpr auto kInterval = 100ms;
    if (scrollBar_ == nullptr) {
        return;
    }
    const auto since = std::chrono::steady_clock::now() - scrollBarSynced_;
    if (scrollBar_->isHidden() == view_.scrollBar().shown || since >= kInterval) {
        syncScrollBar();
    } else if (!scrollBarTimer_.isActive()) {
        scrollBarTimer_.start(std::chrono::ceil<std::chrono::milliseconds>(kInterval - since));
    }
}

void TraceListView::syncScrollBar() {
    if (scrollBar_ == nullptr) {
        return;
    }
    scrollBarTimer_.stop();
    scrollBarSynced_ = std::chrono::steady_clock::now();
    syncing_ = true;
    showScrollBarState(*scrollBar_, view_.scrollBar());
    syncing_ = false;
    // Right beside the rows of the view shown, which may be narrower than the list.
    if (scrollBar_->parentWidget() == parentWidget()) {
        const TraceViewMode mode = view_.mode();
        const int right =
            listRight(mode) + (mode == TraceViewMode::Default ? geometry::kSelectorWidth : 0);
        scrollBar_->move(x() + right + 1, scrollBar_->y());
    }
}

void TraceListView::paintEvent(QPaintEvent* event) {
    const TraceViewMode mode = view_.mode();
    const int headerTop = geometry::kFirstRowTop - geometry::kHeaderHeight;
    const int bottom = rowTop(geometry::kRows);
    const int rowsRight = listRight(mode);
    const int headerRight =
        rowsRight + (mode == TraceViewMode::Default ? geometry::kSelectorWidth : 0);
    // The scroll bar beside the rows lies over the list's spare width: its own repaints (a new
    // range as lines arrive below) reach here and need nothing drawn.
    if (!event->rect().intersects(QRect(QPoint(0, 0), QPoint(headerRight, bottom)))) {
        return;
    }
    ++paints_;
    QPainter painter(this);
    const auto columns = traceColumns(mode);

    // Around the table (and under the row selectors), the window's colour. Opaque, so the window's
    // background is not painted first. In bands of few rows, which Qt fills on this thread.
    const QRegion table = QRegion(QRect(QPoint(geometry::kFirstColumnLeft, headerTop),
                                        QPoint(headerRight, geometry::kFirstRowTop))) +
                          QRegion(QRect(QPoint(geometry::kFirstColumnLeft, geometry::kFirstRowTop),
                                        QPoint(rowsRight, bottom)));
    const QRegion around = QRegion(rect()) - table;
    for (const QRect& band : around) {
        for (int top = band.top(); top <= band.bottom(); top += kBandRows) {
            painter.fillRect(
                QRect(band.left(), top, band.width(), std::min(kBandRows, band.bottom() - top + 1)),
                palette().window());
        }
    }

    // The cells as a drawRect each would paint them (the fill inside, a one-pixel black outline
    // shared with the neighbours), in far fewer calls: the fills of the header and each row,
    // then every outline as a one-pixel rectangle.
    painter.fillRect(QRect(geometry::kFirstColumnLeft, headerTop,
                           headerRight - geometry::kFirstColumnLeft, geometry::kHeaderHeight),
                     toQColor(kHeaderFill));
    for (int r = 0; r < geometry::kRows; ++r) {
        painter.fillRect(QRect(geometry::kFirstColumnLeft, rowTop(r),
                               rowsRight - geometry::kFirstColumnLeft, geometry::kRowHeight),
                         toQColor(rows_[static_cast<std::size_t>(r)].fill));
    }
    const auto horizontal = [&painter](int left, int right, int y) {
        painter.fillRect(QRect(left, y, right - left + 1, 1), Qt::black);
    };
    // Column lines run the list's height: in bands too, or Qt hands each to its threads.
    const auto vertical = [&painter](int x, int top, int bottomY) {
        for (int y = top; y <= bottomY; y += kBandRows) {
            painter.fillRect(QRect(x, y, 1, std::min(kBandRows, bottomY - y + 1)), Qt::black);
        }
    };
    horizontal(geometry::kFirstColumnLeft, headerRight, headerTop);
    horizontal(geometry::kFirstColumnLeft, headerRight, geometry::kFirstRowTop);
    for (int r = 1; r <= geometry::kRows; ++r) {
        horizontal(geometry::kFirstColumnLeft, rowsRight, rowTop(r));
    }
    int x = geometry::kFirstColumnLeft;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        vertical(x, headerTop, bottom);
        x += columnWidth(mode, c);
    }
    vertical(rowsRight, geometry::kFirstRowTop, bottom);
    vertical(headerRight, headerTop, geometry::kFirstRowTop);

    // The column header: two halves of one row height each.
    painter.setPen(Qt::black);
    const int half = geometry::kHeaderHeight / 2;
    x = geometry::kFirstColumnLeft;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const TraceColumn& column = columns[c];
        const int columnWidth = this->columnWidth(mode, c);
        const int width = c + 1 == columns.size() ? headerRight - x : columnWidth;
        headerTexts_.draw(painter, QRect(x, headerTop, width, half),
                          Qt::AlignLeft | Qt::AlignBottom, toQString(column.headerTop));
        headerTexts_.draw(painter, QRect(x, headerTop + half, width, half),
                          Qt::AlignLeft | Qt::AlignVCenter, toQString(column.headerBottom));
        x += columnWidth;
    }

    for (int r = 0; r < geometry::kRows; ++r) {
        const TraceRowView& row = rows_[static_cast<std::size_t>(r)];
        x = geometry::kFirstColumnLeft;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const int width = columnWidth(mode, c);
            const QRect cell(x, rowTop(r), width, geometry::kRowHeight);
            if (c < row.cells.size() && !row.cells[c].empty()) {
                const int across = columns[c].centred ? Qt::AlignHCenter : Qt::AlignLeft;
                // Inside the outline.
                painter.setClipRect(cell.adjusted(1, 1, 0, 0));
                rowTexts_.draw(painter, cell, across | Qt::AlignVCenter, toQString(row.cells[c]));
            }
            x += width;
        }
    }
    painter.setClipping(false);

    for (int r = 0; r < shownLines_ && selected_; ++r) {
        if (rowSequences_[static_cast<std::size_t>(r)] == *selected_) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(kSelectionFrame, 2));
            painter.drawRect(geometry::kFirstColumnLeft + 1, rowTop(r) + 1,
                             rowsRight - geometry::kFirstColumnLeft - 2, geometry::kRowHeight - 2);
            break;
        }
    }
}

}  // namespace wattline::ui
