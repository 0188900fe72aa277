// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/test_config_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStyle>

namespace wattline::ui {

namespace {

// Copies the context with only its message sink replaced. firmwareGate is moved, not copied.
ConfigurationContext withMessages(ConfigurationContext c, MessageSink& messages) {
    return {c.settings,
            c.port,
            c.requests,
            c.accepted,
            c.danger,
            messages,
            c.effects,
            c.firmwareVersion,
            std::move(c.firmwareGate)};
}

}  // namespace

void TestConfigDialog::FormFirstMessages::showMessage(const std::string& text,
                                                      const std::string& title) {
    // By the time the logic sends a message, configuration_ exists, so showForm can read its
    // corrected values.
    dialog_.showForm();
    messages_.showMessage(text, title);
}

// messages_ is initialized first and reads context.messages before the next initializer moves
// context into withMessages.
TestConfigDialog::TestConfigDialog(ConfigRevision revision, ConfigurationContext context,
                                   QWidget* parent)
    : QDialog(parent),
      messages_(*this, context.messages),
      configuration_(revision, withMessages(std::move(context), messages_)) {}

TestConfigDialog::~TestConfigDialog() = default;

void TestConfigDialog::keepPlaceWhenHidden(QWidget* widget) {
    // Rows that come and go with a tick keep their room, so the dialog does not jump.
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

void TestConfigDialog::acceptDigitsOnly(QLineEdit* edit, bool orMax) {
    // With "Max": what is left of it while it is deleted from either end, too.
    static const QRegularExpression digits(QStringLiteral("[0-9]{0,9}"));
    // An empty field matches. With Max, deleting from the front leaves "ax" or "x", which are
    // listed, while "Ma" and "M" count as intermediate input. The validator is parented to the
    // edit.
    static const QRegularExpression digitsOrMax(QStringLiteral("[0-9]{0,9}|Max|ax|x"));
    edit->setValidator(new QRegularExpressionValidator(orMax ? digitsOrMax : digits, edit));
}

// This must be called before load, since showForm writes through common_. Only the Kt450 revision
// lets voltage and load read "Max".
void TestConfigDialog::bindCommon(const CommonControls& controls) {
    common_ = controls;
    const bool maxFields = configuration_.form().revision == ConfigRevision::Kt450;
    for (QLineEdit* edit : {common_.currentStep, common_.timeStep, common_.cableResistance}) {
        acceptDigitsOnly(edit);
    }
    acceptDigitsOnly(common_.voltage, maxFields);
    acceptDigitsOnly(common_.load, maxFields);
    keepPlaceWhenHidden(common_.cableResistanceLabel);
    keepPlaceWhenHidden(common_.cableResistance);
    fillList(common_.forceLimit, kForceLimitTexts);
    fillList(common_.standardPort, kStandardPortTexts);
    fillList(common_.logInterval, kLogIntervalTexts);
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    common_.warningPicture->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(size, size));
    for (std::uint32_t mode = 0; mode < common_.modes.size(); ++mode) {
        // A radio button's array index is passed as the limit mode, 0 to 2.
        connect(common_.modes[mode], &QRadioButton::clicked, this,
                [this, mode] { act([this, mode] { configuration_.chooseLimitMode(mode); }); });
    }
    onClicked(common_.estimate, &TestConfiguration::setEstimateUpstreamVbus);
    connect(common_.buttons, &QDialogButtonBox::accepted, this, [this] { onOk(); });
    // Cancel rejects without reading the form, so the logic keeps no typed values.
    connect(common_.buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TestConfigDialog::load(const TesterSettings& mirror) {
    configuration_.open(mirror);
    showForm();
}

// Reading first lets the action see what was typed but not yet taken. Showing afterwards puts the
// logic's corrections and enabled states on screen.
void TestConfigDialog::act(const std::function<void()>& action) {
    readForm();
    action();
    showForm();
}

void TestConfigDialog::onClicked(QCheckBox* box, void (TestConfiguration::*action)(bool)) {
    // clicked comes only from the user. setChecked in showForm does not emit it, so showing the
    // form starts no new action.
    connect(box, &QCheckBox::clicked, this, [this, action](bool checked) {
        act([this, action, checked] { (configuration_.*action)(checked); });
    });
}

void TestConfigDialog::onOk() {
    readForm();
    const bool accepted = configuration_.accept();
    // The form is shown even when the logic refuses, so corrected fields appear. The dialog closes
    // only when accept() succeeded.
    showForm();
    if (accepted) {
        accept();
    }
}

void TestConfigDialog::showForm() {
    const ConfigForm& form = configuration_.form();
    showEdit(common_.currentStep, form.currentStep);
    showEdit(common_.timeStep, form.timeStep);
    // Another mode than the three (never sent by this program) shows no button ticked.
    for (QRadioButton* button : common_.modes) {
        // An exclusive group cannot have all its buttons unticked. Exclusivity is off while
        // ticking, so a mode of 3 leaves all three unticked, and then it is turned back on.
        button->setAutoExclusive(false);
    }
    for (std::size_t mode = 0; mode < common_.modes.size(); ++mode) {
        common_.modes[mode]->setChecked(form.limitMode == mode);
    }
    for (QRadioButton* button : common_.modes) {
        button->setAutoExclusive(true);
    }
    showList(common_.forceLimit, form.forceLimit);
    showEdit(common_.voltage, form.voltage);
    showEdit(common_.load, form.load);
    showList(common_.standardPort, form.standardPort);
    showCheck(common_.loopback, form.loopback);
    showCheck(common_.estimate, form.estimate);
    showEdit(common_.cableResistance, form.cableResistance, common_.cableResistanceLabel);
    showList(common_.logInterval, form.logInterval);
    showExtras(form);
}

void TestConfigDialog::readForm() {
    ConfigForm& form = configuration_.form();
    form.currentStep.text = common_.currentStep->text().toStdString();
    form.timeStep.text = common_.timeStep->text().toStdString();
    form.forceLimit.index = common_.forceLimit->currentIndex();
    form.voltage.text = common_.voltage->text().toStdString();
    form.load.text = common_.load->text().toStdString();
    form.standardPort.index = common_.standardPort->currentIndex();
    form.loopback.checked = common_.loopback->isChecked();
    form.estimate.checked = common_.estimate->isChecked();
    form.cableResistance.text = common_.cableResistance->text().toStdString();
    form.logInterval.index = common_.logInterval->currentIndex();
    readExtras(form);
}

// The base dialog has no extra controls. A derived dialog overrides these to show and read its
// own.
void TestConfigDialog::showExtras(const ConfigForm&) {}

void TestConfigDialog::readExtras(ConfigForm&) {}

void TestConfigDialog::showEdit(QLineEdit* edit, const EditControl& control, QLabel* label) {
    const QString text = QString::fromStdString(control.text);
    // Setting the same text again would reset the cursor of a field being typed in, so it is set
    // only when it differs.
    if (edit->text() != text) {
        edit->setText(text);
    }
    edit->setEnabled(control.enabled);
    edit->setVisible(control.visible);
    if (label != nullptr) {
        label->setVisible(control.visible);
    }
}

void TestConfigDialog::showCheck(QCheckBox* box, const CheckControl& control) {
    box->setChecked(control.checked);
    box->setEnabled(control.enabled);
}

void TestConfigDialog::showList(QComboBox* list, const ListControl& control) {
    list->setCurrentIndex(control.index);
    list->setEnabled(control.enabled);
}

// Items are appended, so each list is filled once, in bindCommon. The order of texts gives the
// indices ListControl.index refers to.
void TestConfigDialog::fillList(QComboBox* list, std::span<const char* const> texts) {
    for (const char* text : texts) {
        list->addItem(QString::fromUtf8(text));
    }
}

}  // namespace wattline::ui
