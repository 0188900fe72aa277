// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QSettings>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    // Headless everywhere, also when CTest lists the tests at build time.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // What the windows remember (geometry, folders, graph choices) goes to a settings file of
    // this process, not the user's, so that no test starts from what another one left.
    const std::filesystem::path settings = std::filesystem::temp_directory_path() /
                                           ("wattline-test-settings-" + std::to_string(::getpid()));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(settings.string()));
    // The runs the windows store go to this process's own history, too.
    ::setenv("XDG_DATA_HOME", (settings / "data").c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::filesystem::remove_all(settings);
    return status;
}
