// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "config/calibration.h"

namespace Ui {
class CalibrationDialog;
}

namespace wattline::ui {

// "Calibration": the stored two-point calibration of the KT450's VBUS and current channels, the
// points' Read, Calibrate and Reset. The logic decides; the dialog shows its form and reads the
// user's input back into it.
//
// A Read samples the published VBUS voltage from a timer on the GUI thread, so the dialog keeps
// painting: its button shows "Wait", a bar shows the samples taken, and nothing but Cancel takes
// input until the reading ends. Closing the dialog stops the timer with it.
class CalibrationDialog final : public QDialog {
    Q_OBJECT

public:
    // volts gives the VBUS voltage that the monitoring loop publishes now.
    CalibrationDialog(CalibrationContext context, std::function<std::optional<float>()> volts,
                      QWidget* parent = nullptr);
    ~CalibrationDialog() override;

    // Reads the stored calibration of the VBUS channel and shows it.
    void load();

    Ui::CalibrationDialog& form() { return *ui_; }
    Calibration& calibration() { return calibration_; }
    // The pause between two samples of a Read (100 ms; tests shorten it).
    void setSampleInterval(std::chrono::milliseconds interval);

    void done(int result) override;

private:
    // The logic's messages and questions: the form shows first, so that a box appears over the
    // dialog as it stands at that moment.
    class FormFirstMessages final : public MessageSink {
    public:
        FormFirstMessages(CalibrationDialog& dialog, MessageSink& messages)
            : dialog_(dialog), messages_(messages) {}
        void showMessage(const std::string& text, const std::string& title) override;
        void showIconMessage(const std::string& text, const std::string& title,
                             MessageIcon icon) override;
        bool askYesNo(const std::string& text, const std::string& title) override;

    private:
        CalibrationDialog& dialog_;
        MessageSink& messages_;
    };

    void act(const std::function<void()>& action);
    void showForm();
    void readForm();
    void startRead(std::size_t point);
    void takeSample();

    std::unique_ptr<Ui::CalibrationDialog> ui_;
    FormFirstMessages messages_;  //!< before calibration_, which uses it
    Calibration calibration_;
    std::function<std::optional<float>()> volts_;
    QTimer sampleTimer_;
    VbusReading reading_;
};

}  // namespace wattline::ui
