// SPDX-License-Identifier: GPL-3.0-or-later
// `settings`: the tester's test configuration, shown or changed with the dialogs' own rules.
#include <cstdio>

#include "app/main_controls.h"
#include "cli/cli_common.h"
#include "cli/session.h"
#include "cli/settings_keys.h"
#include "config/settings_mirror.h"
#include "config/test_configuration.h"

namespace wattline::cli {

namespace {

using namespace std::chrono_literals;

// Messages of the dialog logic: the first one ends the command.
class RecordedMessages final : public MessageSink {
public:
    // The title is dropped; every message is kept in order, and refusal() reports only the first.
    void showMessage(const std::string& text, const std::string&) override {
        texts.push_back(text);
    }
    std::vector<std::string> texts;
};

// --accept-risk answers every warning; without it the first warning refuses.
class FlagDanger final : public DangerPrompt {
public:
    explicit FlagDanger(bool acceptRisk) : acceptRisk_(acceptRisk) {}
    // Only the first refused warning is recorded; with --accept-risk every warning is confirmed
    // and refused stays empty.
    bool confirm(DangerWarning warning) override {
        if (!acceptRisk_ && !refused) {
            refused = warning;
        }
        return acceptRisk_;
    }
    std::optional<DangerWarning> refused;

private:
    const bool acceptRisk_;
};

// No window to follow the new settings.
class NoEffects final : public ConfigurationEffects {
public:
    void applyCurrentLimit(std::uint16_t) override {}
    void showVbusAsUpstream(bool) override {}
    void startMeasurementTimer(std::chrono::milliseconds) override {}
    void stopMeasurementTimer() override {}
};

void print(const TestSettings& settings, bool json) {
    const std::string text = json ? settingsJson(settings) : settingsText(settings);
    std::fputs(text.c_str(), stdout);
}

// Changes a configuration as a user would change the dialog's controls: through the same actions,
// firmware gates and warnings, then OK.
class SettingsEditor {
public:
    // The members configuration_ uses are declared, and so initialized, before it; the firmware
    // gate turns a refusal into a recorded message and returns false, so the next refusal() call
    // ends the command with that text.
    SettingsEditor(Session& session, const SettingChanges& changes, bool acceptRisk)
        : session_(session),
          changes_(changes),
          danger_(acceptRisk),
          revision_(configRevisionFor(session.connection().modelCode())),
          firmware_(session.connection().firmwareVersion()),
          configuration_(revision_,
                         ConfigurationContext{
                             session.settings, session.port, session.requests, accepted_, danger_,
                             messages_, effects_, firmware_, [this](std::uint8_t minimum) {
                                 if (auto refusal = firmwareGateRefusal(firmware_, minimum)) {
                                     messages_.showMessage(*refusal, kFirmwareGateTitle);
                                     return false;
                                 }
                                 return true;
                             }}) {}

    // 0 once OK raised settings changed; otherwise the command's exit status (the reason
    // printed).
    int run();

private:
    bool has(const char* key) const { return changes_.contains(key); }
    // Call only after has(): find() is dereferenced unchecked. An empty value is a key given
    // without a number, which the steps read as max, not manual or disabled.
    std::optional<int> value(const char* key) const { return changes_.find(key)->second; }
    // A key given without a number counts as off.
    bool on(const char* key) const { return value(key).value_or(0) != 0; }
    // After an action: a refused warning or a message ends the command.
    int refusal();
    int applyCommon();
    int applyDefaultsKt410();
    int applyAutomatic();
    int applyPortAndLog();
    int applyModeLimits();
    int applySinkAndFlags();

