// SPDX-License-Identifier: GPL-3.0-or-later
// The calibration dialog's checks driven by arbitrary input: any text in the four fields, any
// stored record and any answer of the tester ends in a stored calibration or a refusal with its
// message, and nothing written is outside the tester's 16-bit fields or divides by zero.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "config/calibration.h"

namespace {

using namespace wattline;

// One object serves as both the record store and the dialog's message sink, so a single fuzz input
// decides the stored records, the tester's write and reset results and every yes/no answer.
class FuzzedStore final : public CalibrationStore, public MessageSink {
public:
    explicit FuzzedStore(FuzzedDataProvider& input) : input_(input) {}
    // All record fields are filled even when the returned flag reports a failed read, so the
    // dialog's handling of both outcomes sees arbitrary values.
    bool read(std::uint8_t, CalibrationRecord& record) override {
        record.calibrated = input_.ConsumeBool();
        record.year = input_.ConsumeIntegral<std::uint16_t>();
        record.month = input_.ConsumeIntegral<std::uint8_t>();
        record.r1 = input_.ConsumeIntegral<std::int16_t>();
        record.t1 = input_.ConsumeIntegral<std::int16_t>();
        record.r2 = input_.ConsumeIntegral<std::int16_t>();
        record.t2 = input_.ConsumeIntegral<std::int16_t>();
        return input_.ConsumeBool();
    }
    // Any write that gets here must hold a month in 1 to 12, two different t points and a finite
    // gain from gainAndOffset; otherwise the run aborts and is reported as a finding.
    bool write(std::uint8_t, int, std::uint8_t month, const CalibrationRecord& values) override {
        const GainOffset g = gainAndOffset(values);
        if (month < 1 || month > 12 || values.t1 == values.t2 || !std::isfinite(g.gain)) {
            std::abort();
        }
        return input_.ConsumeBool();
    }
    bool reset(std::uint8_t) override { return input_.ConsumeBool(); }
    // Every refusal must come with a message, so an empty text aborts the run.
    void showMessage(const std::string& text, const std::string&) override {
        if (text.empty()) {
            std::abort();
        }
    }
    bool askYesNo(const std::string&, const std::string&) override { return input_.ConsumeBool(); }

private:
    FuzzedDataProvider& input_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    FuzzedStore store(input);
    // A fixed year and month keep the outcome of a run independent of the day it runs on.
    Calibration calibration(CalibrationContext{store, store, [] { return YearMonth{2026, 12}; }});
    calibration.open();
    CalibrationForm& form = calibration.form();
    // Each step consumes a point index before choosing among the eight actions, even when the
    // action ignores it, until the input is used up.
    while (input.remaining_bytes() > 0) {
        const std::size_t point = input.ConsumeIntegralInRange<std::size_t>(0, 1);
        switch (input.ConsumeIntegralInRange(0, 7)) {
            case 0:
                calibration.chooseChannel(input.ConsumeIntegralInRange(0, 1));
                break;
            case 1:
                calibration.setAllowUserPoints(input.ConsumeBool());
                break;
            case 2:
                form.applied[point].text = input.ConsumeRandomLengthString(12);
                break;
            case 3:
                form.measured[point].text = input.ConsumeRandomLengthString(12);
                break;
            case 4:
                // finishRead is only reached after beginRead accepts the point, and it gets an
                // arbitrary reading.
                if (calibration.beginRead(point)) {
                    calibration.finishRead(point, input.ConsumeIntegral<int>());
                }
                break;
            case 5:
                calibration.calibrate();
                break;
            case 6:
                calibration.reset();
                break;
            default:
                (void)readCalibrationField(input.ConsumeRandomLengthString(16));
                break;
        }
    }
    return 0;
}
