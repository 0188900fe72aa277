// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/qt_prompts.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

namespace wattline::ui {

namespace {

QStringList toFilters(const std::vector<std::string>& filters) {
    QStringList list;
    for (const std::string& filter : filters) {
        list << QString::fromStdString(filter);
    }
    return list;
}

}  // namespace

QWidget* QtPrompts::owner() const {
    // The active modal dialog takes priority, so a box opens over it and not behind it. Otherwise
    // parent_ is used, which a QPointer makes null once that window is deleted.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal;
    }
    return parent_;
}

void QtPrompts::showMessage(const std::string& text, const std::string& title) {
    showIconMessage(text, title, MessageIcon::Warning);
}

void QtPrompts::showIconMessage(const std::string& text, const std::string& title,
                                MessageIcon icon) {
    // Error maps to Critical and Information to Information; any other icon gives Warning.
    const QMessageBox::Icon boxIcon = icon == MessageIcon::Error         ? QMessageBox::Critical
                                      : icon == MessageIcon::Information ? QMessageBox::Information
                                                                         : QMessageBox::Warning;
    QMessageBox box(boxIcon, QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::Ok, owner());
    box.exec();
}

bool QtPrompts::offerAction(const std::string& text, const std::string& title,
                            const std::string& action) {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(title),
                    QString::fromStdString(text), QMessageBox::Ok, owner());
    // The action button is the default, so Enter takes it. Ok or closing the box returns false.
    QPushButton* act = box.addButton(QString::fromStdString(action), QMessageBox::AcceptRole);
    box.setDefaultButton(act);
    box.exec();
    return box.clickedButton() == act;
}

bool QtPrompts::askYesNo(const std::string& text, const std::string& title) {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(title),
                    QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No, owner());
    // No is the default, and only a click on Yes returns true.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<SaveFileChoice> QtPrompts::chooseSaveFile(const SaveFileRequest& request) {
    QFileDialog dialog(owner(), QString::fromStdString(request.title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = toFilters(request.filters);
    dialog.setNameFilters(filters);
    // The dialog adds the suffix itself, so that its overwrite question asks about the file that
    // will really be written.
    dialog.setDefaultSuffix(QString::fromStdString(request.defaultSuffix));
    // The first time in a run, the proposal moves to the folder this dialog saved to last; after
    // that the program's own proposal (the last file saved) is followed.
    QSettings settings;
    const QString title = QString::fromStdString(request.title);
    const QString folderKey = QStringLiteral("saveFolders/") + title;
    QString proposed = QString::fromStdString(request.proposedPath);
    const QString remembered = settings.value(folderKey).toString();
    // The remembered folder replaces the proposal only at the first use of this title in the run.
    // E.g. a remembered folder "Logs" and a proposal "docs/run.txt" give "Logs/run.txt", while a
    // folder proposal becomes the remembered folder itself.
    if (!saveDialogsUsed_.contains(title) && !remembered.isEmpty() &&
        QFileInfo(remembered).isDir()) {
        proposed = QFileInfo(proposed).isDir()
                       ? remembered
                       : QDir(remembered).filePath(QFileInfo(proposed).fileName());
    }
    // The title is marked even if the dialog is cancelled, so later calls follow the program's own
    // proposal.
    saveDialogsUsed_.insert(title);
    // A folder as the proposal opens the dialog in it with an empty name.
    if (QFileInfo(proposed).isDir()) {
        dialog.setDirectory(proposed);
    } else {
        dialog.selectFile(proposed);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    SaveFileChoice choice;
    choice.path = dialog.selectedFiles().front().toStdString();
    // The folder saved to is stored under this title's key, for the first save dialog of the next
    // run.
    settings.setValue(folderKey, QFileInfo(dialog.selectedFiles().front()).absolutePath());
    const auto index = filters.indexOf(dialog.selectedNameFilter());
    // indexOf gives -1 when the filter is not found; both -1 and 0 give filter 0.
    choice.filter = index > 0 ? static_cast<std::size_t>(index) : 0;
    return choice;
}

std::optional<std::string> QtPrompts::chooseOpenFile(const OpenFileRequest& request) {
    const QString chosen = QFileDialog::getOpenFileName(
        owner(), QString::fromStdString(request.title), QString::fromStdString(request.startPath),
        toFilters(request.filters).join(QStringLiteral(";;")));
    // An empty name means the dialog was cancelled.
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return chosen.toStdString();
}

}  // namespace wattline::ui
