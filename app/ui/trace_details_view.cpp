// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/trace_details_view.h"

#include <string>
#include <vector>

namespace wattline::ui {

TraceDetailsView::TraceDetailsView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setAccessibleName(QStringLiteral("Message details"));
    setPlaceholderText(
        QStringLiteral("Click a message in the list, or move to one with the "
                       "arrow keys, to see its decoded fields."));
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

void TraceDetailsView::attach(const TraceStore* store) {
    store_ = store;
    // Without a store no decoder is kept, so showLine falls back to clearing; the text is cleared
    // either way, so nothing from a former store stays on show.
    decoder_ = store ? std::make_unique<TraceLineDecoder>(*store) : nullptr;
    clear();
}

void TraceDetailsView::showLine(std::optional<std::uint64_t> sequence) {
    // An empty editor shows the placeholder hint, both when nothing is selected and when no store
    // is attached.
    if (!decoder_ || !sequence) {
        clear();
        return;
    }
    const auto details = decoder_->details(*sequence);
    if (!details) {
        setPlainText(QStringLiteral("This line holds no message."));
        return;
    }
    // The heading and the line's timing apart from the parts below them.
    std::string text;
    const std::vector<std::string> lines = detailLines(*details);
    const std::string timing = traceTimingText(*store_, *sequence);
    // For lines H, A, B and timing T the text reads H, T, a blank line, A, B, each on its own
    // line; an empty timing leaves only the blank line after H.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i == 0 && !timing.empty()) {
            text += "\n" + timing;
        }
        text += i == 0 ? "\n\n" : "\n";
    }
    setPlainText(QString::fromStdString(text));
}

}  // namespace wattline::ui
