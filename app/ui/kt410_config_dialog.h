// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "app/ui/test_config_dialog.h"

namespace Ui {
class Kt410ConfigDialog;
}

namespace wattline::ui {

// "KT410 Test Configuration": the test steps, the current limit mode, the default voltage and
// current, the standard port, loopback, the upstream estimate and the log interval.
class Kt410ConfigDialog final : public TestConfigDialog {
    Q_OBJECT

public:
    Kt410ConfigDialog(ConfigurationContext context, QWidget* parent = nullptr);
    ~Kt410ConfigDialog() override;

    Ui::Kt410ConfigDialog& form() { return *ui_; }

private:
    std::unique_ptr<Ui::Kt410ConfigDialog> ui_;
};

}  // namespace wattline::ui
