// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on Qt's offscreen platform, with simulated testers on real pseudo-terminals.
#include "app/ui/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QValidator>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>

#include "app/main_controls.h"
#include "app/tester_claims.h"
#include "app/tester_selection.h"
#include "app/ui/graph_window_dialog.h"
#include "app/ui/help_window.h"
#include "app/ui/qt_prompts.h"
#include "ui/window_harness.h"
#include "ui_graph_window.h"
#include "ui_main_window.h"

using namespace std::chrono_literals;
using namespace wattline;

namespace {

using wattline::testing::ScriptedPrompts;

// The messages shown so far as (text, title).
std::vector<std::pair<std::string, std::string>> messagesOf(const ScriptedPrompts& prompts) {
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& m : prompts.shown()) {
        result.emplace_back(m.text, m.title);
    }
    return result;
}

class MainWindowTest : public wattline::testing::WindowHarness {
protected:
    MainWindowTest() : WindowHarness(6s) {}

    // Each test gets a documents folder of its own, and TearDown removes it.
    void SetUp() override { documents = wattline::testing::useOwnDocumentsFolder("wattline-ui"); }

    void TearDown() override {
        // The window is closed before its folder is removed, so nothing it still holds points into
        // deleted files.
        closeWindow();
        std::filesystem::remove_all(documents);
    }

    // The defaults are the model code and firmware that the log reports below as a model line and
    // "Firmware Version: 4.6", the firmware number being spelled out with a point.
    void addSimulator(const std::string& serial, std::uint8_t model = 20,
                      std::uint8_t firmware = 46) {
        sim::SimulatedTesterOptions options;
        options.serial = serial;
        options.modelCode = model;
        options.firmwareVersion = firmware;
        startSimulator(options);
    }

    Ui::MainWindow& form() { return window->form(); }

    std::filesystem::path documents;
};

}  // namespace

TEST_F(MainWindowTest, StartWithoutTesterSaysNoDevice) {
    openWindow();
    // The no-device text first, then how to get access to a tester.
    EXPECT_TRUE(prompts.saw(
        "No Brindell Wattline device detected.\nYou may need to plug in (or install) USB "
        "devices.\n" +
            std::string(kNoTesterHelp),
        "Wattline: Error"));
    EXPECT_EQ(form().deviceList->count(), 0);
    // The header line is logged even with no tester. The clear-log test relies on it being the one
    // line left.
    EXPECT_TRUE(logged("Brindell Voltaris V1.1 1024"));
    // A blank reading is a single space, not an empty string.
    EXPECT_EQ(form().vbusField->text(), " ");
    EXPECT_EQ(form().loadEdit->text(), "0");
    EXPECT_EQ(form().loadLimitLabel->text(), "500mA");
    EXPECT_EQ(form().loadSpeedList->currentText(), "Slow");
}

TEST_F(MainWindowTest, SimulatorIsListedSelectedAndShown) {
    addSimulator("KTPD0001");
    openWindow();
    EXPECT_TRUE(prompts.shown().empty());
    ASSERT_EQ(form().deviceList->count(), 1);
    EXPECT_EQ(form().deviceList->itemText(0), "KTPD0001");
    EXPECT_TRUE(logged("Device KTPD0001 selected"));
    EXPECT_TRUE(logged("Model: KT450 (Hardware Revision: 2.1)"));
    EXPECT_TRUE(logged("Firmware Version: 4.6"));
    // Readings arrive after the window opens, so events are pumped until the voltage field carries
    // its unit.
    ASSERT_TRUE(pumpUntil([&] { return form().vbusField->text().endsWith(" V"); }));
    EXPECT_EQ(form().profileTypeField->text(), "PD-FIX");
    EXPECT_EQ(form().ratedCurrentField->text(), "3000mA");
    EXPECT_GE(form().voltageList->count(), 5);
    EXPECT_TRUE(form().voltageList->isEnabled());
    EXPECT_TRUE(logged("Port detected capabilities:"));
    // The capacity field holds two values, one per line, both zero for a fresh simulator.
    EXPECT_EQ(form().capacityField->text(), "0\n0");
}

