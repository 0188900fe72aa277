// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include "common/file_chooser.h"
#include "common/message_sink.h"

namespace wattline::ui {

// Message boxes and file dialogs of the real program, owned by a parent window (the active
// modal dialog when there is one, so that a box never hides behind it). Each save dialog opens
// at its first use in a run in the folder it saved to last (remembered in QSettings).
class QtPrompts final : public MessageSink, public FileChooser {
public:
    void setParent(QWidget* parent) { parent_ = parent; }
    void showMessage(const std::string& text, const std::string& title) override;
    void showIconMessage(const std::string& text, const std::string& title,
                         MessageIcon icon) override;
    bool offerAction(const std::string& text, const std::string& title,
                     const std::string& action) override;
    bool askYesNo(const std::string& text, const std::string& title) override;
    std::optional<SaveFileChoice> chooseSaveFile(const SaveFileRequest& request) override;
    std::optional<std::string> chooseOpenFile(const OpenFileRequest& request) override;

private:
    QWidget* owner() const;
    QPointer<QWidget> parent_;
    QSet<QString> saveDialogsUsed_;  //!< titles of the save dialogs shown in this run
};

}  // namespace wattline::ui
