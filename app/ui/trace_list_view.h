// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QComboBox>
#include <QFont>
#include <QHash>
#include <QScrollBar>
#include <QStaticText>
#include <QTimer>
#include <QWidget>
#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "pdtrace/trace_store.h"
#include "pdtrace/trace_view.h"

namespace wattline::ui {

// Texts of one font drawn in cells from layouts kept between paints, placed as QPainter::drawText
// with a rectangle and single-line alignment flags would place them (and clipped to the rectangle
// where they overflow it). The list repaints the same header and row texts many times a second.
class CellTextCache {
public:
    explicit CellTextCache(QFont font) : font_(std::move(font)) {}
    void draw(QPainter& painter, const QRect& rect, int alignment, const QString& text);
    const QFont& font() const { return font_; }

private:
    struct Laid {
        QStaticText layout;
        QSizeF size;  //!< the advance of the text, the height of its line
    };
    QFont font_;
    QHash<QString, Laid> texts_;
};

// The tracer's list: a two-line column header and 16 rows painted in the view's columns, the row
// selectors of the Default view at the rows' right end, and the scroll bar beside it. Rows are
// read from the trace store only in refresh() (16 lines under the store's lock), never while
// painting. A click selects a row's line and the arrow, page, Home and End keys move the
// selection (scrolling to keep it in view); the selected row is framed, its fill unchanged.
// It repaints only when what it shows changed. Used on the GUI thread only.
class TraceListView final : public QWidget {
    Q_OBJECT

public:
    explicit TraceListView(QWidget* parent = nullptr);

    // Shows a store (none: an empty list), whose lines the selectors pick objects of;
    // scrollBar is a sibling that outlives the view.
    void attach(TraceStore* store, QScrollBar* scrollBar);

    // Lines were appended: the scroll range follows, then the rows are read again.
    void linesAppended();
    // The store was emptied.
    void cleared();
    void setMode(TraceViewMode mode);

    void scroll(LogScrollModel::Request request, int thumbPosition = 0);
    // One wheel message (eighths of a degree).
    void wheel(int angleDelta);

    // The selected line by its store sequence; nothing when none is, or once it is gone.
    std::optional<std::uint64_t> selectedSequence() const { return selected_; }
    void select(std::optional<std::uint64_t> sequence);
    // Selects the line and scrolls it into view; nothing once it is gone.
    void showLine(std::uint64_t sequence);

    // The width a column is painted with: its specified width, or more where the fonts in use
    // need it for the column's header or its longest cells.
    int columnWidth(TraceViewMode mode, std::size_t column) const;
    // The width the list needs in its widest view (with the row selectors).
    int neededWidth() const;
    const QFont& headerFont() const { return headerFont_; }
    const QFont& rowFont() const { return rowFont_; }
    // Paints so far (for the repaint rules' tests and the GUI benchmark).
    std::uint64_t paintCount() const { return paints_; }

    const TraceViewState& viewState() const { return view_; }
    const TraceRowView& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }
    QComboBox* selector(int row) const { return selectors_[static_cast<std::size_t>(row)]; }

Q_SIGNALS:
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitColumns();
    int listRight(TraceViewMode mode) const;
    // Reads the visible lines, updates the selectors and repaints.
    void refresh(bool linesArrived = false);
    void syncScrollBar();
    void updateTable();
    // As lines arrive the scroll bar follows about ten times a second (see the definition).
    void syncScrollBarSoon();
    void applySelector(int row, const TraceRowSelector& state);
    void onSelectorPicked(int row, int index);
    // Moves the selection to a position of the store and scrolls it into view.
    void selectPosition(std::int64_t position);

    TraceStore* store_ = nullptr;
    QScrollBar* scrollBar_ = nullptr;
    TraceViewState view_;
    std::array<TraceRowView, trace_geometry::kRows> rows_;
    std::array<std::uint64_t, trace_geometry::kRows> rowSequences_{};  //!< line of each row
    int shownLines_ = 0;                                               //!< rows with a line
    TraceViewMode shownMode_ = TraceViewMode::Default;
    std::optional<std::uint64_t> selected_;
    std::array<QComboBox*, trace_geometry::kRows> selectors_{};
    std::array<TraceRowSelector, trace_geometry::kRows> selectorStates_{};
    QFont headerFont_;
    QFont rowFont_;
    std::array<std::vector<int>, 3> widths_;  //!< each view's column widths as painted
    bool syncing_ = false;  //!< programmatic scroll bar and selector changes request nothing
    std::chrono::steady_clock::time_point scrollBarSynced_{};
    QTimer scrollBarTimer_;  //!< brings the scroll bar up to date after a flood
    CellTextCache headerTexts_;
    CellTextCache rowTexts_;
    std::uint64_t paints_ = 0;
};

// Makes a fixed-size window room for its trace list where the fonts in use need wider columns:
// the list widens and the window with it, and what stands right of the list moves along.
void fitWindowToTraceList(QWidget& window, TraceListView& list);

}  // namespace wattline::ui
