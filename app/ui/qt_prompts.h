// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/file_chooser.h"
#include "app/message_sink.h"

namespace wattline::ui {

// Message boxes and file dialogs of the real program, owned by a parent window.
class QtPrompts final : public MessageSink, public FileChooser {
public:
    void setParent(QWidget* parent) { parent_ = parent; }
    void showMessage(const std::string& text, const std::string& title) override;
    std::optional<std::string> chooseSaveFile(const std::string& title, const std::string& filter,
                                              const std::string& proposedPath) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace wattline::ui