TEST_F(MainWindowTest, VoltageListPickSelectsTheProfile) {
    addSimulator("KTPD0001");
    openWindow();
    ASSERT_TRUE(pumpUntil([&] { return form().voltageList->count() >= 5; }));
    const int nineVolts = form().voltageList->findText("PD-FIX 9.00V");
    ASSERT_GE(nineVolts, 0);
    // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice. So
    // the signal is emitted by hand to act as a pick from the list, which is what the window
    // reacts to.
    form().voltageList->setCurrentIndex(nineVolts);
    Q_EMIT form().voltageList->activated(nineVolts);
    // The profile change goes through the simulated tester, so the log line and the new voltage
    // are each waited for, with their own time limits.
    ASSERT_TRUE(pumpUntil([&] { return logged("New profile selected"); }, 8s));
    ASSERT_TRUE(pumpUntil([&] { return form().vbusField->text().startsWith("9."); }, 4s));
}

// Without a connected tester the buttons that need one are disabled and say why in their
// tooltip; they follow a tester that arrives and goes. A connected tester without a source still
// gets the message.
TEST_F(MainWindowTest, ButtonsThatNeedATesterFollowTheConnection) {
    openWindow();
    const std::vector<QPushButton*> needTester{
        form().graphsButton,      form().tracerButton,         form().configureButton,
        form().calibrationButton, form().disconnectUsbCButton, form().safeRemoveButton,
        form().qualifyButton};
    const auto expectEnabled = [&](bool enabled) {
        for (QPushButton* button : needTester) {
            EXPECT_EQ(button->isEnabled(), enabled) << button->objectName().toStdString();
            EXPECT_EQ(button->toolTip().toStdString(), enabled ? "" : kNeedsTesterTip);
        }
    };
    // Right after opening with no tester, every listed button is disabled and carries the tip.
    expectEnabled(false);
    prompts.clear();
    // QPushButton::click does nothing on a disabled button, so none of these may raise a message.
    for (QPushButton* button : needTester) {
        button->click();
    }
    EXPECT_TRUE(prompts.shown().empty());

    sim::SimulatedTesterOptions options;
    options.serial = "KTPD0002";
    // The simulator starts without a device under test attached. That is why the graphs button
    // below still answers with the no-device-under-test refusal, although the tester is connected.
    options.attached = false;
    startSimulator(options);
    // Arrival is announced directly to the window instead of being waited for from discovery.
    window->bridgeArrived("KTPD0002");
    ASSERT_TRUE(testerConnected.load());
    expectEnabled(true);
    form().graphsButton->click();
    const std::vector<std::pair<std::string, std::string>> expected{
        {"No Device Under Test detected.", "Wattline: Error"}};
    EXPECT_EQ(messagesOf(prompts), expected);

    // Removal disables the buttons again and restores the tip.
    window->bridgeRemoved("KTPD0002");
    expectEnabled(false);
}

