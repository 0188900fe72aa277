// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/danger_dialog.h"

#include <QKeyEvent>
#include <QStyle>

#include "ui_danger_dialog.h"

namespace wattline::ui {

DangerDialog::DangerDialog(DangerWarning warning, MessageSink& messages, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::DangerDialog>()), messages_(messages) {
    ui_->setupUi(this);
    // The warning icon is drawn once, at the style's message-box icon size, and the same pixmap is
    // shared by all three picture labels.
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    const QPixmap picture =
        style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(size, size);
    for (QLabel* label : {ui_->picture1, ui_->picture2, ui_->picture3}) {
        label->setPixmap(picture);
    }
    QStringList lines;
    for (const std::string& line : dangerTextLines(warning)) {
        lines << QString::fromStdString(line);
    }
    ui_->warningText->setText(lines.join(QLatin1Char('\n')));
    connect(ui_->acceptButton, &QPushButton::clicked, this, [this] { onAccept(); });
    connect(ui_->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // The word field starts with the focus, so typing goes there at once and Escape is swallowed
    // from the start.
    ui_->wordEdit->setFocus();
}

DangerDialog::~DangerDialog() = default;

void DangerDialog::keyPressEvent(QKeyEvent* event) {
    // Escape with the focus elsewhere, such as on a button, falls through to QDialog, which
    // rejects.
    if (event->key() == Qt::Key_Escape && ui_->wordEdit->hasFocus()) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void DangerDialog::onAccept() {
    if (isAcceptedDangerWord(ui_->wordEdit->text().toStdString())) {
        accept();
        return;
    }
    // A wrong word leaves the dialog open, so the user may type again or cancel.
    messages_.showMessage(kDangerWordRefusal, kDangerWordRefusalTitle);
}

bool QtDangerPrompt::confirm(DangerWarning warning) {
    // parent_ is a QPointer, so if the asking window has been destroyed it reads null and the
    // dialog has no parent.
    DangerDialog dialog(warning, messages_, parent_);
    if (centre_) {
        centre_(&dialog);
    }
    // Only Accept with the right word gives true; Cancel, Escape away from the field, or closing
    // the window gives false.
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace wattline::ui
