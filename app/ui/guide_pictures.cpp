// SPDX-License-Identifier: GPL-3.0-or-later
// wattline-guide-pictures OUTDIR: a picture of every window for the user's guide, made by the
// program itself against its built-in simulated tester, so that the pictures stay true as the
// windows change. `tools/dev guide-pictures` runs it on Qt's offscreen platform.
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/tester_selection.h"
#include "app/ui/main_window.h"
#include "app/ui/trace_list_view.h"
#include "app/ui/tracer_window.h"
#include "common/file_chooser.h"
#include "common/message_sink.h"
#include "eventlog/application_log.h"
#include "platform/tester_ports.h"
#include "sim/simulated_tester.h"
#include "ui_main_window.h"

namespace {

using namespace wattline;

// Nobody is there to answer: messages are printed, questions answered No.
class Unattended final : public MessageSink, public FileChooser {
public:
    // Each message goes to stderr as "message: title: text" instead of a dialog, so a run on the
    // offscreen platform never stops to wait for a click.
    void showMessage(const std::string& text, const std::string& title) override {
        std::fprintf(stderr, "message: %s: %s\n", title.c_str(), text.c_str());
    }
    // Giving no choice acts as a cancelled save dialog, so any save a window starts ends without
    // writing a file.
    std::optional<SaveFileChoice> chooseSaveFile(const SaveFileRequest&) override {
        return std::nullopt;
    }
};

// Runs the event loop for the whole time, whatever happens. Each slice processes events for at
// most 20 ms and then sleeps 5 ms so the loop does not spin a core. For example, pump(3000) lets
// about three seconds of readings from the simulated tester reach the windows.
void pump(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ::usleep(5000);
    }
}

// Works like pump, but checks condition before each slice and stops as soon as it holds. A
// condition that is already true returns true before any event is processed. Returns false once
// more than milliseconds have passed without it.
bool pumpUntil(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ::usleep(5000);
    }
    return true;
}

// Saves the pictures into out_ and counts successes and failures, so main can give one exit status
// after both sessions.
class Pictures {
public:
    explicit Pictures(QDir out) : out_(std::move(out)) {}

    // The repaint paints any pending updates at once, so the grab shows the current state.
    // QPixmap::save picks the format from the name's extension. On success the path goes to
    // stdout. A failure marks the run failed, but later pictures are still taken.
    void save(QWidget* widget, const QString& name) {
        widget->repaint();
        const QString file = out_.filePath(name);
        if (widget->grab().save(file)) {
            std::printf("%s\n", file.toLocal8Bit().constData());
            ++saved_;
        } else {
            std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
            failed_ = true;
        }
    }

    // Opens a modal window with open (which returns when it closes), lets inside work on it,
    // takes its picture and closes it.
    void modal(const std::function<void()>& open, const QString& name,
               const std::function<void(QWidget*)>& inside = {}) {
        // The modal widget that is already up is remembered. When modal is called from inside
        // another modal's inside, as for danger.png, the outer dialog is then not mistaken for the
        // new one.
        QWidget* before = QApplication::activeModalWidget();
        bool taken = false;
        // open() blocks in the dialog's own event loop, and this timer fires inside that loop; it
        // is the only way to act on the dialog while it is up. The timer has no parent, so
        // deleteLater frees it after open returns.
        auto* poll = new QTimer;
        // taken is captured by reference. This holds because the lambda only runs while open() is
        // still blocked inside this call. The flag and poll->stop() keep later ticks from acting
        // twice.
        QObject::connect(poll, &QTimer::timeout, [this, before, poll, inside, name, &taken] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (taken || dialog == nullptr || dialog == before) {
                return;
            }
            taken = true;
            poll->stop();
            // Gives the new dialog time to lay itself out and fill in before inside works on it
            // and the picture is taken.
            pump(600);
            if (inside) {
                inside(dialog);
            }
            save(dialog, name);
            // Closing ends the dialog's event loop, which lets open() return.
            dialog->close();
        });
        poll->start(50);
        open();
        poll->deleteLater();
        // If open returned and no new modal widget ever appeared (the button was missing, disabled
        // or opened nothing modal), the picture counts as failed.
        if (!taken) {
            std::fprintf(stderr, "no window opened for %s\n", name.toLocal8Bit().constData());
            failed_ = true;
        }
    }

    // A run that saved no picture at all also counts as failed, so an empty output folder never
    // gives exit status 0.
    bool failed() const { return failed_ || saved_ == 0; }

