// SPDX-License-Identifier: GPL-3.0-or-later
// The Calibration dialog on Qt's offscreen platform, opened from the main window against a
// simulated KT450 on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <functional>

#include "app/ui/calibration_dialog.h"
#include "app/ui/main_window.h"
#include "common/text_format.h"
#include "ui/window_harness.h"
#include "ui_calibration_dialog.h"
#include "ui_main_window.h"

using namespace std::chrono_literals;
using namespace wattline;
using wattline::testing::ScriptedPrompts;
using Requests = std::vector<std::vector<std::uint8_t>>;

namespace {

// Splits a value into its low byte then its high byte, the order the calibration write carries;
// 4000 (0x0FA0) gives {0xA0, 0x0F}. Casting to uint16 first makes values outside 0..65535 wrap
// modulo 65536.
std::vector<std::uint8_t> le16(int value) {
    const auto v = static_cast<std::uint16_t>(value);
    return {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)};
}

// Each test opens the main window on a simulated tester, drives the Calibration dialog modally
// through calibrate, and checks the raw calibration frames the tester received through
// takeRequests.
class CalibrationDialogTest : public wattline::testing::WindowHarness {
protected:
    CalibrationDialogTest() : WindowHarness(10s) {}

    void openWindow() {
        // Noise is turned off so the simulated readings stay steady; the Read test expects the
        // mean within 1 mV of a single published voltage.
        sim::SimulatedTesterOptions options;
        options.noiseMv = 0;
        openWindowOn(options);
    }

    // Opens the dialog with the Calibration button; action runs while it is open and must close
    // it.
    void calibrate(const std::function<void(ui::CalibrationDialog*)>& action) {
        wattline::testing::clickIntoModal(window->form().calibrationButton, action);
    }

    // The calibration requests since the last call.
    Requests takeRequests() {
        // Clearing right after reading means each check sees only the frames sent since the
        // previous call, so the order of calls matters.
        const Requests seen = tester()->calibrationRequests();
        tester()->clearCalibrationRequests();
        return seen;
    }
};

}  // namespace

