// SPDX-License-Identifier: GPL-3.0-or-later
// The Wattline desktop program. Threads and their owners, in one place:
//  - the GUI thread: the main window, dialogs, timers, connect and disconnect;
//  - the monitoring loop (MainWindow owns it; stopped before the window goes);
//  - at most one graph test thread (the graph window's; ended and joined when it closes);
//  - one link worker per connected tester (owned by TesterConnection's SerialLink);
//  - in demo mode, the simulated tester's worker (owned here, stopped after the window).
#include <unistd.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QSocketNotifier>

#include "app/ui/main_window.h"
#include "app/ui/qt_prompts.h"
#include "eventlog/application_log.h"
#include "platform/announce_dir_watcher.h"
#include "platform/shared_registry.h"
#include "platform/termination_signals.h"
#include "platform/tester_ports.h"
#include "platform/tester_watch.h"
#include "platform/usb_bridge_monitor.h"
#include "sim/simulated_tester.h"

namespace {

using namespace wattline;

// Watches a descriptor on the GUI thread and runs process() when it is readable.
template <typename Watcher>
void watch(Watcher& watcher, QObject* parent) {
    auto* notifier = new QSocketNotifier(watcher.fd(), QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent,
                     [&watcher] { watcher.process(); });
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts (the toolkit's own included), so that every thread leaves the
    // termination signals to the descriptor watched below.
    std::string signalError;
    auto termination = platform::TerminationSignals::create(signalError);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wattline"));
    QApplication::setOrganizationName(QStringLiteral("Wattline"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.wattline.Wattline"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("USB Power Delivery tester control"));
    parser.addHelpOption();
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Start the built-in simulated tester."));
    const QCommandLineOption autoDemo(
        QStringLiteral("demo-if-none"),
        QStringLiteral("Start the simulated tester when no real tester is attached."));
    const QCommandLineOption source(QStringLiteral("source"),
                                    QStringLiteral("Source preset of the simulated tester."),
                                    QStringLiteral("preset"), QStringLiteral("pd65w"));
    const QCommandLineOption model(QStringLiteral("model"),
                                   QStringLiteral("Model code of the simulated tester (10 or 20)."),
                                   QStringLiteral("code"), QStringLiteral("20"));
    const QCommandLineOption firmware(
        QStringLiteral("firmware"),
        QStringLiteral("Firmware version of the simulated tester, in tenths (46 is 4.6)."),
        QStringLiteral("version"), QStringLiteral("46"));
    const QCommandLineOption demoSerial(QStringLiteral("serial"),
                                        QStringLiteral("Serial number of the simulated tester."),
                                        QStringLiteral("serial"), QStringLiteral("KTPD0001"));
    parser.addOptions({demo, autoDemo, source, model, firmware, demoSerial});
    parser.process(app);

    // The simulated tester announces itself, so the initial scan finds and connects it.
    std::unique_ptr<sim::SimulatedTester> simulated;
    if (parser.isSet(demo) || (parser.isSet(autoDemo) && !platform::firstTesterSerial())) {
        sim::SimulatedTesterOptions options;
        options.source = parser.value(source).toStdString();
        options.serial = parser.value(demoSerial).toStdString();
        options.modelCode = static_cast<std::uint8_t>(parser.value(model).toUInt());
        options.firmwareVersion = static_cast<std::uint8_t>(parser.value(firmware).toUInt());
        std::string error;
        simulated = sim::SimulatedTester::start(options, error);
        if (!simulated || !simulated->announce(platform::announceDirectory(), error)) {
            QMessageBox::critical(nullptr, QStringLiteral("Wattline: Error"),
                                  QStringLiteral("Cannot start the simulated tester: %1")
                                      .arg(QString::fromStdString(error)));
            return 1;
        }
    }

    platform::SystemPortOpener opener;
    TesterConnection tester(opener);
    PortStatus port;
    MonitorRequests requests;
    PortEvents events;
    TestSettings settings;
    std::atomic<bool> testerConnected{false};
    ApplicationLog log;

    platform::SharedRegistryError registryError;
    auto registry =
        platform::SharedRegistry::open(platform::SharedRegistry::defaultNames(), registryError);
    std::unique_ptr<platform::SharedRegistryClaims> claims;
    if (registry) {
        claims = std::make_unique<platform::SharedRegistryClaims>(*registry);
    } else {
        QMessageBox::warning(nullptr, QString::fromStdString(registryError.title),
                             QString::fromStdString(registryError.message));
    }

    ui::QtPrompts prompts;
    ui::AppServices services{tester,
                             port,
                             requests,
                             events,
                             settings,
                             testerConnected,
                             log,
                             claims.get(),
                             static_cast<std::uint32_t>(::getpid()),
                             platform::attachedDeviceSerials};
    int exitCode = 0;
    {
        ui::MainWindow window(services, prompts, prompts);
        prompts.setParent(&window);

        const auto onChange = [&window](const std::string& serial, bool arrived) {
            if (arrived) {
                window.bridgeArrived(serial);
            } else {
                window.bridgeRemoved(serial);
            }
        };
        std::string error;
        auto bridges = platform::UsbBridgeMonitor::create(onChange, error);
        if (bridges) {
            watch(*bridges, &window);
        }
        std::unique_ptr<platform::AnnounceDirWatcher> announced;
        if (platform::ensureAnnounceDirectory(platform::announceDirectory(), error)) {
            announced = platform::AnnounceDirWatcher::create(platform::announceDirectory(),
                                                             onChange, error);
            if (announced) {
                watch(*announced, &window);
            }
        }

        // Asked to stop (Ctrl+C, kill, the terminal closing): the same way out as the Exit button,
        // so the simulated tester withdraws its announcement and the registry is released.
        if (termination) {
            auto* notifier = new QSocketNotifier(termination->fd(), QSocketNotifier::Read, &window);
            QObject::connect(notifier, &QSocketNotifier::activated, &window,
                             [&termination, &window] {
                                 if (termination->take()) {
                                     window.close();
                                     QApplication::quit();
                                 }
                             });
        }

        window.show();
        window.initialise();
        exitCode = QApplication::exec();
    }
    // The window has disconnected the tester; the registry releases this copy's slots.
    registry.reset();
    return exitCode;
}
