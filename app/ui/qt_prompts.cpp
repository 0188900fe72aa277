// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/qt_prompts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace wattline::ui {

void QtPrompts::showMessage(const std::string& text, const std::string& title) {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(title),
                    QString::fromStdString(text), QMessageBox::Ok, parent_);
    box.exec();
}

std::optional<std::string> QtPrompts::chooseSaveFile(const std::string& title,
                                                     const std::string& filter,
                                                     const std::string& proposedPath) {
    const QString chosen = QFileDialog::getSaveFileName(parent_, QString::fromStdString(title),
                                                        QString::fromStdString(proposedPath),
                                                        QString::fromStdString(filter));
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return chosen.toStdString();
}

}  // namespace wattline::ui
