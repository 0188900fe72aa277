// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/kt450_config_dialog.h"

#include <QPushButton>

#include "ui_kt450_config_dialog.h"

namespace wattline::ui {

Kt450ConfigDialog::Kt450ConfigDialog(ConfigurationContext context, QWidget* parent)
    : TestConfigDialog(ConfigRevision::Kt450, std::move(context), parent),
      ui_(std::make_unique<Ui::Kt450ConfigDialog>()) {
    ui_->setupUi(this);
    bindCommon(commonControlsOf(*ui_));
    // Only the operating current label and edit keep their place when hidden. showExtras passes
    // that label along with the edit.
    keepPlaceWhenHidden(ui_->operatingCurrentLabel);
    keepPlaceWhenHidden(ui_->operatingCurrentEdit);
    fillList(ui_->profileTypeList, kProfileTypeTexts);
    fillList(ui_->whenVoltageList, kWhenVoltageTexts);
    fillList(ui_->whenLoadList, kWhenLoadTexts);
    // Index i of modeBoxes_ pairs with form.modes[i] in both showExtras and readExtras. Reordering
    // this list therefore changes which setting each box shows and writes.
    modeBoxes_ = {ui_->pdBox,          ui_->usbCBox,  ui_->batteryChargingBox,
                  ui_->quickChargeBox, ui_->appleBox, ui_->samsungBox};
    // Likewise, limitEdits_[i] shows and fills form.limits[i]. The order here must match the
    // form's order of limits.
    limitEdits_ = {ui_->pdLimitEdit,   ui_->usbCLimitEdit,  ui_->batteryChargingLimitEdit,
                   ui_->qc5LimitEdit,  ui_->qc9LimitEdit,   ui_->qc12LimitEdit,
                   ui_->qc20LimitEdit, ui_->appleLimitEdit, ui_->samsungLimitEdit};

    // Only the operating current edit passes true as acceptDigitsOnly's second argument.
    acceptDigitsOnly(ui_->operatingCurrentEdit, true);
    for (QLineEdit* edit : limitEdits_) {
        acceptDigitsOnly(edit);
    }
    acceptDigitsOnly(ui_->capability2VoltageEdit);
    acceptDigitsOnly(ui_->capability2CurrentEdit);

    // Each of these boxes calls its setter on the configuration when clicked. The other mode
    // boxes, the lists and the edits have no handler here. They reach the form only through
    // readExtras.
    onClicked(ui_->automaticBox, &TestConfiguration::setAutomaticManagement);
    onClicked(ui_->voltageMaxBox, &TestConfiguration::setVoltageMax);
    onClicked(ui_->loadMaxBox, &TestConfiguration::setLoadMax);
    onClicked(ui_->manualOperatingBox, &TestConfiguration::setManualOperatingCurrent);
    onClicked(ui_->pdBox, &TestConfiguration::setPd);
    onClicked(ui_->ppsBox, &TestConfiguration::setPps);
    onClicked(ui_->unlockBox, &TestConfiguration::setUnlock);
    onClicked(ui_->capability2Box, &TestConfiguration::setCapability2);
    // The restore runs through act rather than calling the configuration directly, like the
    // setters bound by onClicked.
    connect(ui_->restoreButton, &QPushButton::clicked, this,
            [this] { act([this] { configuration().restoreSafeDefaults(); }); });
}

Kt450ConfigDialog::~Kt450ConfigDialog() = default;

// The loops index form.modes and form.limits up to the arrays' sizes. Those form fields must hold
// at least kModeBoxCount and kModeLimitCount entries.
void Kt450ConfigDialog::showExtras(const ConfigForm& form) {
    showCheck(ui_->automaticBox, form.automatic);
    showList(ui_->profileTypeList, form.profileType);
    showCheck(ui_->voltageMaxBox, form.voltageMax);
    showCheck(ui_->loadMaxBox, form.loadMax);
    showList(ui_->whenVoltageList, form.whenVoltage);
    showList(ui_->whenLoadList, form.whenLoad);
    showCheck(ui_->manualOperatingBox, form.manualOperatingCurrent);
    showEdit(ui_->operatingCurrentEdit, form.operatingCurrent, ui_->operatingCurrentLabel);
    showCheck(ui_->ppsBox, form.pps);
    showCheck(ui_->unlockBox, form.unlock);
    for (std::size_t i = 0; i < modeBoxes_.size(); ++i) {
        showCheck(modeBoxes_[i], form.modes[i]);
    }
    for (std::size_t i = 0; i < limitEdits_.size(); ++i) {
        showEdit(limitEdits_[i], form.limits[i]);
    }
    showCheck(ui_->capability2Box, form.capability2);
    showEdit(ui_->capability2VoltageEdit, form.capability2Voltage);
    showEdit(ui_->capability2CurrentEdit, form.capability2Current);
}

// This mirrors showExtras field for field. Checks are read as booleans, lists as current indices
// (-1 for an empty combo box), and edits as raw text.
void Kt450ConfigDialog::readExtras(ConfigForm& form) {
    form.automatic.checked = ui_->automaticBox->isChecked();
    form.profileType.index = ui_->profileTypeList->currentIndex();
    form.voltageMax.checked = ui_->voltageMaxBox->isChecked();
    form.loadMax.checked = ui_->loadMaxBox->isChecked();
    form.whenVoltage.index = ui_->whenVoltageList->currentIndex();
    form.whenLoad.index = ui_->whenLoadList->currentIndex();
    form.manualOperatingCurrent.checked = ui_->manualOperatingBox->isChecked();
    form.operatingCurrent.text = ui_->operatingCurrentEdit->text().toStdString();
    form.pps.checked = ui_->ppsBox->isChecked();
    form.unlock.checked = ui_->unlockBox->isChecked();
    for (std::size_t i = 0; i < modeBoxes_.size(); ++i) {
        form.modes[i].checked = modeBoxes_[i]->isChecked();
    }
    for (std::size_t i = 0; i < limitEdits_.size(); ++i) {
        form.limits[i].text = limitEdits_[i]->text().toStdString();
    }
    form.capability2.checked = ui_->capability2Box->isChecked();
    form.capability2Voltage.text = ui_->capability2VoltageEdit->text().toStdString();
    form.capability2Current.text = ui_->capability2CurrentEdit->text().toStdString();
}

}  // namespace wattline::ui