// Started with no tester, the message says how to get access to one and offers the simulated
// tester; its button starts it, and the window connects it at once.
TEST_F(MainWindowTest, NoTesterMessageOffersTheSimulatedTester) {
    // The same start-up runs twice: once answering the message with plain OK, once pressing its
    // offered action. Shared state is reset at the top of each pass.
    for (const bool pressed : {false, true}) {
        SCOPED_TRACE(pressed ? "pressed" : "OK");
        closeWindow();
        testerConnected = false;
        prompts.clear();
        prompts.actionAnswers = {pressed};
        prompts.offeredActions.clear();
        // The window is built by hand instead of through openWindow, so the simulated-tester
        // starter can be installed before initialise shows the message. The serial lister returns
        // the fixture's serials, which the other tests edit to control what the window sees.
        window = std::make_unique<ui::MainWindow>(
            ui::AppServices{connection, port, requests, events, settings, testerConnected, log,
                            nullptr, 4242, [this] { return serials; }, 0ms},
            prompts, prompts);
        int started = 0;
        // The starter counts its calls, starts a simulator and returns its serial. The window is
        // then expected to connect that serial by itself.
        window->setSimulatedTesterStarter([&](std::string&) -> std::optional<std::string> {
            ++started;
            addSimulator("KTPD0001");
            return "KTPD0001";
        });
        window->initialise();
        // Exactly one message, with the no-device text followed directly by the help text and a
        // single offered action.
        ASSERT_EQ(prompts.shown().size(), 1U);
        EXPECT_EQ(prompts.shown()[0].text, std::string(selection_text::kNoDevice) + kNoTesterHelp);
        EXPECT_EQ(prompts.shown()[0].title, "Wattline: Error");
        EXPECT_EQ(prompts.offeredActions, std::vector<std::string>{kStartSimulatedAction});
        EXPECT_NE(prompts.shown()[0].text.find("udev rule"), std::string::npos);
        if (pressed) {
            ASSERT_TRUE(pumpUntil([&] { return testerConnected.load(); }));
            EXPECT_EQ(form().deviceList->currentText(), "KTPD0001");
            EXPECT_TRUE(form().configureButton->isEnabled());
        } else {
            // The condition never holds, so this only pumps events for 300ms. That gives a tester
            // wrongly started on OK the time to connect and fail the next check.
            pumpUntil([] { return false; }, 300ms);
            EXPECT_FALSE(testerConnected.load());
        }
        EXPECT_EQ(started, pressed ? 1 : 0);
    }
}

TEST_F(MainWindowTest, ControlTableRefusesKT410Features) {
    // Model code 10 with firmware 32, matching kt410 in the control-table test.
    addSimulator("KTPD0410", 10, 32);
    openWindow();
    ASSERT_TRUE(testerConnected.load());
    prompts.clear();
    form().calibrationButton->click();
    form().tracerButton->click();
    form().disconnectUsbCButton->click();
    // The three refusals come in click order, each with the same error title.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Calibration only works on KT450 testers.", "Wattline: Error"},
        {"Power Delivery message tracer and generator only works on KT450 testers.",
         "Wattline: Error"},
        {"Simulating a disconnection only works on KT450 testers.", "Wattline: Error"}};
    EXPECT_EQ(messagesOf(prompts), expected);
}

TEST_F(MainWindowTest, FirmwareGateAndUsbCDisconnectOnKT450) {
    // Firmware 39 is one below the gate of 40, so the tracer gets the firmware-gate title and
    // text, not the error title.
    addSimulator("KTPD0039", 20, 39);
    openWindow();
    ASSERT_TRUE(testerConnected.load());
    prompts.clear();
    form().tracerButton->click();
    ASSERT_EQ(prompts.shown().size(), 1U);
    EXPECT_EQ(prompts.shown()[0].title, "Firmware out of date");
    EXPECT_NE(prompts.shown()[0].text.find("firmware verison 4.0 to use this feature."),
              std::string::npos);

    // With firmware 4.6 the button toggles the simulated disconnection.
    window.reset();
    testers.clear();
    serials.clear();
    addSimulator("KTPD0046", 20, 46);
    testerConnected = false;
    openWindow();
    ASSERT_TRUE(testerConnected.load());
    prompts.clear();
    // Each click flips both the button's text and the simulator's port state. Two clicks return to
    // connected without raising a message.
    form().disconnectUsbCButton->click();
    EXPECT_EQ(form().disconnectUsbCButton->text(), "Connect USB-C");
    EXPECT_FALSE(testers.back()->port().usbCConnected);
    form().disconnectUsbCButton->click();
    EXPECT_EQ(form().disconnectUsbCButton->text(), "Disconnect USB-C");
    EXPECT_TRUE(testers.back()->port().usbCConnected);
    EXPECT_TRUE(prompts.shown().empty());
}

TEST_F(MainWindowTest, DeviceListFollowsTestersThatComeAndGo) {
    openWindow();
    EXPECT_EQ(form().deviceList->count(), 0);
    addSimulator("KTPD0002");
    window->bridgeArrived("KTPD0002");
    ASSERT_EQ(form().deviceList->count(), 1);
    EXPECT_EQ(form().deviceList->itemText(0), "KTPD0002");
    // With no tester connected, the one arriving is connected, as at start-up.
    EXPECT_EQ(form().deviceList->currentIndex(), 0);
    EXPECT_TRUE(testerConnected.load());
    EXPECT_TRUE(logged("Device KTPD0002 selected"));

    // The window lists what the serial lister returns, so the serial is dropped there before the
    // removal is announced.
    serials.clear();
    window->bridgeRemoved("KTPD0002");
    EXPECT_EQ(form().deviceList->count(), 0);
    EXPECT_FALSE(testerConnected.load());
}

