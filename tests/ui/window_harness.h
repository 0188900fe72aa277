// SPDX-License-Identifier: GPL-3.0-or-later
// What the widget tests share: the main window on simulated testers with real pseudo-terminals,
// built from the same services the program gives it, with prompts that the test answers.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/main_window.h"
#include "sim/simulated_tester.h"
#include "support/scripted_prompts.h"

namespace wattline::testing {

// Runs Qt's events until condition holds; false when limit passes first.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Gives the running test a documents folder of its own (through the XDG user directories, as
// the desktop names it), so that what the program proposes and writes there is the test's
// alone; the test removes it.
std::filesystem::path useOwnDocumentsFolder(const std::string& prefix);

// Runs action on the next modal dialog of type Dialog once it shows. Modal dialogs run their own
// event loop, so the action comes from a timer that looks for the dialog.
template <typename Dialog>
void whenModal(std::function<void(Dialog*)> action) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        action(dialog);
    });
    timer->start();
}

// Clicks a button that opens a modal dialog of type Dialog; action runs while it is open and must
// close it.
template <typename Dialog, typename Button>
void clickIntoModal(Button* button, const std::function<void(Dialog*)>& action) {
    auto ran = std::make_shared<bool>(false);
    whenModal<Dialog>([ran, action](Dialog* dialog) {
        *ran = true;
        action(dialog);
    });
    button->click();
    EXPECT_TRUE(*ran) << "the dialog did not open";
}

// Opens simulated testers by serial number.
class SimulatorOpener final : public PortOpener {
public:
    std::unique_ptr<SerialPort> open(const std::string& serial, std::string& error) override;

    std::map<std::string, std::string> paths;  //!< serial number -> pseudo-terminal
};

// A fixture for tests of the main window and what it opens. Waits give up after the fixture's
// patience unless a test names its own limit.
class WindowHarness : public ::testing::Test {
protected:
    explicit WindowHarness(std::chrono::milliseconds patience) : patience_(patience) {}

    void TearDown() override { closeWindow(); }

    // Starts a simulated tester that the window finds attached and can open by its serial
    // number; null (and a failure) when it cannot start.
    sim::SimulatedTester* startSimulator(const sim::SimulatedTesterOptions& options);
    // The simulated tester started last.
    sim::SimulatedTester* tester() const {
        return testers.empty() ? nullptr : testers.back().get();
    }

    void openWindow(TesterClaims* claims = nullptr);
    // One simulated tester and the window on it, once it is connected and the port is ready.
    void openWindowOn(const sim::SimulatedTesterOptions& options);
    // The window goes, then the testers, which no longer count as attached.
    void closeWindow();

    bool pumpUntil(const std::function<bool()>& condition) const {
        return testing::pumpUntil(condition, patience_);
    }
    bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) const {
        return testing::pumpUntil(condition, limit);
    }

    // Whether the event log holds a line of exactly this text.
    bool logged(const std::string& text) const;

    // Declared before what uses them: the testers outlive the connection, the window goes first.
    std::vector<std::unique_ptr<sim::SimulatedTester>> testers;
    std::vector<std::string> serials;  //!< the testers the window finds attached
    SimulatorOpener opener;
    TesterConnection connection{opener};
    PortStatus port;
    MonitorRequests requests;
    PortEvents events;
    TestSettings settings;
    std::atomic<bool> testerConnected{false};
    ApplicationLog log;
    ScriptedPrompts prompts;
    std::unique_ptr<ui::MainWindow> window;

private:
    std::chrono::milliseconds patience_;
};

}  // namespace wattline::testing
