// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/message_sink.h"
#include "config/config_form.h"
#include "config/danger.h"
#include "config/test_settings.h"
#include "monitor/port_status.h"
#include "tester/tester_types.h"

namespace wattline {

inline constexpr const char* kConfigErrorTitle = "Watbench Error";

// What a successful OK changes in the main window.
class ConfigurationEffects {
public:
    ConfigurationEffects() = default;
    ConfigurationEffects(const ConfigurationEffects&) = delete;
    ConfigurationEffects& operator=(const ConfigurationEffects&) = delete;
    virtual ~ConfigurationEffects() = default;

    // The Set Internal Load group follows the new current limit.
    virtual void applyCurrentLimit(std::uint16_t limitMa) = 0;
    // The VBUS label reads "Upstream" while the estimate is on, else "Downstream".
    virtual void showVbusAsUpstream(bool upstream) = 0;
    // The periodic measurement log line.
    virtual void startMeasurementTimer(std::chrono::milliseconds period) = 0;
    virtual void stopMeasurementTimer() = 0;
};

struct ConfigurationContext {
    TestSettings& settings;
    PortStatus& port;
    MonitorRequests& requests;
    DangerAcceptances& accepted;
    DangerPrompt& danger;
    MessageSink& messages;
    ConfigurationEffects& effects;
    std::uint8_t firmwareVersion = 0;
    // The firmware gate: true when the firmware has the feature; otherwise it has told the user.
    std::function<bool(std::uint8_t minimum)> firmwareGate;
};

// One opening of a test configuration dialog: fills the controls from the tester's settings,
// carries out the controls' immediate actions, and checks and stores the values on OK. Runs on
// the user-interface thread; the form is what the dialog shows.
class TestConfiguration {
public:
    TestConfiguration(ConfigRevision revision, ConfigurationContext context);

    // Copies the tester's settings (read just before) into the test settings and fills the form.
    void open(const TesterSettings& mirror);

    ConfigForm& form() { return form_; }
    const ConfigForm& form() const { return form_; }

    // Immediate actions of the controls; each leaves the form as the dialog must show it.
    void chooseLimitMode(std::uint32_t mode);
    void setEstimateUpstreamVbus(bool on);
    void setPd(bool on);
    void setPps(bool on);
    void setManualOperatingCurrent(bool on);
    void setVoltageMax(bool on);
    void setLoadMax(bool on);
    void setCapability2(bool on);
    void setAutomaticManagement(bool on);
    void setUnlock(bool on);
    void restoreSafeDefaults();
    // Hold load has no control in the dialogs; switching it on needs firmware 4.2 and, once per
    // run, the hold-load warning. Takes effect in the settings at once.
    void setHoldLoad(bool on);

    // OK: checks and stores in order. False at the first refusal: the message is shown, the
    // field holds the corrected value and the dialog stays open (earlier steps stay stored).
    // True once settings changed is raised: the dialog closes.
    bool accept();

private:
    void fillCommon();
    void fillKt410();
    void fillKt450();
    void disableAutomaticControls();
    void applyLock();
    bool refuse(EditControl& edit, const std::string& correctedText, const std::string& message);
    bool checkSteps();
    bool checkDefaultsKt410();
    bool checkDefaultsKt450();
    bool checkCableResistance();
    bool checkOperatingCurrent();
    void storeLogInterval();
    bool checkModeLimits();
    bool checkCapability2();

    ConfigRevision revision_;
    ConfigurationContext c_;
    ConfigForm form_;
};

// Reads an edit the way the dialogs always have: at most 9 characters, leading digits only,
// 0 when there is no number. A minus sign reads as 0 too: no setting takes a negative value.
int readConfigNumber(const std::string& text);

}  // namespace wattline
