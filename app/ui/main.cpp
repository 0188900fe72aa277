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
#include <QStandardPaths>
#include <functional>

#include "app/ui/bench_hooks.h"
#include "app/ui/main_window.h"
#include "app/ui/qt_prompts.h"
#include "eventlog/application_log.h"
#include "platform/announce_dir_watcher.h"
#include "platform/shared_registry.h"
#include "platform/termination_signals.h"
#include "platform/tester_ports.h"
#include "platform/tester_watch.h"
#include "platform/timer_slack.h"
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

// The program's options. Parsed once before the toolkit starts, so that --help and --version are
// answered without a display.
struct ProgramOptions {
    QCommandLineOption demo{QStringLiteral("demo"),
                            QStringLiteral("Start the built-in simulated tester.")};
    QCommandLineOption autoDemo{
        QStringLiteral("demo-if-none"),
        QStringLiteral("Start the simulated tester when no real tester is attached.")};
    QCommandLineOption source{QStringLiteral("source"),
                              QStringLiteral("Source preset of the simulated tester."),
                              QStringLiteral("preset"), QStringLiteral("pd65w")};
    QCommandLineOption model{QStringLiteral("model"),
                             QStringLiteral("Model code of the simulated tester (10 or 20)."),
                             QStringLiteral("code"), QStringLiteral("20")};
    QCommandLineOption firmware{
        QStringLiteral("firmware"),
        QStringLiteral("Firmware version of the simulated tester, in tenths (46 is 4.6)."),
        QStringLiteral("version"), QStringLiteral("46")};
    QCommandLineOption serial{QStringLiteral("serial"),
                              QStringLiteral("Serial number of the simulated tester."),
                              QStringLiteral("serial"), QStringLiteral("KTPD0001")};

    void describe(QCommandLineParser& parser) const {
        parser.setApplicationDescription(QStringLiteral("USB Power Delivery tester control"));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOptions({demo, autoDemo, source, model, firmware, serial});
    }
};

}  // namespace

int main(int argc, char** argv) {
    platform::useExactSleeps();
    // Before any thread starts (the toolkit's own included), so that every thread leaves the
    // termination signals to the descriptor watched below.
    std::string signalError;
    auto termination = platform::TerminationSignals::create(signalError);

    const ProgramOptions options;
    QCommandLineParser parser;
    options.describe(parser);
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    // Qt's own options (-platform ...) are known to the toolkit only: an error here is left to
    // the second parse below.
    parser.parse(arguments);
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")) ||
        parser.isSet(QStringLiteral("version"))) {
        // Text only, without a display: the help or the version ("wattline 0.1.0"), then exit.
        QCoreApplication text(argc, argv);
        QCoreApplication::setApplicationVersion(QStringLiteral(WATTLINE_VERSION));
        parser.process(text);
        return 0;
    }

    // Saved files go under the documents folder the desktop names (XDG user dirs, through Qt),
    // the same one the file dialogs show; a folder given in the environment stays. Set before
    // the toolkit starts its threads.
    if (qEnvironmentVariableIsEmpty("XDG_DOCUMENTS_DIR")) {
        qputenv("XDG_DOCUMENTS_DIR",
                QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toLocal8Bit());
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wattline"));
    QApplication::setOrganizationName(QStringLiteral("Wattline"));
    QApplication::setApplicationVersion(QStringLiteral(WATTLINE_VERSION));
    // The Wayland app id; the X11 class is the application name (StartupWMClass in the entry).
    QApplication::setDesktopFileName(QStringLiteral("io.github.wattline.Wattline"));
    parser.process(app);
    // The simulated tester announces itself, so the initial scan finds and connects it. Started
    // by --demo, or later from the message shown when no tester is attached.
    std::unique_ptr<sim::SimulatedTester> simulated;
    const auto startSimulated = [&](std::string& error) -> std::optional<std::string> {
        sim::SimulatedTesterOptions demo;
        demo.source = parser.value(options.source).toStdString();
        demo.serial = parser.value(options.serial).toStdString();
        demo.modelCode = static_cast<std::uint8_t>(parser.value(options.model).toUInt());
        demo.firmwareVersion = static_cast<std::uint8_t>(parser.value(options.firmware).toUInt());
        simulated = sim::SimulatedTester::start(demo, error);
        if (!simulated || !simulated->announce(platform::announceDirectory(), error)) {
            simulated.reset();
            return std::nullopt;
        }
        return demo.serial;
    };
    if (parser.isSet(options.demo) ||
        (parser.isSet(options.autoDemo) && !platform::firstTesterSerial())) {
        std::string error;
        if (!startSimulated(error)) {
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
        if (!simulated) {
            window.setSimulatedTesterStarter(startSimulated);
        }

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

        ui::BenchHooks benchHooks(
            window, [&] { return testerConnected.load() && port.attachedAndReady.load() != 0; });
        window.show();
        window.initialise();
        exitCode = QApplication::exec();
    }
    // The window has disconnected the tester; the registry releases this copy's slots.
    registry.reset();
    return exitCode;
}
