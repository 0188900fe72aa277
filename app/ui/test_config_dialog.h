// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <span>

#include "config/test_configuration.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace wattline::ui {

// What the two test configuration dialogs share: the controls both have, kept in step with the
// configuration logic's form. Every user action reads the controls into the form, lets the logic
// act, and shows the form again.
class TestConfigDialog : public QDialog {
    Q_OBJECT

public:
    ~TestConfigDialog() override;

    // Fills the controls from the tester's settings (read just before).
    void load(const TesterSettings& mirror);

    TestConfiguration& configuration() { return configuration_; }

protected:
    TestConfigDialog(ConfigRevision revision, ConfigurationContext context, QWidget* parent);

    // The controls both dialogs have, from the derived dialog's form.
    struct CommonControls {
        QLineEdit* currentStep = nullptr;
        QLineEdit* timeStep = nullptr;
        std::array<QRadioButton*, 3> modes{};  //!< enforce, allow 20%, force
        QComboBox* forceLimit = nullptr;
        QLabel* warningPicture = nullptr;
        QLineEdit* voltage = nullptr;
        QLineEdit* load = nullptr;
        QComboBox* standardPort = nullptr;
        QCheckBox* loopback = nullptr;
        QCheckBox* estimate = nullptr;
        QLabel* cableResistanceLabel = nullptr;
        QLineEdit* cableResistance = nullptr;
        QComboBox* logInterval = nullptr;
        QDialogButtonBox* buttons = nullptr;
    };
    void bindCommon(const CommonControls& controls);
    // The shared controls from a form; both forms give them the same names.
    template <typename Form>
    static CommonControls commonControlsOf(const Form& form) {
        return {form.currentStepEdit,
                form.timeStepEdit,
                {form.enforceButton, form.allowOverButton, form.forceButton},
                form.forceLimitList,
                form.warningPicture,
                form.voltageEdit,
                form.loadEdit,
                form.standardPortList,
                form.loopbackBox,
                form.estimateBox,
                form.cableResistanceLabel,
                form.cableResistanceEdit,
                form.logIntervalList,
                form.buttonBox};
    }

    // Runs an action of the logic between reading and showing the form.
    void act(const std::function<void()>& action);
    // A check box whose click runs an action of the logic.
    void onClicked(QCheckBox* box, void (TestConfiguration::*action)(bool));

    // The derived dialog's own controls.
    virtual void showExtras(const ConfigForm& form);
    virtual void readExtras(ConfigForm& form);

    static void keepPlaceWhenHidden(QWidget* widget);
    // A number field takes digits only, nine at most: a letter, a blank, a sign or a tenth digit
    // is refused as it is typed or pasted, never cut or read as 0 later. orMax for a field that
    // may read "Max".
    static void acceptDigitsOnly(QLineEdit* edit, bool orMax = false);
    static void showEdit(QLineEdit* edit, const EditControl& control, QLabel* label = nullptr);
    static void showCheck(QCheckBox* box, const CheckControl& control);
    static void showList(QComboBox* list, const ListControl& control);
    static void fillList(QComboBox* list, std::span<const char* const> texts);

private:
    // Messages of the logic go through here: the corrected field shows before the message does.
    class FormFirstMessages final : public MessageSink {
    public:
        FormFirstMessages(TestConfigDialog& dialog, MessageSink& messages)
            : dialog_(dialog), messages_(messages) {}
        void showMessage(const std::string& text, const std::string& title) override;

    private:
        TestConfigDialog& dialog_;
        MessageSink& messages_;
    };

    void showForm();
    void readForm();
    void onOk();

    FormFirstMessages messages_;  //!< before configuration_, which uses it
    TestConfiguration configuration_;
    CommonControls common_;
};

}  // namespace wattline::ui