private:
    QDir out_;
    int saved_ = 0;
    bool failed_ = false;
};

// One program session against one simulated tester, as `wattline --demo` runs it.
struct Session {
    // tester, opener and connection are built in that order in start, each from the one before.
    // The opener opens the path the simulated tester gives out as if it were a port.
    std::unique_ptr<sim::SimulatedTester> tester;
    std::unique_ptr<platform::PathPortOpener> opener;
    std::unique_ptr<TesterConnection> connection;
    PortStatus port;
    MonitorRequests requests;
    PortEvents events;
    TestSettings settings;
    // Everything from port to log is handed to MainWindow by reference through AppServices, so
    // these members must outlive window.
    std::atomic<bool> connected{false};
    ApplicationLog log;
    Unattended prompts;
    std::unique_ptr<ui::MainWindow> window;

    // model and firmware go into the simulated tester's options; main starts one session with (20,
    // 46) and one with (10, 32). Returns false if the tester cannot start or never becomes ready.
    bool start(std::uint8_t model, std::uint8_t firmware) {
        sim::SimulatedTesterOptions options;
        // This is the same serial that the last AppServices entry returns as its one-element list.
        options.serial = "KTPD0001";
        options.modelCode = model;
        options.firmwareVersion = firmware;
        options.noiseMv = 6;
        std::string error;
        // On failure start returns null and leaves its reason in error.
        tester = sim::SimulatedTester::start(options, error);
        if (!tester) {
            std::fprintf(stderr, "simulated tester: %s\n", error.c_str());
            return false;
        }
        opener = std::make_unique<platform::PathPortOpener>(tester->slavePath());
        connection = std::make_unique<TesterConnection>(*opener);
        ui::AppServices services{*connection,
                                 port,
                                 requests,
                                 events,
                                 settings,
                                 connected,
                                 log,
                                 nullptr,
                                 static_cast<std::uint32_t>(::getpid()),
                                 [] { return std::vector<std::string>{"KTPD0001"}; }};
        window = std::make_unique<ui::MainWindow>(services, prompts, prompts);
        window->move(0, 0);
        window->show();
        // initialise is called only after show, so the window is already on screen when it starts
        // its work.
        window->initialise();
        // Waits up to 15 s for the port to report attached and ready. A false result makes main
        // exit with status 1 before any picture of this session is taken.
        return pumpUntil([this] { return port.attachedAndReady.load() != 0; }, 15000);
    }

    // The order is stated outright: the window goes before the connection it was given, and the
    // connection before the opener and tester it reads through.
    ~Session() {
        window.reset();
        connection.reset();
    }
};

