// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>

#include "common/message_sink.h"
#include "config/danger.h"

namespace Ui {
class DangerDialog;
}

namespace wattline::ui {

// "Danger": a risk warning that the user answers by typing the word. Escape is ignored while the
// word field has the focus, so that typing never dismisses it by accident.
class DangerDialog final : public QDialog {
    Q_OBJECT

public:
    // messages shows the refusal of a wrong word.
    DangerDialog(DangerWarning warning, MessageSink& messages, QWidget* parent = nullptr);
    ~DangerDialog() override;

    Ui::DangerDialog& form() { return *ui_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onAccept();

    std::unique_ptr<Ui::DangerDialog> ui_;
    MessageSink& messages_;
};

// Asks with the "Danger" dialog, modal over the window that asks, placed by centre.
class QtDangerPrompt final : public DangerPrompt {
public:
    QtDangerPrompt(MessageSink& messages, std::function<void(QWidget*)> centre)
        : messages_(messages), centre_(std::move(centre)) {}
    void setParent(QWidget* parent) { parent_ = parent; }
    bool confirm(DangerWarning warning) override;

private:
    MessageSink& messages_;
    std::function<void(QWidget*)> centre_;
    QPointer<QWidget> parent_;
};

}  // namespace wattline::ui
