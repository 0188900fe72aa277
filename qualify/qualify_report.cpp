// SPDX-License-Identifier: GPL-3.0-or-later
#include "qualify/qualify_report.h"

#include <algorithm>

#include "common/text_format.h"

namespace wattline::qualify {

namespace {

// Commas become semicolons so that a free text (a profile name, value, limit or reason) cannot add
// fields to the CSV check line.
std::string withoutCommas(std::string text) {
    std::replace(text.begin(), text.end(), ',', ';');
    return text;
}

}  // namespace

// Fields in kCheckLineHeader order: the first joins position, name and requested voltage in volts
// (9000 mV prints "9.00V"), then come the check key, value, limit, verdict word and reason, each
// text passed through withoutCommas.
std::string checkLine(const PlanTarget& target, const PlannedCheck& check) {
    return formatText("%d:%s@%.2fV,%s,", target.position, withoutCommas(target.name).c_str(),
                      target.voltageMv / 1000.0, checkKey(check.kind)) +
           withoutCommas(check.value) + "," + withoutCommas(check.limit) + "," +
           verdictWord(check.verdict) + "," + withoutCommas(check.reason);
}

TesterDescription describeTester(TesterConnection& tester, const std::string& serial) {
    const std::uint8_t model = tester.modelCode();
    TesterDescription d;
    // Any model code other than the two known ones is shown as "unknown".
    d.model = model == kModelKT410 ? "KT410" : model == kModelKT450 ? "KT450" : "unknown";
    d.serial = serial;
    // The tester reports firmware in tenths, so 46 prints "4.6".
    d.firmware = formatText("%.1f", tester.firmwareVersion() / 10.0);
    // A KT410 shows its own model code in tenths; other models read a separate hardware code.
    d.hardwareRevision =
        formatText("%.1f", (model == kModelKT410 ? model : tester.hardwareCode()) / 10.0);
    // Only the KT450 stores calibrations.
    const auto date = [&](std::uint8_t channel) {
        // Channel 0 is the VBUS calibration and channel 1 the current calibration; a failed read
        // or an uncalibrated record also gives "N/A".
        CalibrationRecord record;
        if (model != kModelKT450 || !tester.readCalibration(channel, record) ||
            !record.calibrated) {
            return std::string("N/A");
        }
        return formatText("%04d-%02d", int{record.year}, int{record.month});
    };
    d.vbusCalibration = date(0);
    d.currentCalibration = date(1);
    return d;
}

}  // namespace wattline::qualify