// However the tester goes (its announcement withdrawn before its link ends, as when a simulator
// ends on SIGTERM; its link failing first, as when it is killed; or it falls silent), the
// readings are blanked and the log says why; a lost tester that comes back is connected again.
enum class Going { AnnouncementFirst, LinkFirst, Silent };

// The fixture is run once per way of going, as named by goingName.
class TesterGoingTest : public MainWindowTest, public ::testing::WithParamInterface<Going> {};

// Silent leaves the switch and takes the final return, which also answers for any value outside
// the enum.
std::string goingName(const ::testing::TestParamInfo<Going>& param) {
    switch (param.param) {
        case Going::AnnouncementFirst:
            return "AnnouncementFirst";
        case Going::LinkFirst:
            return "LinkFirst";
        case Going::Silent:
            break;
    }
    return "Silent";
}

TEST_P(TesterGoingTest, ReadingsAreBlankedAndTheTesterReconnectedWhenItReturns) {
    sim::SimulatedTesterOptions options;
    options.serial = "KTPD0001";
    // openWindowOn starts the window on a simulator built from these options. The same options are
    // used again below to bring the tester back.
    openWindowOn(options);
    ASSERT_TRUE(pumpUntil([&] { return form().vbusField->text().endsWith(" V"); }));
    const bool silent = GetParam() == Going::Silent;
    // A silent tester is reported as not answering, while one whose link ends is reported as lost.
    const char* line = silent ? "The tester does not answer" : "Connection to the tester lost";
    switch (GetParam()) {
        // The announcement is withdrawn and announced removed while the simulator still runs, and
        // only then is the simulator destroyed.
        case Going::AnnouncementFirst:
            serials.clear();
            window->bridgeRemoved("KTPD0001");
            testers.clear();
            break;
        case Going::LinkFirst:
            // The simulator is destroyed first, and the lost-link line must appear before the
            // removal is announced.
            testers.clear();
            ASSERT_TRUE(pumpUntil([&] { return logged(line); }));
            serials.clear();
            window->bridgeRemoved("KTPD0001");
            break;
        case Going::Silent:
            // The simulator stays up and listed but stops answering.
            tester()->setSilent(true);
            break;
    }
    ASSERT_TRUE(pumpUntil([&] { return logged(line); }));
    // The log line comes with the blanking, which reaches the window as posted updates.
    EXPECT_TRUE(pumpUntil([&] {
        return form().vbusField->text() == " " && form().temperatureField->text() == " ";
    })) << form().vbusField->text().toStdString();

    // A silent tester was never removed, so its answering again is enough to bring the readings
    // back. A removed one needs a fresh simulator and an arrival, after which the log reports a
    // reconnection.
    if (silent) {
        tester()->setSilent(false);
    } else {
        EXPECT_EQ(form().deviceList->count(), 0);
        startSimulator(options);
        window->bridgeArrived("KTPD0001");
        EXPECT_TRUE(testerConnected.load());
        EXPECT_TRUE(logged("Reconnected to KTPD0001"));
    }
    EXPECT_TRUE(pumpUntil([&] { return form().vbusField->text().endsWith(" V"); }));
}

INSTANTIATE_TEST_SUITE_P(Ways, TesterGoingTest,
                         ::testing::Values(Going::AnnouncementFirst, Going::LinkFirst,
                                           Going::Silent),
                         goingName);

