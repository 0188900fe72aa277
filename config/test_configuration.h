// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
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
//
// It works on a copy of the test settings: the immediate actions (a limit mode, the upstream
// estimate) and OK's checks change the copy, and only an OK that passes every check puts it into
// the process-wide settings and tells the main window. A cancelled dialog, or one left after a
// refused OK, changes nothing that a test, the monitoring loop or the main window reads.
class TestConfiguration {
public:
    TestConfiguration(ConfigRevision revision, ConfigurationContext context);

    // Copies the tester's settings (read just before) into the test settings and fills the form.
    void open(const TesterSettings& mirror);

    ConfigForm& form() { return form_; }
    const ConfigForm& form() const { return form_; }
    // The settings as this opening has them so far.
    const TestSettings& working() const { return work_; }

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
    // run, the hold-load warning. Stored with the other values on OK.
    void setHoldLoad(bool on);

    // OK: checks and stores in order. False at the first refusal: the message is shown, the
    // field holds the corrected value and the dialog stays open (earlier steps stay in the
    // working copy). True once the copy is the process-wide settings, the main window has
    // followed and settings changed is raised: the dialog closes.
    bool accept();

private:
    void fillCommon();
    void fillKt410();
    void fillKt450();
    void disableAutomaticControls();
    void applyLock();
    bool refuse(EditControl& edit, const std::string& correctedText, const std::string& message);
    // The edit's number; otherwise (nothing typed, anything but digits, more than the field
    // holds) the refusal names the field, and the field shows the value held for it again, so
    // that a refused text never stays looking accepted.
    std::optional<int> fieldNumber(EditControl& edit, const char* name,
                                   const std::string& heldText);
    bool checkSteps();
    bool checkDefaultsKt410();
    bool checkDefaultsKt450();
    bool checkCableResistance();
    bool checkOperatingCurrent();
    void storeLogInterval();
    bool checkModeLimits();
    bool checkCapability2();
    void commit();

    ConfigRevision revision_;
    ConfigurationContext c_;
    ConfigForm form_;
    TestSettings work_;
};

// An edit's number: one to nine digits and nothing else (no setting takes a sign, and a blank
// or a letter is a typing error, never a 0).
std::optional<int> readConfigNumber(const std::string& text);

}  // namespace wattline
