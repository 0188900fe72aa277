// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/kt410_config_dialog.h"

#include "ui_kt410_config_dialog.h"

namespace wattline::ui {

Kt410ConfigDialog::Kt410ConfigDialog(ConfigurationContext context, QWidget* parent)
    : TestConfigDialog(ConfigRevision::Kt410, std::move(context), parent),
      ui_(std::make_unique<Ui::Kt410ConfigDialog>()) {
    ui_->setupUi(this);
    // This must follow setupUi. setupUi creates the widgets whose pointers commonControlsOf
    // collects for the shared handling.
    bindCommon(commonControlsOf(*ui_));
}

Kt410ConfigDialog::~Kt410ConfigDialog() = default;

}  // namespace wattline::ui
