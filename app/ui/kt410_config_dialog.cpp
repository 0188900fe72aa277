// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/kt410_config_dialog.h"

#include "ui_kt410_config_dialog.h"

namespace wattline::ui {

Kt410ConfigDialog::Kt410ConfigDialog(ConfigurationContext context, QWidget* parent)
    : TestConfigDialog(ConfigRevision::Kt410, std::move(context), parent),
      ui_(std::make_unique<Ui::Kt410ConfigDialog>()) {
    ui_->setupUi(this);
    bindCommon({ui_->currentStepEdit,
                ui_->timeStepEdit,
                {ui_->enforceButton, ui_->allowOverButton, ui_->forceButton},
                ui_->forceLimitList,
                ui_->warningPicture,
                ui_->voltageEdit,
                ui_->loadEdit,
                ui_->standardPortList,
                ui_->loopbackBox,
                ui_->estimateBox,
                ui_->cableResistanceLabel,
                ui_->cableResistanceEdit,
                ui_->logIntervalList,
                ui_->buttonBox});
}

Kt410ConfigDialog::~Kt410ConfigDialog() = default;

}  // namespace wattline::ui