TEST_F(MainWindowTest, TesterHeldByAnotherCopyIsRefused) {
    addSimulator("KTPD0001");
    // The claim under 777 stands for another running copy, so the window's own claim on the same
    // serial is refused at start-up and nothing connects.
    MemoryTesterClaims claims;
    ASSERT_EQ(claims.claim("KTPD0001", 777), ClaimOutcome::Claimed);  // another running copy
    openWindow(&claims);
    EXPECT_TRUE(
        prompts.saw("Another copy of Joulix is already using that tester.\nPlease select another.",
                    "tester already in use"));
    EXPECT_FALSE(testerConnected.load());
}

TEST_F(MainWindowTest, SaveLogWritesTheChosenFileAndReportsFailures) {
    openWindow();
    const auto file = documents / "session.txt";
    // The scripted prompts answer the next save request with this queued choice.
    prompts.saveChoices.push_back(SaveFileChoice{file.string(), 0});
    form().saveLogButton->click();
    ASSERT_EQ(prompts.saveRequests.size(), 1U);
    EXPECT_EQ(prompts.saveRequests[0].filters, std::vector<std::string>{"TXT Files (*.TXT)"});
    EXPECT_EQ(prompts.saveRequests[0].defaultSuffix, "txt");
    // The first proposal is a default file name in a folder under the test's documents folder.
    EXPECT_EQ(prompts.saveRequests[0].proposedPath,
              (documents / "Brindell" / "Voltaris" / "WatbenchLog.txt").string());
    // The file is read in binary, so a line end written as CR LF leaves its CR in the string that
    // getline returns.
    std::ifstream in(file, std::ios::binary);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "BRINDELL Wattprobe Log file\r");

    // The next proposal is the name chosen last; a file that cannot be written is reported.
    prompts.clear();
    // The folder does not exist, so the write fails and the message names the file.
    prompts.saveChoices.push_back(
        SaveFileChoice{(documents / "missing-folder" / "x.txt").string(), 0});
    form().saveLogButton->click();
    // The proposal keeps the name chosen last, session.txt, but in the default folder, not the
    // folder it was saved in.
    EXPECT_EQ(prompts.saveRequests[1].proposedPath,
              (documents / "Brindell" / "Voltaris" / "session.txt").string());
    ASSERT_EQ(prompts.shown().size(), 1U);
    EXPECT_NE(prompts.shown()[0].text.find("x.txt"), std::string::npos);

    // Cancel writes nothing and says nothing.
    prompts.clear();

    // Both queued choices are used up, so this request gets no file, which is the cancel case.
    form().saveLogButton->click();
    EXPECT_TRUE(prompts.shown().empty());
}

// The load and voltage fields take digits only: what else is typed never becomes a request for 0.
TEST_F(MainWindowTest, LoadAndVoltageFieldsRefuseWhatIsNotADigit) {
    openWindow();
    for (QLineEdit* field : {form().loadEdit, form().voltageEdit}) {
        SCOPED_TRACE(field->objectName().toStdString());
        ASSERT_NE(field->validator(), nullptr);
        // Letters, an inner space, a minus sign, a leading space and a decimal point must all be
        // Invalid, not just Intermediate, so none of them can be typed in at all.
        for (const char* typed : {"abc", "15 00", "-5", " 1", "1.5"}) {
            QString text = QString::fromLatin1(typed);
            int position = 0;
            EXPECT_EQ(field->validator()->validate(text, position), QValidator::Invalid) << typed;
        }
        // Plain digits are Acceptable at once.
        QString digits = QStringLiteral("1500");
        int position = 0;
        EXPECT_EQ(field->validator()->validate(digits, position), QValidator::Acceptable);
    }
}

TEST_F(MainWindowTest, ClearLogLeavesOnlyTheHeader) {
    openWindow();
    log.add("something", LogType::Diagnostics);
    form().clearLogButton->click();
    // One entry remains after clearing, and it is the header checked next.
    EXPECT_EQ(log.logger().count(), 1U);
    EXPECT_TRUE(logged("Brindell Voltaris V1.1 1024"));
}

namespace {

// 120 angle-delta units are one standard wheel notch in Qt, and positive steps scroll up. The
// event is placed at the widget's centre.
void sendWheel(QWidget* widget, int steps) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(widget, &wheel);
}

// Only the key press is sent. The tests rely on the press alone to move or not move a control.
void sendKey(QWidget* widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
}

}  // namespace

