// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/about_dialog.h"

#include <QCoreApplication>

#include "ui_about_dialog.h"

namespace wattline::ui {

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::AboutDialog>()) {
    ui_->setupUi(this);
    // The image comes from the Qt resource system; if the resource is missing, the pixmap is null
    // and the label shows no image.
    ui_->logoLabel->setPixmap(QPixmap(QStringLiteral(":/wattline/logo.png")));
    ui_->productLabel->setText(
        QStringLiteral("%1 %2 (%3)")
            .arg(QStringLiteral("Voltaris"), QStringLiteral("V1.1"), QStringLiteral("1024")));
    // The program's own version beside the product line.
    if (const QString version = QCoreApplication::applicationVersion(); !version.isEmpty()) {
        // With no application version set, this label keeps the text that the form file gave it.
        ui_->webLabel->setText(
            QStringLiteral("Wattline %1 — USB Power Delivery testing").arg(version));
    }
    // Only the accepted signal is wired here, so the button box's accept closes the dialog with
    // QDialog::Accepted.
    connect(ui_->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

AboutDialog::~AboutDialog() = default;

}  // namespace wattline::ui
