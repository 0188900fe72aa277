// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/scroll_bar_sync.h"

#include <QScrollBar>

namespace wattline::ui {

// Only a thumb drag carries a position, taken from the bar's sliderPosition(). Other actions, such
// as SliderNoAction, give no request.
std::optional<ScrollBarRequest> scrollRequestOf(int sliderAction, const QScrollBar& bar) {
    using Request = LogScrollModel::Request;
    switch (sliderAction) {
        case QAbstractSlider::SliderSingleStepSub:
            return ScrollBarRequest{Request::LineUp};
        case QAbstractSlider::SliderSingleStepAdd:
            return ScrollBarRequest{Request::LineDown};
        case QAbstractSlider::SliderPageStepSub:
            return ScrollBarRequest{Request::PageUp};
        case QAbstractSlider::SliderPageStepAdd:
            return ScrollBarRequest{Request::PageDown};
        case QAbstractSlider::SliderToMinimum:
            return ScrollBarRequest{Request::Top};
        case QAbstractSlider::SliderToMaximum:
            return ScrollBarRequest{Request::Bottom};
        case QAbstractSlider::SliderMove:
            return ScrollBarRequest{Request::ThumbTrack, bar.sliderPosition()};
        default:
            return std::nullopt;
    }
}

// The range is set before the value, so the value is not clamped to the old range. A single step
// of 1 lets each line step move one position.
void showScrollBarState(QScrollBar& bar, const LogScrollBarState& state) {
    bar.setVisible(state.shown);
    bar.setRange(0, state.maxPosition);
    bar.setPageStep(state.pageSize);
    bar.setSingleStep(1);
    bar.setValue(state.position);
}

}  // namespace wattline::ui