// Every trackbar change that is not a drag in progress becomes a request: the wheel as well as
// the keys.
TEST_F(MainWindowTest, TrackbarWheelAndKeysRequestTheNewLoad) {
    addSimulator("KTPD0001");
    openWindow();
    // Input is held back until the port is ready and the load change made at start-up has been
    // taken. Otherwise pendingLoadMa and loadChangePending could still reflect that change, not
    // this test's.
    ASSERT_TRUE(pumpUntil([&] { return port.attachedAndReady.load() != 0; }));
    ASSERT_TRUE(pumpUntil([&] { return !requests.loadChangePending.load(); }));
    QSlider* slider = form().loadSlider;
    ASSERT_GT(slider->maximum(), 100);
    sendWheel(slider, 1);
    EXPECT_GT(slider->value(), 0);
    EXPECT_EQ(form().loadEdit->text(), QString::number(slider->value()));
    // The wheel change updates the text field and queues the same value as a request at once. The
    // simulator's setpoint then follows.
    EXPECT_EQ(requests.pendingLoadMa.load(), slider->value());
    ASSERT_TRUE(pumpUntil([&] { return testers.back()->port().setpointMa == slider->value(); }));

    // The flag is cleared by hand, so that its being set again shows the key caused a new request.
    requests.loadChangePending = false;
    sendKey(slider, Qt::Key_PageUp);
    EXPECT_TRUE(requests.loadChangePending.load());
    EXPECT_EQ(requests.pendingLoadMa.load(), slider->value());
}

// The wheel and the arrow keys over a closed drop-down list choose nothing: a tester is
// reconnected and a profile picked only from the opened list.
TEST_F(MainWindowTest, ClosedListsIgnoreTheWheelAndArrowKeys) {
    addSimulator("KTPD0001");
    addSimulator("KTPD0002");
    openWindow();
    ASSERT_TRUE(pumpUntil([&] { return form().voltageList->count() >= 5; }));
    ASSERT_EQ(form().deviceList->currentIndex(), 0);
    // A closed Qt combo box would normally change its index on the wheel, Down and End. Here each
    // list must stay where it was.
    for (QComboBox* list : {form().deviceList, form().voltageList}) {
        const int before = list->currentIndex();
        sendWheel(list, -1);
        sendKey(list, Qt::Key_Down);
        sendKey(list, Qt::Key_End);
        EXPECT_EQ(list->currentIndex(), before) << list->objectName().toStdString();
    }
    // The second tester was never selected, and no profile change was queued.
    EXPECT_FALSE(logged("Device KTPD0002 selected"));
    EXPECT_FALSE(requests.profileSelectionPending.load());
}

// When the selected tester goes away, nothing looks selected until the user chooses or a tester
// arrives, which is then connected.
TEST_F(MainWindowTest, DeviceListShowsNoUnchosenTesterAsSelected) {
    addSimulator("KTPD0001");
    addSimulator("KTPD0002");
    openWindow();
    ASSERT_EQ(form().deviceList->currentText(), "KTPD0001");
    // The remaining tester stays listed but unselected at index -1, and it is not connected.
    window->bridgeRemoved("KTPD0001");
    EXPECT_EQ(form().deviceList->count(), 1);
    EXPECT_EQ(form().deviceList->currentIndex(), -1);
    window->bridgeRemoved("KTPD0002");
    serials.clear();
    EXPECT_EQ(form().deviceList->count(), 0);

    // The serial is listed again before the arrival, so the arriving tester appears and, with none
    // connected, is selected and connected.
    serials = {"KTPD0002"};
    window->bridgeArrived("KTPD0002");
    EXPECT_EQ(form().deviceList->count(), 1);
    EXPECT_EQ(form().deviceList->currentIndex(), 0);
    EXPECT_TRUE(testerConnected.load());
}