// Opening reads channel 0, a channel change reads channel 1, Calibrate writes the four values with
// this month's date, the next opening shows them, and Reset resets the channel.
TEST_F(CalibrationDialogTest, RoundTripThroughTheTester) {
    openWindow();
    // Drops whatever the window sent while opening, so the first check inside the dialog sees only
    // the dialog's own read.
    takeRequests();
    const YearMonth today = localYearMonth();
    const QString date = QString::fromStdString(formatText("%04d/%02d", today.year, today.month));
    calibrate([&](ui::CalibrationDialog* dialog) {
        auto& f = dialog->form();
        EXPECT_EQ(dialog->windowTitle(), "Calibration");
        // Opening sends exactly one read request: 0xE4 followed by channel number 0.
        EXPECT_EQ(takeRequests(), (Requests{{0xE4, 0}}));
        EXPECT_EQ(f.channelList->count(), 2);
        EXPECT_EQ(f.channelList->itemText(0), "VBUS");
        EXPECT_EQ(f.channelList->itemText(1), "Current");
        EXPECT_EQ(f.channelList->currentIndex(), 0);
        EXPECT_EQ(f.dateValue->text(), "N/A");
        EXPECT_EQ(f.gainValue->text(), "N/A");
        EXPECT_EQ(f.applied1Edit->text(), "4000");
        EXPECT_EQ(f.applied2Edit->text(), "20000");
        EXPECT_FALSE(f.applied1Edit->isEnabled());
        EXPECT_EQ(f.appliedSubHeading->text(), "Power Supply");
        EXPECT_EQ(f.measuredSubHeading->text(), "KT450");

        f.channelList->setCurrentIndex(1);
        // setCurrentIndex alone does not emit activated, which Qt emits only for user choices, so
        // the signal is emitted by hand to trigger the channel read.
        Q_EMIT f.channelList->activated(1);
        EXPECT_EQ(takeRequests(), (Requests{{0xE4, 1}}));
        EXPECT_EQ(f.appliedSubHeading->text(), "KT450");
        EXPECT_EQ(f.measuredSubHeading->text(), "Multimeter");
        EXPECT_FALSE(f.read1Button->isEnabled());
        EXPECT_FALSE(f.read2Button->isEnabled());
        // Ticking the box makes the applied fields editable; unticking it again throws away the
        // typed 700 and restores the Current channel's default points, 500 and 3000.
        f.allowUserPointsBox->click();
        EXPECT_TRUE(f.applied1Edit->isEnabled());
        f.applied1Edit->setText("700");
        f.allowUserPointsBox->click();
        EXPECT_EQ(f.applied1Edit->text(), "500");
        EXPECT_EQ(f.applied2Edit->text(), "3000");

        f.channelList->setCurrentIndex(0);
        Q_EMIT f.channelList->activated(0);
        EXPECT_EQ(takeRequests(), (Requests{{0xE4, 0}}));
        f.measured1Edit->setText("3990");
        f.measured2Edit->setText("20050");
        // One yes answer is queued for the overwrite question that Calibrate asks.
        prompts.answers = {true};
        f.calibrateButton->click();
        EXPECT_EQ(f.dateValue->text(), date);
        // Gain is (applied2 - applied1) / (measured2 - measured1) = 16000 / 16060 = 0.996264, and
        // offset is applied1 - gain * measured1 = 4000 - 3975.09, about 24.907.
        EXPECT_EQ(f.gainValue->text(), "0.996264");
        EXPECT_EQ(f.offsetValue->text(), "24.906738");
        f.okButton->click();
    });
    EXPECT_EQ(prompts.shown(), (std::vector<wattline::testing::ShownMessage>{
                                   {"Are you sure you want to overwrite the calibration data?",
                                    "PSU Test", MessageIcon::Warning, true}}));
    // The write frame is 0xE3, the channel, the year plus 28 reduced to one byte, the month, then
    // four little-endian values in the order applied 1, measured 1, applied 2, measured 2.
    std::vector<std::uint8_t> write{0xE3, 0, static_cast<std::uint8_t>((today.year + 28) % 256),
                                    static_cast<std::uint8_t>(today.month)};
    for (int value : {4000, 3990, 20000, 20050}) {
        const auto bytes = le16(value);
        write.insert(write.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(takeRequests(), (Requests{write}));
    // The simulated tester itself now marks channel 0 as calibrated, not only the dialog.
    EXPECT_TRUE(tester()->calibration(0).calibrated);

    calibrate([&](ui::CalibrationDialog* dialog) {
        auto& f = dialog->form();
        EXPECT_EQ(f.dateValue->text(), date);
        EXPECT_EQ(f.gainValue->text(), "0.996264");
        EXPECT_EQ(f.applied1Edit->text(), "4000");
        EXPECT_EQ(f.measured1Edit->text(), "3990");
        EXPECT_EQ(f.applied2Edit->text(), "20000");
        EXPECT_EQ(f.measured2Edit->text(), "20050");
        EXPECT_EQ(takeRequests(), (Requests{{0xE4, 0}}));
        prompts.answers = {true};
        // Reset is confirmed by another queued yes and sends 0xE5 with the channel; the dialog
        // then clears the date, offset and measured fields.
        f.resetButton->click();
        EXPECT_EQ(takeRequests(), (Requests{{0xE5, 0}}));
        EXPECT_EQ(f.dateValue->text(), "N/A");
        EXPECT_EQ(f.offsetValue->text(), "N/A");
        EXPECT_EQ(f.measured1Edit->text(), "");
        f.cancelButton->click();
    });
    EXPECT_FALSE(tester()->calibration(0).calibrated);
    // A third opening checks that the reset holds on the tester: the read brings back no date and
    // no measured values.
    calibrate([&](ui::CalibrationDialog* dialog) {
        EXPECT_EQ(dialog->form().dateValue->text(), "N/A");
        EXPECT_EQ(dialog->form().measured2Edit->text(), "");
        dialog->form().cancelButton->click();
    });
}

// A Read keeps the event loop running: the button shows "Wait", the bar counts the samples, no
// other input is taken, and the mean of the published voltage lands in the measured field.
// Closing the dialog during a Read is safe.
TEST_F(CalibrationDialogTest, ReadRunsWithoutBlockingAndEndsWithTheDialog) {
    openWindow();
    // Waits until the simulated port publishes above 4 V, so the Read averages a settled voltage.
    ASSERT_TRUE(pumpUntil([&] { return port.voltage.load() > 4.0F; }));
    const float volts = port.voltage.load();
    QPointer<ui::CalibrationDialog> opened;
    calibrate([&](ui::CalibrationDialog* dialog) {
        opened = dialog;
        auto& f = dialog->form();
        // A 5 ms sample interval keeps the Read short.
        dialog->setSampleInterval(5ms);
        f.read1Button->click();
        EXPECT_EQ(f.read1Button->text(), "Wait");
        EXPECT_FALSE(f.read1Button->isEnabled());
        EXPECT_FALSE(f.read2Button->isEnabled());
        EXPECT_FALSE(f.calibrateButton->isEnabled());
        EXPECT_FALSE(f.channelList->isEnabled());
        EXPECT_TRUE(f.cancelButton->isEnabled());
        // pumpUntil runs the event loop while polling, so progress above zero shows that sampling
        // happens between events rather than in one blocking call.
        EXPECT_TRUE(pumpUntil([&] { return f.readProgress->value() > 0; }))
            << "samples are taken while events run";
        EXPECT_TRUE(pumpUntil([&] { return f.read1Button->text() == "Read"; }));
        EXPECT_TRUE(f.read1Button->isEnabled());
        EXPECT_TRUE(f.calibrateButton->isEnabled());
        EXPECT_TRUE(f.readProgress->isHidden());
        // Volts become whole millivolts to match the field, e.g. 5.0 V gives 5000; the tolerance
        // of 1 covers truncation.
        const int expected = static_cast<int>(volts * 1000.0F);
        EXPECT_NEAR(f.measured1Edit->text().toInt(), expected, 1);
        EXPECT_TRUE(prompts.shown().empty()) << "point 1 has no closeness check";

        // Point 2 against 20000 mV applied, with 5 V on the port: warned, still shown.
        f.read2Button->click();
        // Point 2's closeness check compares the 5 V reading with the 20000 mV applied point, so
        // one warning appears while the value still lands in the field.
        EXPECT_TRUE(pumpUntil([&] { return f.read2Button->text() == "Read"; }));
        EXPECT_NEAR(f.measured2Edit->text().toInt(), expected, 1);
        EXPECT_TRUE(
            prompts.saw("The measured value is not close to the applied value.", "PSU Test Error"));

        // A 100 ms interval makes the Read slow enough that Cancel lands while it is still
        // running.
        dialog->setSampleInterval(100ms);
        f.read1Button->click();
        EXPECT_TRUE(pumpUntil([&] { return f.readProgress->value() > 0; }));
        f.cancelButton->click();
    });
    // The dialog is gone with its timer; nothing else arrives.
    EXPECT_TRUE(opened.isNull());
    // The predicate never holds, so this runs events for the full 400 ms, giving any leftover
    // sample timer a chance to fire; the prompt count staying at one shows none did.
    pumpUntil([] { return false; }, 400ms);
    EXPECT_EQ(prompts.shown().size(), 1U);
    EXPECT_TRUE(testerConnected.load());
}

// The fields take what the number rule reads and nothing else; a calibration no working tester
// needs (a point 2 reading 75 % off, a 2.5 V offset) is refused before the overwrite question,
// and nothing reaches the tester.
TEST_F(CalibrationDialogTest, FieldsTakeNumbersOnlyAndImplausibleCalibrationsAreRefused) {
    openWindow();
    calibrate([&](ui::CalibrationDialog* dialog) {
        auto& f = dialog->form();
        takeRequests();
        f.allowUserPointsBox->click();
        for (QLineEdit* edit : {f.applied1Edit, f.measured1Edit, f.applied2Edit, f.measured2Edit}) {
            // Names the edit in each failure, since the same inputs go to all four fields.
            SCOPED_TRACE(edit->objectName().toStdString());
            // Letters, spaces, a plus sign, decimals, a trailing minus and too many digits are
            // refused whole; a leading minus with eight digits is accepted, while nine after a
            // minus or ten without are not.
            for (const char* typed :
                 {"abc", "4k", "1 000", "+5", "1.5", "5-", "1234567890", "-123456789"}) {
                edit->clear();
                edit->insert(QString::fromUtf8(typed));
                EXPECT_EQ(edit->text(), "") << typed;
            }
            edit->clear();
            edit->insert("-12345678");
            EXPECT_EQ(edit->text(), "-12345678");
        }
        f.applied1Edit->setText("4000");
        f.applied2Edit->setText("20000");
        // First pair: gain 16000 / (5000 - 5002) = -8000, outside 0.8 to 1.25.
        f.measured1Edit->setText("5002");
        f.measured2Edit->setText("5000");
        // Two yes answers are queued, but both attempts are refused before the overwrite question,
        // so the shown list holds only the two errors.
        prompts.answers = {true, true};
        f.calibrateButton->click();
        // Second pair: gain 16000 / 16000 = 1, but offset 4000 - 1500 = 2500 mV exceeds the 2100
        // mV bound.
        f.measured1Edit->setText("1500");
        f.measured2Edit->setText("17500");
        f.calibrateButton->click();
        // Neither calibration was accepted, so the gain still reads N/A.
        EXPECT_EQ(f.gainValue->text(), "N/A");
        f.cancelButton->click();
    });
    const auto error = [](const std::string& text) {
        return wattline::testing::ShownMessage{text, "PSU Test Error", MessageIcon::Error, false};
    };
    EXPECT_EQ(prompts.shown(),
              (std::vector<wattline::testing::ShownMessage>{
                  error("Invalid calibration. The gain would be -8000.000000; it must lie "
                        "between 0.8 and 1.25. Check the applied and measured values; nothing "
                        "was written."),
                  error("Invalid calibration. The offset would be 2500.000000 mV; it may move a "
                        "reading by at most 2100 mV. Check the applied and measured values; "
                        "nothing was written.")}));
    // Nothing reached the tester, and channel 0 stays uncalibrated there.
    EXPECT_TRUE(takeRequests().empty());
    EXPECT_FALSE(tester()->calibration(0).calibrated);
}
