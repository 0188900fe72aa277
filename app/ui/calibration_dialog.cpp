// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/calibration_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "ui_calibration_dialog.h"

namespace wattline::ui {

namespace {

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

void showEdit(QLineEdit* edit, const EditControl& control, bool busy) {
    const QString shown = text(control.text);
    // Text is set only when it differs, because setText moves the cursor and clears the undo
    // history of a field that is being typed in.
    if (edit->text() != shown) {
        edit->setText(shown);
    }
    // A field takes input only when the logic enables it and no Read is running.
    edit->setEnabled(control.enabled && !busy);
}

}  // namespace

void CalibrationDialog::FormFirstMessages::showMessage(const std::string& text,
                                                       const std::string& title) {
    // The logic can speak in the middle of an action, before act has shown the form, so the
    // widgets are brought up to date first.
    dialog_.showForm();
    messages_.showMessage(text, title);
}

void CalibrationDialog::FormFirstMessages::showIconMessage(const std::string& text,
                                                           const std::string& title,
                                                           MessageIcon icon) {
    dialog_.showForm();
    messages_.showIconMessage(text, title, icon);
}

bool CalibrationDialog::FormFirstMessages::askYesNo(const std::string& text,
                                                    const std::string& title) {
    dialog_.showForm();
    // The user's answer goes back to the logic unchanged.
    return messages_.askYesNo(text, title);
}

// messages_ only stores a reference to this dialog here. calibration_ is given a new context whose
// message sink is messages_, which passes on to the caller's sink.
CalibrationDialog::CalibrationDialog(CalibrationContext context,
                                     std::function<std::optional<float>()> volts, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::CalibrationDialog>()),
      messages_(*this, context.messages),
      calibration_(CalibrationContext{context.store, messages_, std::move(context.today)}),
      volts_(std::move(volts)) {
    ui_->setupUi(this);
    for (std::size_t i = 0; i < kCalibrationChannelCount; ++i) {
        // There is one entry per channel, in enum order, so a list position is the channel number
        // that chooseChannel receives.
        ui_->channelList->addItem(
            QString::fromUtf8(channelInfo(static_cast<CalibrationChannel>(i)).listText));
    }
    // The fields take what the number rule reads, and nothing else: an optional minus sign and
    // digits, nine characters in all. A letter, a blank or a tenth character is refused as it is
    // typed or pasted.
    static const QRegularExpression number(QStringLiteral("-[0-9]{0,8}|[0-9]{0,9}"));
    for (QLineEdit* edit :
         {ui_->applied1Edit, ui_->applied2Edit, ui_->measured1Edit, ui_->measured2Edit}) {
        // Accepted examples are "-12345678" and "123456789"; "1234567890" and "12a" are refused.
        // The validator is parented to its field, so it is destroyed with it.
        edit->setValidator(new QRegularExpressionValidator(number, edit));
    }
    // The bar keeps its room while hidden, so the dialog does not jump when a Read starts.
    QSizePolicy policy = ui_->readProgress->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    ui_->readProgress->setSizePolicy(policy);
    // There is one step per sample, so the bar's value is the number of samples taken.
    ui_->readProgress->setMaximum(VbusReading::kSamples);
    ui_->readProgress->hide();

    // setSampleInterval can change this pause later.
    sampleTimer_.setInterval(VbusReading::kInterval);
    connect(&sampleTimer_, &QTimer::timeout, this, [this] { takeSample(); });

    // Only a choice made in the list reads the tester, not a change made by the dialog.
    connect(ui_->channelList, &QComboBox::activated, this, [this](int position) {
        // act reads the typed fields back first, so text not yet stored in the form survives the
        // channel change.
        act([this, position] { calibration_.chooseChannel(position); });
    });
    connect(ui_->allowUserPointsBox, &QCheckBox::clicked, this, [this](bool ticked) {
        act([this, ticked] { calibration_.setAllowUserPoints(ticked); });
    });
    connect(ui_->read1Button, &QPushButton::clicked, this, [this] { startRead(0); });
    connect(ui_->read2Button, &QPushButton::clicked, this, [this] { startRead(1); });
    connect(ui_->calibrateButton, &QPushButton::clicked, this,
            [this] { act([this] { calibration_.calibrate(); }); });
    connect(ui_->resetButton, &QPushButton::clicked, this,
            [this] { act([this] { calibration_.reset(); }); });
    connect(ui_->okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

CalibrationDialog::~CalibrationDialog() = default;

void CalibrationDialog::load() {
    calibration_.open();
    showForm();
}

void CalibrationDialog::setSampleInterval(std::chrono::milliseconds interval) {
    sampleTimer_.setInterval(interval);
}

void CalibrationDialog::done(int result) {
    // A Read still running ends here: no sample arrives after the dialog closed.
    sampleTimer_.stop();
    // The logic also drops a Read it was waiting on, so its form stops showing a Read in progress.
    calibration_.abandonRead();
    unsetCursor();
    QDialog::done(result);
}

void CalibrationDialog::act(const std::function<void()>& action) {
    // The order matters: the action decides on what was typed, and showForm then shows the
    // action's result, including any field the logic changed.
    readForm();
    action();
    showForm();
}

void CalibrationDialog::startRead(std::size_t point) {
    bool started = false;
    act([this, point, &started] { started = calibration_.beginRead(point); });
    // beginRead refused; act has already shown the form and any message the logic gave.
    if (!started) {
        return;
    }
    // A fresh reading, so samples from an earlier Read are not counted.
    reading_ = VbusReading{};
    ui_->readProgress->setValue(0);
    ui_->readProgress->show();
    setCursor(Qt::BusyCursor);
    sampleTimer_.start();
}

void CalibrationDialog::takeSample() {
    const auto point = calibration_.form().reading;
    // The form no longer names a point being read, so the Read has ended elsewhere and the timer
    // stops.
    if (!point) {
        sampleTimer_.stop();
        return;
    }
    const std::optional<float> volts = volts_();
    // No voltage is published now, so the Read is given up with the stopped message. The bar and
    // cursor are reset before act redraws the form.
    if (!volts) {
        sampleTimer_.stop();
        ui_->readProgress->hide();
        unsetCursor();
        act([this] { calibration_.abandonRead(kReadingStoppedMessage); });
        return;
    }
    reading_.add(*volts);
    ui_->readProgress->setValue(reading_.taken());
    if (!reading_.complete()) {
        return;
    }
    sampleTimer_.stop();
    ui_->readProgress->hide();
    unsetCursor();
    // The point is copied out of the optional, so the lambda holds a plain value.
    act([this, p = *point] { calibration_.finishRead(p, reading_.millivolts()); });
}

void CalibrationDialog::showForm() {
    const CalibrationForm& f = calibration_.form();
    // busy means a Read is running, which is true while reading holds a point.
    const bool busy = f.reading.has_value();
    // setCurrentIndex does not raise activated, so showing the channel never calls chooseChannel
    // again.
    ui_->channelList->setCurrentIndex(f.channel);
    ui_->channelList->setEnabled(!busy);
    ui_->resetButton->setEnabled(!busy);
    ui_->dateValue->setText(text(f.date));
    ui_->gainValue->setText(text(f.gain));
    ui_->offsetValue->setText(text(f.offset));
    ui_->allowUserPointsBox->setChecked(f.allowUserPoints.checked);
    ui_->allowUserPointsBox->setEnabled(!busy);
    ui_->appliedSubHeading->setText(text(f.appliedHeading));
    ui_->measuredSubHeading->setText(text(f.measuredHeading));
    showEdit(ui_->applied1Edit, f.applied[0], busy);
    showEdit(ui_->applied2Edit, f.applied[1], busy);
    showEdit(ui_->measured1Edit, f.measured[0], busy);
    showEdit(ui_->measured2Edit, f.measured[1], busy);
    QPushButton* const readButtons[] = {ui_->read1Button, ui_->read2Button};
    for (std::size_t i = 0; i < f.read.size(); ++i) {
        readButtons[i]->setText(text(f.read[i].text));
        // The other point's Read waits too while one is running.
        readButtons[i]->setEnabled(f.read[i].enabled && !busy);
    }
    ui_->calibrateButton->setEnabled(!busy);
    // OK stays off during a Read, while Cancel stays on.
    ui_->okButton->setEnabled(!busy);
}

void CalibrationDialog::readForm() {
    CalibrationForm& f = calibration_.form();
    // Only the four edits are read back; the list and the checkbox reach the logic through their
    // own handlers.
    f.applied[0].text = ui_->applied1Edit->text().toStdString();
    f.applied[1].text = ui_->applied2Edit->text().toStdString();
    f.measured[0].text = ui_->measured1Edit->text().toStdString();
    f.measured[1].text = ui_->measured2Edit->text().toStdString();
}

}  // namespace wattline::ui
