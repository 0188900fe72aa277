// SPDX-License-Identifier: GPL-3.0-or-later
// The test configuration's controls and OK validation, driven by arbitrary user input: any
// sequence of clicks and any text in any field ends in a stored configuration or a refusal with
// its message, and what is stored stays within the configuration's limits.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "config/test_configuration.h"

namespace {

using namespace wattline;

// One object answers all three interfaces handed to the configuration, and its danger prompts draw
// their yes or no from the same input as the actions. Each confirmation therefore uses input bytes
// at the point in the sequence where the configuration asks for it.
class Answers final : public DangerPrompt, public MessageSink, public ConfigurationEffects {
public:
    explicit Answers(FuzzedDataProvider& input) : input_(input) {}
    bool confirm(DangerWarning) override { return input_.ConsumeBool(); }
    void showMessage(const std::string& text, const std::string&) override {
        if (text.empty()) {
            std::abort();  // a refusal always says why
        }
    }
    // The stored limit may never pass 5100 mA, whatever the rated current, the mirror or the typed
    // text. This is the same ceiling the monitoring fuzzer holds the port's current limit to.
    void applyCurrentLimit(std::uint16_t limitMa) override {
        if (limitMa > 5100) {
            std::abort();
        }
    }
    void showVbusAsUpstream(bool) override {}
    void startMeasurementTimer(std::chrono::milliseconds) override {}
    void stopMeasurementTimer() override {}

private:
    FuzzedDataProvider& input_;
};

// Field text of up to 16 characters, possibly empty and not necessarily numeric, so the OK
// validation sees blanks, signs, letters and overlong digit runs.
std::string fieldText(FuzzedDataProvider& input) {
    return input.ConsumeRandomLengthString(16);
}

}  // namespace

// Each run builds a fresh configuration, opens it on a tester mirror taken from the input, then
// plays clicks and edits until OK is accepted or the input runs out.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    TestSettings settings;
    PortStatus port;
    // Any 16-bit rating, including 0 and values above 5100, so limits derived from the rating meet
    // every edge.
    port.ratedMa = input.ConsumeIntegral<std::uint16_t>();
    MonitorRequests requests;
    DangerAcceptances accepted;
    Answers answers(input);
    // The version check passes when the firmware is at least the asked minimum: firmware 20 passes
    // a feature needing 15 but not one needing 25.
    const std::uint8_t firmware = input.ConsumeIntegral<std::uint8_t>();
    const auto revision = input.ConsumeBool() ? ConfigRevision::Kt410 : ConfigRevision::Kt450;
    TestConfiguration config(
        revision, ConfigurationContext{
                      settings, port, requests, accepted, answers, answers, answers, firmware,
                      [firmware](std::uint8_t minimum) { return firmware >= minimum; }});
    // The mirror takes raw values with no range applied, so open meets codes and limits the tester
    // would never store.
    TesterSettings mirror;
    mirror.loopbackEnabled = input.ConsumeIntegral<std::uint8_t>();
    mirror.currentLimitMode = input.ConsumeIntegral<std::uint32_t>();
    mirror.cableResistance = input.ConsumeIntegral<std::uint16_t>();
    mirror.profileTypeCode = input.ConsumeIntegral<std::uint8_t>();
    mirror.defaultVoltage = input.ConsumeIntegral<std::uint16_t>();
    mirror.defaultLoad = input.ConsumeIntegral<std::uint16_t>();
    mirror.operatingCurrent = input.ConsumeIntegral<std::uint16_t>();
    mirror.sinkCap2Voltage = input.ConsumeIntegral<std::uint16_t>();
    mirror.sinkCap2Current = input.ConsumeIntegral<std::uint16_t>();
    for (auto& limit : mirror.modeLimits) {
        limit = input.ConsumeIntegral<std::uint16_t>();
    }
    mirror.whenVoltageNotSupported = input.ConsumeIntegral<std::uint8_t>();
    mirror.whenLoadNotSupported = input.ConsumeIntegral<std::uint8_t>();
    config.open(mirror);

    // The form is edited directly, as typing into the dialog would, with none of the control
    // handlers run.
    ConfigForm& form = config.form();
    // Ends at the first accepted OK, or when the input is used up with no accepted configuration,
    // which is also a valid outcome.
    while (input.remaining_bytes() > 0) {
        // Choices 0–11 and 10 are clicks, 12–16 text, 17 list picks and 18 mode boxes; 19, the
        // default case, is OK.
        switch (input.ConsumeIntegralInRange(0, 19)) {
            case 0:
                config.chooseLimitMode(input.ConsumeIntegralInRange<std::uint32_t>(0, 3));
                break;
            case 1:
                config.setEstimateUpstreamVbus(input.ConsumeBool());
                break;
            case 2:
                config.setPd(input.ConsumeBool());
                break;
            case 3:
                config.setPps(input.ConsumeBool());
                break;
            case 4:
                config.setManualOperatingCurrent(input.ConsumeBool());
                break;
            case 5:
                config.setVoltageMax(input.ConsumeBool());
                break;
            case 6:
                config.setLoadMax(input.ConsumeBool());
                break;
            case 7:
                config.setCapability2(input.ConsumeBool());
                break;
            case 8:
                config.setAutomaticManagement(input.ConsumeBool());
                break;
            case 9:
                config.setUnlock(input.ConsumeBool());
                break;
            case 10:
                config.restoreSafeDefaults();
                break;
            case 11:
                config.setHoldLoad(input.ConsumeBool());
                break;
            case 12:
                form.currentStep.text = fieldText(input);
                form.timeStep.text = fieldText(input);
                break;
            case 13:
                form.voltage.text = fieldText(input);
                form.load.text = fieldText(input);
                break;
            case 14:
                form.cableResistance.text = fieldText(input);
                form.operatingCurrent.text = fieldText(input);
                break;
            case 15:
                // The index is drawn within the array's size, so every pick is a real field.
                form.limits[input.ConsumeIntegralInRange<std::size_t>(0, form.limits.size() - 1)]
                    .text = fieldText(input);
                break;
            case 16:
                form.capability2Voltage.text = fieldText(input);
                form.capability2Current.text = fieldText(input);
                break;
            case 17:
                // What the dialog's lists can hold.
                form.forceLimit.index = input.ConsumeIntegralInRange(0, 8);
                form.logInterval.index = input.ConsumeIntegralInRange(0, 4);
                form.standardPort.index = input.ConsumeIntegralInRange(0, 1);
                form.profileType.index = input.ConsumeIntegralInRange(0, 3);
                form.whenVoltage.index = input.ConsumeIntegralInRange(0, 1);
                form.whenLoad.index = input.ConsumeIntegralInRange(0, 1);
                break;
            case 18:
                form.modes[input.ConsumeIntegralInRange<std::size_t>(0, form.modes.size() - 1)]
                    .checked = input.ConsumeBool();
                break;
            // A refused OK leaves the dialog open and the loop goes on, so the user can fix a
            // field and press OK again.
            default:
                if (config.accept()) {
                    // What accept stored must hold: limit up to 5100 mA, cable resistance up to
                    // 1000, current step 5 to 500 mA.
                    if (settings.currentLimitMa.load() > 5100 ||
                        settings.cableResistanceMohm.load() > 1000 ||
                        settings.currentStepMa.load() < 5 || settings.currentStepMa.load() > 500) {
                        std::abort();
                    }
                    return 0;
                }
                break;
        }
    }
    return 0;
}
