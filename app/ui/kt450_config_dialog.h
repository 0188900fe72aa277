// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <memory>

#include "app/ui/test_config_dialog.h"

namespace Ui {
class Kt450ConfigDialog;
}

namespace wattline::ui {

// "KT450 Test Configuration": the KT410's settings plus automatic voltage and load management,
// the operating current, the profile detection settings and the second sink capability.
class Kt450ConfigDialog final : public TestConfigDialog {
    Q_OBJECT

public:
    Kt450ConfigDialog(ConfigurationContext context, QWidget* parent = nullptr);
    ~Kt450ConfigDialog() override;

    Ui::Kt450ConfigDialog& form() { return *ui_; }

private:
    void showExtras(const ConfigForm& form) override;
    void readExtras(ConfigForm& form) override;

    std::unique_ptr<Ui::Kt450ConfigDialog> ui_;
    std::array<QCheckBox*, kModeBoxCount> modeBoxes_{};
    std::array<QLineEdit*, kModeLimitCount> limitEdits_{};
};

}  // namespace wattline::ui
