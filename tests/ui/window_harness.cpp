// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/window_harness.h"

#include <unistd.h>

#include <QCoreApplication>
#include <cstdlib>
#include <fstream>

#include "platform/posix_serial_port.h"

namespace wattline::testing {

using namespace std::chrono_literals;

bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    // The condition is tested before the deadline each round, so one that already holds returns
    // true at once. False comes only after the deadline has passed with the condition still false.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Each round handles events for at most 20 ms before testing again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::filesystem::path useOwnDocumentsFolder(const std::string& prefix) {
    // The process id and the test's name make the folder unique to this run and this test.
    const auto folder = std::filesystem::temp_directory_path() /
                        (prefix + "-" + std::to_string(::getpid()) + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    // The desktop's user directories name it; they live beside this process's settings file
    // (see qt_test_main.cpp), which goes with the process.
    const auto config = std::filesystem::temp_directory_path() /
                        ("wattline-test-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(config);
    // Writing the file and setting XDG_CONFIG_HOME, replacing any value it had, makes the
    // documents location resolve to the folder above.
    std::ofstream(config / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << folder.string() << "\"\n";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    return folder;
}

std::unique_ptr<SerialPort> SimulatorOpener::open(const std::string& serial, std::string& error) {
    // Only serial numbers registered by startSimulator open. Any other gives null and an error
    // naming the serial.
    const auto it = paths.find(serial);
    if (it == paths.end()) {
        error = "no tester " + serial;
        return nullptr;
    }
    return platform::PosixSerialPort::openTty(it->second, error);
}

sim::SimulatedTester* WindowHarness::startSimulator(const sim::SimulatedTesterOptions& options) {
    std::string error;
    // On failure the expectation records the error and the caller gets null.
    auto started = sim::SimulatedTester::start(options, error);
    EXPECT_TRUE(started) << error;
    if (!started) {
        return nullptr;
    }
    // Registering the slave path lets the opener reach the tester, and the serial list makes the
    // window see it as attached.
    opener.paths[options.serial] = started->slavePath();
    serials.push_back(options.serial);
    testers.push_back(std::move(started));
    return testers.back().get();
}

void WindowHarness::openWindow(TesterClaims* claims) {
    // The lambda returns serials when called, so testers started after the window opened are
    // listed too.
    ui::AppServices services{connection, port,
                             requests,   events,
                             settings,   testerConnected,
                             log,        claims,
                             4242,       [this] { return serials; },
                             0ms};
    window = std::make_unique<ui::MainWindow>(services, prompts, prompts);
    // initialise runs after construction, once the window holds its services.
    window->initialise();
}

void WindowHarness::openWindowOn(const sim::SimulatedTesterOptions& options) {
    // A failed ASSERT returns from this function, so the window never opens on a tester that did
    // not start.
    ASSERT_NE(startSimulator(options), nullptr);
    openWindow();
    // The connection must already be up when openWindow returns; only the port's readiness is
    // waited for.
    ASSERT_TRUE(testerConnected.load());
    ASSERT_TRUE(pumpUntil([&] { return port.attachedAndReady.load() != 0; }));
    // The loop posts what it shows before it flags the source ready; let the window take it.
    QCoreApplication::processEvents();
}

void WindowHarness::closeWindow() {
    // The window goes before the testers, so it never outlives the terminals it talks to.
    window.reset();
    testers.clear();
    serials.clear();
}

bool WindowHarness::logged(const std::string& text) const {
    // Each log entry is compared after conversion from UTF-16. An entry that get returns empty is
    // skipped, and only an exact match counts.
    for (std::uint32_t i = 0; i < log.logger().count(); ++i) {
        const auto entry = log.logger().get(i);
        if (entry && QString::fromStdU16String(entry->text).toStdString() == text) {
            return true;
        }
    }
    return false;
}

}  // namespace wattline::testing