    Session& session_;
    const SettingChanges& changes_;
    DangerAcceptances accepted_;
    FlagDanger danger_;
    RecordedMessages messages_;
    NoEffects effects_;
    const ConfigRevision revision_;
    const std::uint8_t firmware_;
    TestConfiguration configuration_;
};

// A refused warning comes before any message: its lines are printed up to the first empty one,
// then the command fails with nothing written.
int SettingsEditor::refusal() {
    if (danger_.refused) {
        for (const std::string& line : dangerTextLines(*danger_.refused)) {
            if (line.empty()) {
                break;  // the rest tells how to accept in the dialog
            }
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        return fail("this change needs --accept-risk; nothing was written");
    }
    if (!messages_.texts.empty()) {
        return fail(messages_.texts.front());
    }
    return 0;
}

int SettingsEditor::run() {
    // The form starts from what the tester holds, so keys that were not given keep their current
    // values.
    configuration_.open(session_.connection().settings());
    if (revision_ == ConfigRevision::Kt410) {
        // All keys the KT410 lacks are rejected before any control is touched.
        for (const char* key :
             {"auto_management", "profile_type", "voltage_not_supported", "load_not_supported",
              "operating_current", "sink2_voltage", "sink2_current", "pps", "limit_pd",
              "limit_usbc", "limit_bc", "limit_qc5v", "limit_qc9v", "limit_qc12v", "limit_qc20v",
              "limit_apple", "limit_samsung"}) {
            if (has(key)) {
                return fail(std::string(key) + " is not a setting of the KT410");
            }
        }
    }
    // The order matters: the limit mode is chosen before force_limit_index is checked against it,
    // automatic management before the defaults that need it, the unlock before the limits, and
    // limit_pd before pps, which needs PD enabled.
    for (int (SettingsEditor::*step)() :
         {&SettingsEditor::applyCommon, &SettingsEditor::applyDefaultsKt410,
          &SettingsEditor::applyAutomatic, &SettingsEditor::applyPortAndLog,
          &SettingsEditor::applyModeLimits, &SettingsEditor::applySinkAndFlags}) {
        if (const int rc = (this->*step)()) {
            return rc;
        }
    }
    // accept() is the dialog's OK; its refusal is reported the same way as an action's.
    if (!configuration_.accept()) {
        return refusal();
    }
    return 0;
}

int SettingsEditor::applyCommon() {
    ConfigForm& f = configuration_.form();
    if (has("current_limit_mode")) {
        // Choosing the mode may raise a warning or message, checked at once so that nothing later
        // runs after a refusal.
        configuration_.chooseLimitMode(static_cast<std::uint32_t>(*value("current_limit_mode")));
        if (const int rc = refusal()) {
            return rc;
        }
    }
    if (has("force_limit_index")) {
        // The form's mode after any change above is what is checked, so current_limit_mode=2
        // together with force_limit_index works.
        if (f.limitMode != 2) {
            return fail("force_limit_index needs current_limit_mode=2");
        }
        f.forceLimit.index = *value("force_limit_index");
    }
    if (has("current_step")) {
        // Numbers are typed into the edit controls as text, as a user would; the form checks them
        // when it is accepted.
        f.currentStep.text = std::to_string(*value("current_step"));
    }
    if (has("time_step")) {
        f.timeStep.text = std::to_string(*value("time_step"));
    }
    return 0;
}

int SettingsEditor::applyDefaultsKt410() {
    if (revision_ != ConfigRevision::Kt410) {
        return 0;
    }
    ConfigForm& f = configuration_.form();
    for (const char* key : {"default_voltage", "default_load"}) {
        if (!has(key)) {
            continue;
        }
        // The KT410 form has no max box, so a default without a number cannot be taken.
        if (!value(key)) {
            return fail(std::string(key) + " cannot be left unset on the KT410");
        }
        EditControl& edit = std::string_view(key) == "default_voltage" ? f.voltage : f.load;
        if (!edit.enabled) {
            // A disabled edit is reported with the firmware gate's text for version 30.
            return fail(*firmwareGateRefusal(firmware_, 30));
        }
        edit.text = std::to_string(*value(key));
    }
    return 0;
}

int SettingsEditor::applyAutomatic() {
    if (revision_ != ConfigRevision::Kt450) {
        return 0;
    }
    ConfigForm& f = configuration_.form();
    // The action runs only when the state really changes, so a value that is already set raises no
    // warning.
    if (has("auto_management") && on("auto_management") != f.automatic.checked) {
        configuration_.setAutomaticManagement(on("auto_management"));
        if (const int rc = refusal()) {
            return rc;
        }
    }
    if (has("profile_type")) {
        if (!f.profileType.enabled) {
            return fail("profile_type needs auto_management=1");
        }
        // The index runs backwards from 255: profile_type=0 gives index 255 and profile_type=2
        // gives 253.
        f.profileType.index = 255 - *value("profile_type");
    }
    struct Default {
        const char* key;
        EditControl& edit;
        CheckControl& max;
        void (TestConfiguration::*setMax)(bool);
    };
    for (const Default& d :
         {Default{"default_voltage", f.voltage, f.voltageMax, &TestConfiguration::setVoltageMax},
          Default{"default_load", f.load, f.loadMax, &TestConfiguration::setLoadMax}}) {
        if (!has(d.key)) {
            continue;
        }
        if (!d.max.enabled) {
            return fail(std::string(d.key) + " needs auto_management=1");
        }
        // No number means max: default_load without one checks loadMax and types nothing, while
        // default_load=2000 unchecks it and types "2000".
        const bool max = !value(d.key);
        if (max != d.max.checked) {
            (configuration_.*d.setMax)(max);
            if (const int rc = refusal()) {
                return rc;
            }
        }
        if (!max) {
            d.edit.text = std::to_string(*value(d.key));
        }
    }
    for (const char* key : {"voltage_not_supported", "load_not_supported"}) {
        if (!has(key)) {
            continue;
        }
        const bool voltage = std::string_view(key) == "voltage_not_supported";
        ListControl& list = voltage ? f.whenVoltage : f.whenLoad;
        if (!list.enabled) {
            return fail(std::string(key) + " needs auto_management=1 and a " +
                        (voltage ? "default_voltage" : "default_load") + " other than none");
        }
        list.index = *value(key);
    }
    return 0;
}

int SettingsEditor::applyPortAndLog() {
    ConfigForm& f = configuration_.form();
    if (has("standard_port_limit")) {
        // Only 900 selects the second entry; any other value selects the first.
        f.standardPort.index = *value("standard_port_limit") == 900 ? 1 : 0;
    }
    if (has("loopback")) {
        f.loopback.checked = on("loopback");
    }
    if (has("estimate_upstream_vbus")) {
        // Runs before cable_resistance because this setting decides whether that field is visible.
        configuration_.setEstimateUpstreamVbus(on("estimate_upstream_vbus"));
    }
    if (has("cable_resistance")) {
        if (!f.cableResistance.visible) {
            return fail("cable_resistance needs estimate_upstream_vbus=1");
        }
        f.cableResistance.text = std::to_string(*value("cable_resistance"));
    }
    if (has("operating_current")) {
        const bool manual = value("operating_current").has_value();
        if (manual != f.manualOperatingCurrent.checked) {
            configuration_.setManualOperatingCurrent(manual);
            if (const int rc = refusal()) {
                return rc;
            }
        }
        if (manual) {
            f.operatingCurrent.text = std::to_string(*value("operating_current"));
        }
    }
    if (has("log_interval")) {
        // A value missing from kLogIntervalSeconds leaves the index as it was.
        for (std::size_t i = 0; i < kLogIntervalSeconds.size(); ++i) {
            if (kLogIntervalSeconds[i] == *value("log_interval")) {
                f.logInterval.index = static_cast<int>(i);
            }
        }
    }
    return 0;
}

int SettingsEditor::applyModeLimits() {
    if (revision_ != ConfigRevision::Kt450) {
        return 0;
    }
    struct Mode {
        ModeBox box;
        std::vector<std::pair<const char*, ModeLimit>> keys;
    };
    const Mode modes[] = {
        {ModeBox::Pd, {{"limit_pd", ModeLimit::Pd}}},
        {ModeBox::UsbC, {{"limit_usbc", ModeLimit::UsbC}}},
        {ModeBox::BatteryCharging, {{"limit_bc", ModeLimit::BatteryCharging}}},
        {ModeBox::QuickCharge,
         {{"limit_qc5v", ModeLimit::Qc5V},
          {"limit_qc9v", ModeLimit::Qc9V},
          {"limit_qc12v", ModeLimit::Qc12V},
          {"limit_qc20v", ModeLimit::Qc20V}}},
        {ModeBox::AppleDivider, {{"limit_apple", ModeLimit::AppleDivider}}},
        {ModeBox::Samsung, {{"limit_samsung", ModeLimit::Samsung5V2A}}},
    };
    ConfigForm& f = configuration_.form();
    // Locked, only the four common modes may be switched and no limit typed: anything else
    // unlocks first, with its warning.
    bool unlock = false;
    for (const Mode& mode : modes) {
        for (const auto& [key, limit] : mode.keys) {
            if (!has(key)) {
                continue;
            }
            const bool enable = value(key).has_value();
            if (enable != f.mode(mode.box).checked && !f.mode(mode.box).enabled) {
                unlock = true;
            }
            // Limits are compared as text: limit_pd=3000 against a form showing "3000" needs no
            // unlock.
            if (enable && f.limit(limit).text != std::to_string(*value(key))) {
                unlock = true;
            }
        }
    }
    if (unlock && !f.unlock.checked) {
        configuration_.setUnlock(true);
        if (const int rc = refusal()) {
            return rc;
        }
    }
    for (const Mode& mode : modes) {
        for (const auto& [key, limit] : mode.keys) {
            if (!has(key)) {
                continue;
            }
            const bool enable = value(key).has_value();
            if (enable != f.mode(mode.box).checked) {
                // PD goes through the configuration's action; the other boxes are set directly.
                if (mode.box == ModeBox::Pd) {
                    configuration_.setPd(enable);
                } else {
                    // The four QC keys share one box, so the last given key in table order wins:
                    // limit_qc5v=100 with limit_qc9v given without a number leaves QuickCharge
                    // unchecked.
                    f.mode(mode.box).checked = enable;
                }
            }
            if (enable) {
                f.limit(limit).text = std::to_string(*value(key));
            }
        }
    }
    return 0;
}

int SettingsEditor::applySinkAndFlags() {
    ConfigForm& f = configuration_.form();
    if (has("pps") && on("pps") != f.pps.checked) {
        if (!f.pps.enabled) {
            return fail("pps needs the PD mode enabled (limit_pd)");
        }
        configuration_.setPps(on("pps"));
        if (const int rc = refusal()) {
            return rc;
        }
    }
    if (has("sink2_voltage") || has("sink2_current")) {
        // The second capability is on when either given key has a number: sink2_voltage=9000 alone
        // turns it on and types only the voltage.
        const bool capability = (has("sink2_voltage") && value("sink2_voltage")) ||
                                (has("sink2_current") && value("sink2_current"));
        if (capability != f.capability2.checked) {
            configuration_.setCapability2(capability);
            if (const int rc = refusal()) {
                return rc;
            }
        }
        if (capability && has("sink2_voltage")) {
            f.capability2Voltage.text = std::to_string(*value("sink2_voltage"));
        }
        if (capability && has("sink2_current")) {
            f.capability2Current.text = std::to_string(*value("sink2_current"));
        }
    }
    // Hold-load is compared with the working settings, not with a form control.
    if (has("hold_load") && on("hold_load") != (configuration_.working().holdLoad.load() != 0)) {
        configuration_.setHoldLoad(on("hold_load"));
        if (const int rc = refusal()) {
            return rc;
        }
    }
    return 0;
}

// No monitoring loop is started: the settings come from the connection's mirror, and the tester is
// let go before printing.
int showSettings(const Options& options, bool json) {
    auto tester = connectTester(options, nullptr);
    if (!tester) {
        return 1;
    }
    TestSettings settings;
    copyMirrorToSettings(tester->connection->settings(), settings);
    tester->connection->disconnect();
    print(settings, json);
    return 0;
}

int changeSettings(const Options& options, const SettingChanges& changes, bool acceptRisk,
                   bool json) {
    Session s;
    if (!s.open(options)) {
        return 1;
    }
    // The current limit rule needs the source's rating.
    PortStatusReply status;
    // The rating is taken only from an attached source; otherwise port.ratedMa keeps its default.
    if (s.connection().getPortStatus(status) && status.attached) {
        s.port.ratedMa = status.ratedMa;
    }
    // Accepting makes the loop write the settings; the changed write counter shows that it did,
    // waited for up to 15 s.
    const std::uint32_t writesBefore = s.requests.settingsWrites.load();
    SettingsEditor editor(s, changes, acceptRisk);
    if (const int rc = editor.run()) {
        return rc;
    }
    if (!s.waitFor([&] { return s.requests.settingsWrites.load() != writesBefore; }, 15s)) {
        return s.lost() ? s.lostError() : fail("the settings were not written");
    }
    const bool writeConfirmed = s.requests.settingsWriteConfirmed.load();
    TestSettings intended;
    // The intended values are copied before the read-back overwrites s.settings.
    copyTestSettings(s.settings, intended);
    // What the tester holds now (the limit mode is never reported: it keeps what was sent).
    const bool readBack = s.connection().readSettings() != TesterConnection::SettingsRead::Failed;
    copyMirrorToSettings(s.connection().settings(), s.settings);
    // What the tester holds is printed even when the read-back failed.
    print(s.settings, json);
    if (!readBack) {
        return s.lost()
                   ? s.lostError()
                   : fail("the tester did not answer the read-back: what it stores is unknown");
    }
    // Success only for what the tester confirmed and holds: name each value it does not hold.
    int mismatches = 0;
    for (const SettingKey& key : settingKeys()) {
        // Computed keys are skipped; a stored key whose intended value was 5000 but which the
        // tester holds as 4800 is named on stderr.
        if (key.input == SettingInput::Computed || key.get(intended) == key.get(s.settings)) {
            continue;
        }
        std::fprintf(stderr, "wattline-cli: %s was not stored: the tester holds %u, not %u\n",
                     key.name, key.get(s.settings), key.get(intended));
        ++mismatches;
    }
    // Mismatches are reported in preference to an unconfirmed write.
    if (mismatches > 0 || !writeConfirmed) {
        return fail(mismatches > 0 ? "some settings were not stored"
                                   : "the tester did not confirm every write");
    }
    return 0;
}

}  // namespace

int runSettings(const Options& options) {
    Arguments args(options.arguments);
    // Both flags are taken before the action, so they may be given anywhere among the arguments.
    const bool json = args.flag("--json");
    const bool acceptRisk = args.flag("--accept-risk");
    const auto action = args.next();
    if (!action) {
        if (acceptRisk) {
            throw UsageError("--accept-risk goes with settings set");
        }
        args.finish();
        return showSettings(options, json);
    }
    if (*action != "set") {
        throw UsageError("unexpected argument '" + *action + "'");
    }
    std::vector<std::string> assignments;
    while (auto assignment = args.next()) {
        assignments.push_back(*assignment);
    }
    args.finish();
    // A bare "settings set" is a usage error and opens no tester.
    if (assignments.empty()) {
        throw UsageError("settings set needs at least one KEY=VALUE");
    }
    return changeSettings(options, parseSettingChanges(assignments), acceptRisk, json);
}

}  // namespace wattline::cli
