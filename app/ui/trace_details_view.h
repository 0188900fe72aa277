// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPlainTextEdit>
#include <cstdint>
#include <memory>
#include <optional>

#include "pdtrace/trace_details.h"
#include "pdtrace/trace_store.h"

namespace wattline::ui {

// The decoded fields of the trace line selected in the list beside it, in plain words: when it
// arrived and how long after the message before it, the header, each data object (a request with
// the offer it refers to), the extended data, and whatever is reserved or damaged. Read-only text
// that can be selected and copied. GUI thread.
class TraceDetailsView final : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TraceDetailsView(QWidget* parent = nullptr);

    // The store whose lines are shown (none: empty); it must outlive the attachment.
    void attach(const TraceStore* store);
    // Shows the line with that sequence; nothing: the hint to pick one.
    void showLine(std::optional<std::uint64_t> sequence);

private:
    const TraceStore* store_ = nullptr;
    std::unique_ptr<TraceLineDecoder> decoder_;
};

}  // namespace wattline::ui