// Help opens the guide inside the program, once.
TEST_F(MainWindowTest, HelpOpensTheGuideInItsOwnWindow) {
    openWindow();
    prompts.clear();
    form().helpButton->click();
    // The second click must not open a second guide. The visible HelpWindows among all top-level
    // widgets are counted.
    form().helpButton->click();
    int windows = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* help = qobject_cast<ui::HelpWindow*>(widget); help && help->isVisible()) {
            ++windows;
            EXPECT_EQ(help->browser()->documentTitle(), "Wattline user's guide");
        }
    }
    EXPECT_EQ(windows, 1);
    EXPECT_TRUE(prompts.shown().empty());
}

// F1 opens the guide and Escape closes it again, as keys pressed in the windows.
TEST_F(MainWindowTest, F1OpensTheGuideAndEscapeClosesIt) {
    openWindow();
    window->show();
    // The window is made active so QTest's key click goes to it as a real key press would.
    QApplication::setActiveWindow(window.get());
    QTest::keyClick(window.get(), Qt::Key_F1);
    auto* opened = window->findChild<ui::HelpWindow*>();
    ASSERT_TRUE(opened != nullptr && opened->isVisible());
    // The QPointer turns null only when the help window is deleted, so the wait shows that Escape
    // destroys it rather than just hiding it.
    const QPointer<ui::HelpWindow> help(opened);
    QApplication::setActiveWindow(opened);
    QTest::keyClick(opened, Qt::Key_Escape);
    EXPECT_TRUE(pumpUntil([&] { return help.isNull(); }));
}

// The graph type last run and the parameters it ran with come back in the next run of the
// program; what a hand-edited settings file holds out of range is passed over.
TEST_F(MainWindowTest, GraphsAndTestsChoicesComeBackInTheNextRun) {
    using Dialog = wattline::ui::GraphWindowDialog;
    addSimulator("KTPD0001");
    openWindow();
    ASSERT_TRUE(pumpUntil([&] { return port.attachedAndReady.load() != 0; }));
    {
        form().graphsButton->click();
        Dialog* dialog = window->graphWindow();
        ASSERT_NE(dialog, nullptr);
        auto& f = dialog->form();
        // Index 1 is the sweep type, as the last check in this test shows by mapping the stored
        // name sweep back to 1.
        f.graphTypeList->setCurrentIndex(1);
        Q_EMIT f.graphTypeList->activated(1);
        f.parameter1Edit->setText("100");
        f.parameter2Edit->setText("150");
        // The first click starts the test and the second stops it. The wait for the run button to
        // be enabled again shows the run has ended.
        f.runButton->click();
        EXPECT_TRUE(pumpUntil([&] { return logged("Start Voltage vs. Current Test"); }, 10s));
        f.runButton->click();
        EXPECT_TRUE(pumpUntil([&] { return f.runButton->isEnabled(); }, 10s));
        dialog->reject();
    }
    closeWindow();
    // 25 and 500 are the values a fresh program starts with. They are what fields fall back to
    // when the stored ones are passed over.
    settings.currentStepMa = 25;  // as a new run of the program starts
    settings.timeStepMs = 500;

    // Each check starts a new window on a new simulator, reads the restored type and fields, then
    // closes and resets the settings for the next one.
    const auto shown = [&](int type, const char* field1, const char* field2) {
        addSimulator("KTPD0001");
        openWindow();
        ASSERT_TRUE(pumpUntil([&] { return port.attachedAndReady.load() != 0; }));
        form().graphsButton->click();
        Dialog* dialog = window->graphWindow();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->form().graphTypeList->currentIndex(), type);
        EXPECT_EQ(dialog->form().parameter1Edit->text().toStdString(), field1);
        EXPECT_EQ(dialog->form().parameter2Edit->text().toStdString(), field2);
        dialog->reject();
        closeWindow();
        settings.currentStepMa = 25;
        settings.timeStepMs = 500;
    };
    shown(1, "100", "150");

    // A default-constructed QSettings reaches the same application store the window reads, so
    // these values stand for a hand-edited file.
    QSettings file;
    // The type names nothing known, 9999 is out of range, and 12abc is not a number.
    file.setValue(QStringLiteral("graphs/type"), QStringLiteral("pie chart"));
    file.setValue(QStringLiteral("graphs/sweepIntervalMa"), QStringLiteral("9999"));
    file.setValue(QStringLiteral("graphs/sweepStepMs"), QStringLiteral("12abc"));
    file.sync();
    // The unknown type falls back to index 0, and that graph leaves both fields empty.
    shown(0, "", "");  // the real-time graph has no parameters
    file.setValue(QStringLiteral("graphs/type"), QStringLiteral("sweep"));
    file.sync();
    // The type is now valid and maps to 1. But both stored parameters are still passed over, so
    // the fields show the start values 25 and 500.
    shown(1, "25", "500");
}

