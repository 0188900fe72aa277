// SPDX-License-Identifier: GPL-3.0-or-later
// The test configuration dialogs and the "Danger" dialog on Qt's offscreen platform, opened from
// the main window against simulated testers on real pseudo-terminals.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <functional>

#include "app/ui/danger_dialog.h"
#include "app/ui/kt410_config_dialog.h"
#include "app/ui/kt450_config_dialog.h"
#include "app/ui/main_window.h"
#include "ui/window_harness.h"
#include "ui_danger_dialog.h"
#include "ui_kt410_config_dialog.h"
#include "ui_kt450_config_dialog.h"
#include "ui_main_window.h"

using namespace std::chrono_literals;
using namespace wattline;
using wattline::testing::ScriptedPrompts;

namespace {

using wattline::testing::whenModal;

// Answers a "Danger" dialog as a user would: types the word and accepts.
void acceptDanger(ui::DangerDialog* dialog) {
    dialog->form().wordEdit->setText(QStringLiteral("twqafya"));
    dialog->form().acceptButton->click();
}

// The setting indexes of the requests with this code, in order.
std::vector<int> settingIndexes(const std::vector<std::vector<std::uint8_t>>& requests,
                                std::uint8_t code) {
    // Collects byte 1 of each request whose byte 0 equals code, skipping requests shorter than two
    // bytes. For example, {0xE1, 5} and {0xE0, 3} with code 0xE1 give {5}. The tests pass 0xE1 to
    // count reads and 0xE0 to count writes.
    std::vector<int> indexes;
    for (const auto& request : requests) {
        if (request.size() >= 2 && request[0] == code) {
            indexes.push_back(request[1]);
        }
    }
    return indexes;
}

// Both ends are included, so range(5, 18) gives the 14 values 5 through 18. A first greater than
// last gives an empty vector.
std::vector<int> range(int first, int last) {
    std::vector<int> values;
    for (int i = first; i <= last; ++i) {
        values.push_back(i);
    }
    return values;
}

// Concatenates the parts in the order given: joined({{0, 2, 3, 4}, range(5, 8)}) gives 0, 2, 3, 4,
// 5, 6, 7, 8, the list the firmware 40 case expects.
std::vector<int> joined(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Each test opens the main window itself through openWindowWith, choosing the model and firmware
// of the simulated tester behind it.
class ConfigDialogTest : public wattline::testing::WindowHarness {
protected:
    ConfigDialogTest() : WindowHarness(10s) {}

    void openWindowWith(std::uint8_t model, std::uint8_t firmware) {
        sim::SimulatedTesterOptions options;
        options.modelCode = model;
        options.firmwareVersion = firmware;
        // Zero noise, so the simulated tester adds no noise to the values it reports.
        options.noiseMv = 0;
        openWindowOn(options);
    }

    // Opens the dialog with the Configure button; action runs while it is open and must close it.
    template <typename Dialog>
    void configure(const std::function<void(Dialog*)>& action) {
        // The template argument only fixes the dialog type the action receives. The click returns
        // once the modal dialog has closed, so an action that leaves it open would hold the test.
        wattline::testing::clickIntoModal(window->form().configureButton, action);
    }
};

}  // namespace

// Each opening reads the tester: one ReadSetting per setting its firmware has (never the current
// limit mode); Cancel sends nothing.
TEST_F(ConfigDialogTest, OpeningReadsTheSettingsTheFirmwareHas) {
    // One firmware version and the setting indexes its opening must read, in the order they are
    // requested.
    struct Case {
        std::uint8_t firmware;
        std::vector<int> reads;
    };
    // Index 1 is absent from every list, in keeping with the rule that the current limit mode is
    // never read. Later firmware only adds indexes: 40 adds 5–8, 41 reaches 18, and 46 adds 22–26.
    const Case cases[] = {
        {37, {0, 2, 3, 4}},
        {40, {0, 2, 3, 4, 5, 6, 7, 8}},
        {41, joined({{0, 2, 3, 4}, range(5, 18)})},
        {46, joined({{0, 2, 3, 4}, range(5, 18), range(22, 26)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "firmware " << int{c.firmware});
        // The window is closed and the tester marked disconnected, so the next case opens on a
        // fresh simulated tester with its own firmware.
        closeWindow();
        testerConnected = false;
        openWindowWith(20, c.firmware);
        // Clearing here leaves only the requests made while the dialog opens, not those made when
        // the window opened.
        tester()->clearSettingRequests();
        configure<ui::Kt450ConfigDialog>([](ui::Kt450ConfigDialog* dialog) {
            EXPECT_EQ(dialog->windowTitle(), "KT450 Test Configuration");
            dialog->form().buttonBox->button(QDialogButtonBox::Cancel)->click();
        });
        const auto requestsSeen = tester()->settingRequests();
        EXPECT_EQ(settingIndexes(requestsSeen, 0xE1), c.reads);
        EXPECT_TRUE(settingIndexes(requestsSeen, 0xE0).empty());
    }
}

// OK stores every field, the monitoring loop writes them all (WriteSetting for every setting, in
// order), the tester keeps them, and the next opening shows what was read back.
TEST_F(ConfigDialogTest, OkWritesEveryFieldAndTheNextOpeningShowsThem) {
    // Firmware 47 is used because the write check below expects indexes 0–18 and 22–26.
    openWindowWith(20, 47);
    tester()->clearSettingRequests();
    int dangers = 0;
    configure<ui::Kt450ConfigDialog>([&](ui::Kt450ConfigDialog* dialog) {
        auto& f = dialog->form();
        f.currentStepEdit->setText("100");
        f.timeStepEdit->setText("200");
        // The handler is registered before the click that opens the Danger dialog, because that
        // click only returns once the modal dialog has closed.
        whenModal<ui::DangerDialog>([&](ui::DangerDialog* danger) {
            ++dangers;
            acceptDanger(danger);
        });
        f.forceButton->click();
        EXPECT_TRUE(f.forceLimitList->isEnabled());
        // Index 5 is the 3.5A entry, and it reappears below as the 3500mA load limit and slider
        // maximum.
        f.forceLimitList->setCurrentIndex(5);  // 3.5A
        f.automaticBox->click();
        f.profileTypeList->setCurrentIndex(1);  // PD-FIX
        f.voltageEdit->setText("9000");
        f.whenVoltageList->setCurrentIndex(1);
        f.loadMaxBox->click();
        // Ticking Max replaces the field's text with "Max", and the stored default load becomes
        // kSettingNotSet.
        EXPECT_EQ(f.loadEdit->text(), "Max");
        f.standardPortList->setCurrentIndex(1);
        f.loopbackBox->click();
        f.estimateBox->click();
        EXPECT_FALSE(f.cableResistanceEdit->isHidden());
        f.cableResistanceEdit->setText("150");
        f.manualOperatingBox->click();
        EXPECT_EQ(f.operatingCurrentEdit->text(), "Max");
        f.operatingCurrentEdit->setText("2500");
        f.logIntervalList->setCurrentIndex(2);  // 10 s
        whenModal<ui::DangerDialog>([&](ui::DangerDialog* danger) {
            ++dangers;
            acceptDanger(danger);
        });
        // Unlocking asks for a second Danger confirmation, so the second handler must be
        // registered first.
        f.unlockBox->click();
        EXPECT_TRUE(f.pdLimitEdit->isEnabled());
        f.pdLimitEdit->setText("4000");
        f.appleBox->click();
        f.appleLimitEdit->setText("2400");
        f.quickChargeBox->click();
        f.ppsBox->click();
        f.capability2Box->click();
        f.capability2VoltageEdit->setText("9000");
        f.capability2CurrentEdit->setText("2000");
        f.buttonBox->button(QDialogButtonBox::Ok)->click();
        // If a refusal kept the dialog open, the recorded prompts are printed to show which one.
        EXPECT_FALSE(dialog->isVisible()) << ::testing::PrintToString(prompts.shown());
    });
    // One warning for Force Limit and one for Unlock all settings.
    EXPECT_EQ(dangers, 2);
    EXPECT_TRUE(prompts.shown().empty()) << ::testing::PrintToString(prompts.shown());
    // The main window follows at once.
    EXPECT_EQ(window->form().vbusUpperLabel->text(), "Upstream");
    EXPECT_EQ(window->form().loadLimitLabel->text(), "3500mA");
    EXPECT_EQ(window->form().loadSlider->maximum(), 3500);
    // Log interval list index 2 is the 10 s entry.
    EXPECT_EQ(requests.logIntervalS.load(), 10);

    TesterSettings expected;
    expected.loopbackEnabled = 1;
    expected.estimateUpstreamVbus = 1;
    // Standard port list index 1 stores 900.
    expected.standardPortLimit = 900;
    expected.currentLimitMode = 2;
    expected.currentLimit = 3500;
    expected.cableResistance = 150;
    // The code stored for profile type index 1 (PD-FIX).
    expected.profileTypeCode = 254;
    expected.defaultVoltage = 9000;
    expected.defaultLoad = kSettingNotSet;
    expected.operatingCurrent = 2500;
    expected.sinkCap2Voltage = 9000;
    expected.sinkCap2Current = 2000;
    expected.holdLoad = 0;
    // The typed PD limit 4000 and Apple limit 2400 appear in their slots; kSettingNotSet marks the
    // slots the dialog left unset.
    expected.modeLimits = {4000,           3000,           1500, kSettingNotSet, kSettingNotSet,
                           kSettingNotSet, kSettingNotSet, 2400, kSettingNotSet};
    // ppsBox was clicked once and 0 is expected, so that click switched PPS off.
    expected.ppsEnabled = 0;
    expected.automaticManagement = 1;
    expected.whenVoltageNotSupported = 1;
    expected.whenLoadNotSupported = 0;
    // OK only marks the settings changed; the writes come from the monitoring loop, so the test
    // pumps events until at least one write has been counted.
    ASSERT_TRUE(pumpUntil([&] { return requests.settingsWrites.load() >= 1; }));
    EXPECT_EQ(tester()->settings(), expected);
    std::vector<std::vector<std::uint8_t>> writes;
    for (const auto& request : tester()->settingRequests()) {
        // Whole requests are kept, not just their indexes, so the bytes of a single write can be
        // compared below.
        if (request[0] == 0xE0) {
            writes.push_back(request);
        }
    }
    // 24 writes in index order: 0–18, then 22–26. Indexes 19–21 are never written.
    EXPECT_EQ(settingIndexes(writes, 0xE0), joined({range(0, 18), range(22, 26)}));
    ASSERT_GE(writes.size(), 2U);
    // The write for index 1 must carry mode 2 together with the forced limit bytes.
    EXPECT_EQ(writes[1], (std::vector<std::uint8_t>{0xE0, 1, 2, 0xAC, 0x0D}))
        << "the forced limit travels with mode 2";

    // The second opening reads the settings back from the tester, so these checks hold only if the
    // writes were kept.
    configure<ui::Kt450ConfigDialog>([&](ui::Kt450ConfigDialog* dialog) {
        auto& f = dialog->form();
        EXPECT_EQ(f.currentStepEdit->text(), "100");
        EXPECT_TRUE(f.forceButton->isChecked());
        EXPECT_EQ(f.forceLimitList->currentIndex(), 5);
        EXPECT_TRUE(f.automaticBox->isChecked());
        EXPECT_EQ(f.profileTypeList->currentIndex(), 1);
        EXPECT_EQ(f.voltageEdit->text(), "9000");
        EXPECT_TRUE(f.loadMaxBox->isChecked());
        EXPECT_EQ(f.standardPortList->currentIndex(), 1);
        EXPECT_TRUE(f.loopbackBox->isChecked());
        EXPECT_EQ(f.cableResistanceEdit->text(), "150");
        EXPECT_EQ(f.operatingCurrentEdit->text(), "2500");
        EXPECT_TRUE(f.unlockBox->isChecked()) << "accepted earlier in this run";
        EXPECT_EQ(f.pdLimitEdit->text(), "4000");
        EXPECT_TRUE(f.appleBox->isChecked());
        EXPECT_FALSE(f.quickChargeBox->isChecked());
        // Quick Charge was switched off, and its 9 V field then shows that mode's maximum of 2000
        // instead of an entered value.
        EXPECT_EQ(f.qc9LimitEdit->text(), "2000") << "a disabled mode shows its maximum";
        EXPECT_FALSE(f.ppsBox->isChecked());
        EXPECT_TRUE(f.capability2Box->isChecked());
        EXPECT_EQ(f.capability2CurrentEdit->text(), "2000");
        dialog->form().buttonBox->button(QDialogButtonBox::Cancel)->click();
    });
    // Force and Unlock are not asked about again, because each was already accepted in this run.
    EXPECT_EQ(dangers, 2) << "nothing asked again";
}

// A refused OK keeps the dialog open with the corrected field and sends nothing.
TEST_F(ConfigDialogTest, RefusedOkKeepsTheDialogOpen) {
    openWindowWith(20, 46);
    tester()->clearSettingRequests();
    configure<ui::Kt450ConfigDialog>([&](ui::Kt450ConfigDialog* dialog) {
        auto& f = dialog->form();
        // A 300mA current step with a 100 ms time step breaks the limit the error message names:
        // at most 450 ms at 300mA steps.
        f.currentStepEdit->setText("300");
        f.timeStepEdit->setText("100");
        f.buttonBox->button(QDialogButtonBox::Ok)->click();
        EXPECT_TRUE(dialog->isVisible());
        // The refusal writes the allowed maximum, 450, into the field rather than leaving 100.
        EXPECT_EQ(f.timeStepEdit->text(), "450");
        f.buttonBox->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_TRUE(prompts.saw("Maximum value for Time Intervals at 300mA steps is 450 mSec",
                            "Watbench Error"));
    // The refused OK and the Cancel leave nothing marked changed and send no write.
    EXPECT_FALSE(requests.settingsChanged.load());
    EXPECT_TRUE(settingIndexes(tester()->settingRequests(), 0xE0).empty());
}

// The KT410 gets its own dialog. A mode button acts at once inside it, but a Cancel leaves the
// settings as they were; the warning is asked once per mode and run.
TEST_F(ConfigDialogTest, KT410CancelledModeChangeNeverReachesTheSettings) {
    // Model 10 gets the KT410 dialog; firmware 32 is the one with default values.
    openWindowWith(10, 32);
    int dangers = 0;
    configure<ui::Kt410ConfigDialog>([&](ui::Kt410ConfigDialog* dialog) {
        auto& f = dialog->form();
        EXPECT_EQ(dialog->windowTitle(), "KT410 Test Configuration");
        EXPECT_TRUE(f.voltageEdit->isEnabled()) << "firmware 3.2 has default values";
        EXPECT_TRUE(f.enforceButton->isChecked());
        whenModal<ui::DangerDialog>([&](ui::DangerDialog* danger) {
            ++dangers;
            // Refusing the warning must leave Enforce checked and the limit list disabled.
            danger->form().cancelButton->click();
        });
        f.forceButton->click();
        EXPECT_TRUE(f.enforceButton->isChecked()) << "refused";
        EXPECT_FALSE(f.forceLimitList->isEnabled());
        whenModal<ui::DangerDialog>([&](ui::DangerDialog* danger) {
            ++dangers;
            acceptDanger(danger);
        });
        f.forceButton->click();
        EXPECT_TRUE(f.forceButton->isChecked());
        // Switching to Enforce and back to Force raises no third warning, since the dialog's total
        // stays 2: the warning is asked once per mode and run.
        f.enforceButton->click();
        f.forceButton->click();
        // The dialog's working copy already holds mode 2, while the shared settings keep 0 until
        // OK.
        EXPECT_EQ(dialog->configuration().working().currentLimitMode.load(), 2U);
        EXPECT_EQ(settings.currentLimitMode.load(), 0U);
        f.buttonBox->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_EQ(dangers, 2);
    EXPECT_EQ(settings.currentLimitMode.load(), 0U);
    // Reopening after Cancel must show Enforce again, so the discarded working copy left no trace.
    configure<ui::Kt410ConfigDialog>([&](ui::Kt410ConfigDialog* dialog) {
        EXPECT_TRUE(dialog->form().enforceButton->isChecked());
        dialog->form().buttonBox->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_EQ(settings.currentLimitMode.load(), 0U);
}

// Cancel after any control that acts at once leaves the settings that tests and the monitoring
// loop read exactly as they were, the main window as it was, and sends nothing to the tester.
TEST_F(ConfigDialogTest, CancelAfterEachImmediateControlChangesNothing) {
    using Form = Ui::Kt450ConfigDialog;
    struct Case {
        const char* name;
        std::function<void(Form&)> act;
    };
    int dangers = 0;
    // Registers an accepting handler for the Danger dialog before clicking, then counts it. Only
    // the three controls that warn use this.
    const auto accepting = [&dangers](QAbstractButton* button) {
        whenModal<ui::DangerDialog>([&dangers](ui::DangerDialog* danger) {
            ++dangers;
            acceptDanger(danger);
        });
        button->click();
    };
    const Case cases[] = {
        {"Allow 20% over limit", [&](Form& f) { accepting(f.allowOverButton); }},
        {"Force Limit",
         [&](Form& f) {
             accepting(f.forceButton);
             f.forceLimitList->setCurrentIndex(8);
         }},
        {"Enforce limits", [](Form& f) { f.enforceButton->click(); }},
        {"Estimate Upstream VBUS",
         [](Form& f) {
             f.estimateBox->click();
             EXPECT_FALSE(f.cableResistanceEdit->isHidden()) << "the dialog still answers at once";
         }},
        {"Enable and Max",
         [](Form& f) {
             f.automaticBox->click();
             f.voltageMaxBox->click();
             f.loadMaxBox->click();
         }},
        {"Manually Set Operating Current", [](Form& f) { f.manualOperatingBox->click(); }},
        {"PD", [](Form& f) { f.pdBox->click(); }},
        {"PD-APDO (PPS)", [](Form& f) { f.ppsBox->click(); }},
        {"Unlock all settings", [&](Form& f) { accepting(f.unlockBox); }},
        {"Capability 2", [](Form& f) { f.capability2Box->click(); }},
        {"Restore Safe Default Settings", [](Form& f) { f.restoreButton->click(); }},
    };
    openWindowWith(20, 47);
    tester()->clearSettingRequests();
    // The snapshot is taken once; every case must leave the settings equal to it, so each case
    // also starts from the same state.
    TestSettings before;
    copyTestSettings(settings, before);
    const QString vbusLabel = window->form().vbusUpperLabel->text();
    const QString limitLabel = window->form().loadLimitLabel->text();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure<ui::Kt450ConfigDialog>([&](ui::Kt450ConfigDialog* dialog) {
            // Each action runs inside a newly opened dialog, and Cancel must discard its effect
            // before the next case opens another one.
            c.act(dialog->form());
            dialog->form().buttonBox->button(QDialogButtonBox::Cancel)->click();
        });
        EXPECT_TRUE(sameTestSettings(settings, before));
        EXPECT_EQ(window->form().vbusUpperLabel->text(), vbusLabel);
        EXPECT_EQ(window->form().loadLimitLabel->text(), limitLabel);
    }
    // Allow 20% over, Force Limit and Unlock each warned once. Force is not asked again in a later
    // case because it was accepted earlier in the run.
    EXPECT_EQ(dangers, 3) << "every warning was answered, so every control acted";
    // The label was captured before any case ran, so this also confirms the starting state had
    // estimation off.
    EXPECT_EQ(vbusLabel, "Downstream");
    EXPECT_FALSE(requests.settingsChanged.load());
    EXPECT_TRUE(settingIndexes(tester()->settingRequests(), 0xE0).empty());
}

// What is no number of a field is refused as it is typed or pasted: letters, blanks, signs,
// points, a tenth digit. Put in whole, each leaves the field as it was.
void expectOnlyNumbersTaken(std::initializer_list<QLineEdit*> edits) {
    // Each rejected text is inserted whole into an empty field and must leave it empty.
    // "1234567890" shows that ten digits are refused. The nine digits "000123456", leading zeros
    // included, are taken as they stand.
    for (QLineEdit* edit : edits) {
        SCOPED_TRACE(edit->objectName().toStdString());
        for (const char* typed : {"abc", "12a", "1 000", " 5", "-5", "+5", "1.5", "1234567890"}) {
            edit->clear();
            edit->insert(QString::fromUtf8(typed));
            EXPECT_EQ(edit->text(), "") << typed;
        }
        edit->clear();
        edit->insert("000123456");
        EXPECT_EQ(edit->text(), "000123456");
    }
}

// Number fields of both dialogs take digits only; "Max" can still be deleted where a field shows
// it. A field left empty is named by OK's refusal and never stored as 0.
TEST_F(ConfigDialogTest, NumberFieldsTakeDigitsOnlyAndAnEmptyOneIsNamed) {
    openWindowWith(20, 47);
    tester()->clearSettingRequests();
    configure<ui::Kt450ConfigDialog>([&](ui::Kt450ConfigDialog* dialog) {
        auto& f = dialog->form();
        expectOnlyNumbersTaken(
            {f.currentStepEdit, f.timeStepEdit, f.voltageEdit, f.loadEdit, f.cableResistanceEdit,
             f.operatingCurrentEdit, f.pdLimitEdit, f.usbCLimitEdit, f.batteryChargingLimitEdit,
             f.qc5LimitEdit, f.qc9LimitEdit, f.qc12LimitEdit, f.qc20LimitEdit, f.appleLimitEdit,
             f.samsungLimitEdit, f.capability2VoltageEdit, f.capability2CurrentEdit});
        // "Max" is put in with setText; del at position 0 leaves "ax", and backspace at the end
        // leaves "a". A field showing Max can be cleared a character at a time.
        f.operatingCurrentEdit->setText("Max");
        f.operatingCurrentEdit->setCursorPosition(0);
        f.operatingCurrentEdit->del();
        EXPECT_EQ(f.operatingCurrentEdit->text(), "ax");
        f.operatingCurrentEdit->end(false);
        f.operatingCurrentEdit->backspace();
        EXPECT_EQ(f.operatingCurrentEdit->text(), "a");
        dialog->form().buttonBox->button(QDialogButtonBox::Cancel)->click();
    });
    configure<ui::Kt450ConfigDialog>([&](ui::Kt450ConfigDialog* dialog) {
        auto& f = dialog->form();
        f.capability2Box->click();
        f.capability2VoltageEdit->setText("9000");
        // The current field is left empty, so OK must refuse and name it instead of storing 0.
        f.buttonBox->button(QDialogButtonBox::Ok)->click();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(f.capability2CurrentEdit->text(), "");
        f.buttonBox->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_EQ(prompts.shown(),
              (std::vector<wattline::testing::ShownMessage>{
                  {"Enter a value for Capability 2 Current (mA).", "Watbench Error"}}));
    EXPECT_TRUE(settingIndexes(tester()->settingRequests(), 0xE0).empty());
    // The tester keeps kSettingNotSet for the empty field, not 0.
    EXPECT_EQ(tester()->settings().sinkCap2Current, kSettingNotSet);

    // Reopened on a KT410 tester to check its dialog's fields the same way.
    closeWindow();
    testerConnected = false;
    openWindowWith(10, 32);
    configure<ui::Kt410ConfigDialog>([&](ui::Kt410ConfigDialog* dialog) {
        auto& f = dialog->form();
        expectOnlyNumbersTaken(
            {f.currentStepEdit, f.timeStepEdit, f.voltageEdit, f.loadEdit, f.cableResistanceEdit});
        f.voltageEdit->clear();
        f.voltageEdit->insert("Max");
        // Unlike the KT450 operating current field, this field refuses "Max" when it is inserted.
        EXPECT_EQ(f.voltageEdit->text(), "") << "the KT410's defaults have no Max";
        dialog->form().buttonBox->button(QDialogButtonBox::Cancel)->click();
    });
}

// The word check: only the exact word closes the dialog as accepted; anything else shows the
// refusal and leaves the dialog open with its text. Escape is ignored in the word field.
TEST(DangerDialogTest, OnlyTheWordAcceptsAndEscapeInTheFieldDoesNothing) {
    // Built directly, with ScriptedPrompts recording the refusal messages instead of showing them.
    ScriptedPrompts prompts;
    ui::DangerDialog dialog(DangerWarning::Profiles, prompts);
    EXPECT_EQ(dialog.windowTitle(), "Danger");
    EXPECT_TRUE(dialog.form().warningText->text().startsWith(
        "Some devices may incorrectly advertise what profiles they can support and selecting\n"
        "one of these profiles"));
    // Shown and activated so that the focus changes below take effect on the offscreen platform.
    dialog.show();
    dialog.activateWindow();
    QCoreApplication::processEvents();
    auto& f = dialog.form();
    // Near misses: a trailing space, an extra letter, mixed case and empty text. Each must keep
    // the dialog open with the text unchanged and show exactly one refusal.
    for (const char* word : {"twqafya ", "twqafyas", "tWQAFYA", ""}) {
        SCOPED_TRACE(word);
        prompts.clear();
        f.wordEdit->setText(word);
        f.acceptButton->click();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(f.wordEdit->text(), word);
        EXPECT_EQ(prompts.shown(),
                  (std::vector<wattline::testing::ShownMessage>{
                      {"Type the word 'twqafya' and then click on the 'I accept the risk' button",
                       "Watbench"}}));
    }
    // Escape is sent straight to the focused word field, and the dialog must stay open.
    f.wordEdit->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(f.wordEdit->hasFocus());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(f.wordEdit, &escape);
    EXPECT_TRUE(dialog.isVisible());

    // The same key on the Cancel button closes the dialog as Rejected, so only the word field
    // ignores Escape.
    f.cancelButton->setFocus();
    QCoreApplication::processEvents();
    QKeyEvent escapeOnButton(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(f.cancelButton, &escapeOnButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    dialog.show();
    // The all-capitals form is accepted, while the mixed-case "tWQAFYA" above was refused.
    f.wordEdit->setText("TWQAFYA");
    f.acceptButton->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}