// Matches by the visible button text, not by object name. The first visible match wins, hidden
// buttons with the same text are skipped, and null is returned when none matches.
QAbstractButton* buttonNamed(QWidget* parent, const QString& text) {
    for (auto* button : parent->findChildren<QAbstractButton*>()) {
        if (button->text() == text && button->isVisible()) {
            return button;
        }
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // QApplication is built before argc is checked because it removes Qt's own options from argc
    // and argv.
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: wattline-guide-pictures OUTDIR\n");
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    // mkpath(".") creates OUTDIR and any missing parents, and it also succeeds when the folder
    // already exists.
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    Pictures pictures(out);
    {
        // Each session lives in its own block, so the first simulated tester and window are gone
        // before the second pair starts.
        Session kt450;
        if (!kt450.start(20, 46)) {
            return 1;
        }
        Ui::MainWindow& form = kt450.window->form();
        // A load value of 1500 is set and given 3 s of readings, so the main-window picture shows
        // a running load rather than an idle one.
        form.loadEdit->setText(QStringLiteral("1500"));
        form.setLoadButton->click();
        pump(3000);
        pictures.save(kt450.window.get(), QStringLiteral("main-window.png"));

        // danger.png is taken inside the configuration dialog's inside step. The inner modal
        // treats the configuration dialog as the one already up, so it pictures only what Force
        // Limit opens. configuration-kt450.png is saved after that dialog is closed again.
        pictures.modal(
            [&] { form.configureButton->click(); }, QStringLiteral("configuration-kt450.png"),
            [&](QWidget* dialog) {
                if (auto* force = buttonNamed(dialog, QStringLiteral("Force Limit"))) {
                    pictures.modal([force] { force->click(); }, QStringLiteral("danger.png"));
                }
            });
        pictures.modal([&] { form.calibrationButton->click(); }, QStringLiteral("calibration.png"));
        pictures.modal(
            [&] { form.graphsButton->click(); }, QStringLiteral("graphs-sweep.png"),
            [&](QWidget* dialog) {
                auto* type = dialog->findChild<QComboBox*>(QStringLiteral("graphTypeList"));
                auto* run = dialog->findChild<QPushButton*>(QStringLiteral("runButton"));
                if (!type || !run) {
                    return;
                }
                // setCurrentIndex does not emit activated, which Qt emits only for a user's
                // choice. The signal is sent by hand so the dialog reacts as if the type had been
                // picked, and the 300 ms pump lets it relabel its fields.
                type->setCurrentIndex(type->findText(QStringLiteral("Voltage vs. Current")));
                Q_EMIT type->activated(type->currentIndex());
                pump(300);
                if (auto* step = dialog->findChild<QLineEdit*>(QStringLiteral("parameter1Edit"))) {
                    step->setText(QStringLiteral("100"));
                }
                if (auto* time = dialog->findChild<QLineEdit*>(QStringLiteral("parameter2Edit"))) {
                    time->setText(QStringLiteral("200"));
                }
                run->click();
                // The run counts as finished when the button's text is "Run Test" again. The
                // result of the wait is ignored, so after 60 s the picture is taken whatever state
                // the test is in.
                pumpUntil([&] { return run->text() == QStringLiteral("Run Test"); }, 60000);
                pump(500);
            });
        pictures.modal(
            [&] { form.graphsButton->click(); }, QStringLiteral("graphs-step.png"),
            [&](QWidget* dialog) {
                auto* type = dialog->findChild<QComboBox*>(QStringLiteral("graphTypeList"));
                auto* run = dialog->findChild<QPushButton*>(QStringLiteral("runButton"));
                if (!type || !run) {
                    return;
                }
                type->setCurrentIndex(type->findText(QStringLiteral("Step Response")));
                Q_EMIT type->activated(type->currentIndex());
                pump(300);
                if (auto* initial =
                        dialog->findChild<QLineEdit*>(QStringLiteral("parameter1Edit"))) {
                    initial->setText(QStringLiteral("0"));
                }
                if (auto* final = dialog->findChild<QLineEdit*>(QStringLiteral("parameter2Edit"))) {
                    final->setText(QStringLiteral("2000"));
                }
                run->click();
                // The 500 ms pump comes before the check, which is on the button being enabled
                // again. Checked at once, it could pass before the run had disabled the button.
                pump(500);
                pumpUntil([&] { return run->isEnabled(); }, 30000);
                pump(500);
            });
        // The tracer is not modal, so it is opened, pictured and closed directly rather than
        // through modal.
        form.tracerButton->click();
        pump(800);
        if (ui::TracerWindow* tracer = kt450.window->tracerWindow()) {
            // The source let go and taken again: a whole negotiation fills the trace.
            form.disconnectUsbCButton->click();
            pump(1500);
            form.disconnectUsbCButton->click();
            pump(4000);
            // The first line's details: the source's offers.
            if (auto* list = tracer->findChild<ui::TraceListView*>()) {
                list->setFocus();
                // sendEvent delivers the key press at once to the list, which handles Home itself
                // just as for a user's key press.
                QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
                QCoreApplication::sendEvent(list, &home);
                pump(500);
            }
            pictures.save(tracer, QStringLiteral("tracer.png"));
            // The tracer is closed while its session still exists, before the block ends and the
            // window is destroyed.
            tracer->close();
            pump(500);
        }
    }
    {
        Session kt410;
        if (!kt410.start(10, 32)) {
            return 1;
        }
        // The kt410 session is used only for its configuration dialog, to show how it differs with
        // the other model and firmware.
        pictures.modal([&] { kt410.window->form().configureButton->click(); },
                       QStringLiteral("configuration-kt410.png"));
    }
    // Exit status 1 if any picture failed or none was saved, otherwise 0.
    return pictures.failed() ? 1 : 0;
}