// The window fits a 1280 x 720 screen, less a title bar and a panel (so a 1920 x 1080 one at
// 150 %); grown, the extra space goes to the log. It comes back as it was left.
TEST_F(MainWindowTest, FitsASmallScreenGrowsTheLogAndRemembersItsGeometry) {
    // The geometry is kept in a settings folder inside the test's own documents folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((documents / "config").string()));
    openWindow();
    const QSize minimum = window->minimumSizeHint();
    EXPECT_LE(minimum.width(), 1280);
    // 70 pixels are left for a title bar and a panel on a 720-pixel-high screen.
    EXPECT_LE(minimum.height(), 720 - 70);
    window->resize(minimum);
    window->show();
    const QSize logView = form().logView->size();
    const QSize statistics = form().portStatisticsGroup->size();
    const QSize select = form().selectGroup->size();
    window->resize(minimum + QSize(120, 90));
    // Processing events lets the layout apply the resize before sizes are compared.
    QApplication::processEvents();
    // All 120 x 90 of added space goes to the log. The statistics and select groups keep their
    // sizes.
    EXPECT_EQ(form().logView->size(), logView + QSize(120, 90));
    EXPECT_EQ(form().portStatisticsGroup->size(), statistics);
    EXPECT_EQ(form().selectGroup->size(), select);

    window->move(10, 20);
    const QRect left = window->geometry();
    // Closing the shown window lets it store its geometry, which the next window opened must take
    // back exactly.
    window->close();
    closeWindow();
    openWindow();
    EXPECT_EQ(window->geometry(), left);
}

// A save dialog opens, at its first use in a run, in the folder it saved to in an earlier run;
// after that the program's own proposal counts.
TEST(QtPromptsTest, SaveDialogOpensWhereItSavedInTheRunBefore) {
    const auto root = wattline::testing::useOwnDocumentsFolder("wattline-prompts");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((root / "config").string()));
    const auto earlier = root / "earlier";
    std::filesystem::create_directories(earlier);
    // The proposed path puts the dialog in root unless an earlier folder is remembered.
    const SaveFileRequest request{
        "Select a log file name", {"TXT Files (*.TXT)"}, "txt", (root / "log.txt").string()};
    QString opened;
    // The handler records the folder the dialog opened in and rejects it, so chooseSaveFile
    // returns false.
    const auto look = [&opened](QFileDialog* dialog) {
        opened = dialog->directory().absolutePath();
        dialog->reject();
    };
    {
        ui::QtPrompts lastRun;
        // whenModal answers the next modal file dialog. Here it picks a file in earlier and
        // accepts, standing for the save in the run before.
        wattline::testing::whenModal<QFileDialog>([&](QFileDialog* dialog) {
            dialog->selectFile(QString::fromStdString((earlier / "first.txt").string()));
            QMetaObject::invokeMethod(dialog, "accept");
        });
        ASSERT_TRUE(lastRun.chooseSaveFile(request));
    }
    // A new QtPrompts stands for the next run of the program.
    ui::QtPrompts thisRun;
    wattline::testing::whenModal<QFileDialog>(look);
    EXPECT_FALSE(thisRun.chooseSaveFile(request));
    // The first dialog of this run opens where the last run saved.
    EXPECT_EQ(opened.toStdString(), earlier.string());
    wattline::testing::whenModal<QFileDialog>(look);
    EXPECT_FALSE(thisRun.chooseSaveFile(request));
    // Used again, the dialog opens in the proposal's own folder, root.
    EXPECT_EQ(opened.toStdString(), root.string());
    std::filesystem::remove_all(root);
}
