// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include "eventlog/log_scroll.h"

class QScrollBar;

namespace wattline::ui {

// The event log and the tracer's list keep their own scroll model and drive a plain scroll bar
// beside them: the bar's actions become the model's requests, and the model's state is shown on
// the bar.

struct ScrollBarRequest {
    LogScrollModel::Request request = LogScrollModel::Request::Other;
    int thumbPosition = 0;  //!< where the thumb was dragged to; 0 for the other requests
};

// What a scroll bar action asks of the model; nothing for actions the model does not take.
std::optional<ScrollBarRequest> scrollRequestOf(int sliderAction, const QScrollBar& bar);

// Shows the model's state on the bar.
void showScrollBarState(QScrollBar& bar, const LogScrollBarState& state);

}  // namespace wattline::ui
