// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/calibration.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "common/text_format.h"
#include "tester/tester_connection.h"

namespace wattline {

namespace {

// The longest field text accepted: nine digits stay below 1e9, inside the int range, so the digit
// loop cannot overflow.
constexpr std::size_t kFieldChars = 9;

// Indexed by the CalibrationChannel value (VBUS at 0, Current at 1). For VBUS the derived limits
// are 0.95 × 4000 = 3800 for point 1, 1.05 × 20000 = 21000 for point 2, and an offset limit of
// 2100 mV.
constexpr std::array<CalibrationChannelInfo, kCalibrationChannelCount> kChannels{{
    {"VBUS", "mV", 4000, 20000, 10000, "Power Supply", "KT450", true, true},
    {"Current", "mA", 500, 3000, 2000, "KT450", "Multimeter", false, false},
}};

// The int16_t range that the tester's record fields hold, -32768 to 32767.
bool fitsTester(int value) {
    return value >= std::numeric_limits<std::int16_t>::min() &&
           value <= std::numeric_limits<std::int16_t>::max();
}

std::string decimal(int value) {
    return formatText("%d", value);
}

}  // namespace

// at() throws std::out_of_range for a value outside the table instead of reading past it.
const CalibrationChannelInfo& channelInfo(CalibrationChannel channel) {
    return kChannels.at(static_cast<std::size_t>(channel));
}

std::optional<int> readCalibrationField(const std::string& text) {
    if (text.size() > kFieldChars) {
        return std::nullopt;
    }
    // A leading minus is skipped before the digit check; "-" alone then has no digits and is
    // refused, as "" is. Example: "-0042" gives -42, "12a" and "1234567890" give nothing.
    const std::size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == first) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = first; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');  // nine characters at most: no overflow
    }
    return first == 1 ? -value : value;
}

GainOffset gainAndOffset(const CalibrationRecord& r) {
    GainOffset g;
    g.gain = static_cast<float>(r.r1 - r.r2) / static_cast<float>(r.t1 - r.t2);
    g.offset = static_cast<float>(r.r1) - static_cast<float>(r.t1) * g.gain;
    return g;
}

std::string formatGain(const GainOffset& g) {
    return formatText("%f", double{g.gain});
}

std::string formatOffset(const GainOffset& g) {
    return formatText("%f", double{g.offset});
}

std::string formatCalibrationDate(int year, int month) {
    return formatText("%04d/%02d", year, month);
}

// The casts do not check the range: checkedRecord has already kept the measured values within
// int16_t, and the point limits keep the applied ones there.
CalibrationRecord recordFromPoints(CalibrationChannel channel, const PointValues& p) {
    const bool appliedIsReference = channelInfo(channel).appliedIsReference;
    const auto s16 = [](int value) { return static_cast<std::int16_t>(value); };
    CalibrationRecord r;
    // For VBUS the applied value (the power supply) is the reference r and the tester's measured
    // value is t; for Current the columns swap.
    r.r1 = s16(appliedIsReference ? p.applied1 : p.measured1);
    r.t1 = s16(appliedIsReference ? p.measured1 : p.applied1);
    r.r2 = s16(appliedIsReference ? p.applied2 : p.measured2);
    r.t2 = s16(appliedIsReference ? p.measured2 : p.applied2);
    return r;
}

// The inverse of recordFromPoints, so a stored record shows in the columns it was entered from.
PointValues pointsFromRecord(CalibrationChannel channel, const CalibrationRecord& r) {
    if (channelInfo(channel).appliedIsReference) {
        return {r.r1, r.t1, r.r2, r.t2};
    }
    return {r.t1, r.r1, r.t2, r.r2};
}

std::optional<std::string> implausibleCalibration(CalibrationChannel channel, const GainOffset& g) {
    // Written as a negated range test so that a NaN gain fails it as well as an out-of-range one.
    if (!(g.gain >= kGainMinimum && g.gain <= kGainMaximum)) {
        return formatText(
            "Invalid calibration. The gain would be %f; it must lie between 0.8 and 1.25. Check "
            "the applied and measured values; nothing was written.",
            double{g.gain});
    }
    const CalibrationChannelInfo& info = channelInfo(channel);
    // Negated for the same reason: a NaN offset is refused too.
    if (!(std::fabs(g.offset) <= info.offsetLimit())) {
        return formatText(
            "Invalid calibration. The offset would be %f %s; it may move a reading by at most %d "
            "%s. Check the applied and measured values; nothing was written.",
            double{g.offset}, info.unit, static_cast<int>(info.offsetLimit()), info.unit);
    }
    return std::nullopt;
}

// A non-positive applied value counts as not close, which also keeps the division below from
// dividing by zero.
bool notCloseToApplied(int applied, int measured) {
    if (applied <= 0) {
        return true;
    }
    // In 64 bits so the product by 100 cannot overflow. Example: applied 10000, measured 12100
    // gives 2100 × 100 / 10000 = 21, so not close; measured 12099 gives 20, close enough.
    const std::int64_t off = std::llabs(std::int64_t{measured} - applied) * 100 / applied;
    return off >= 21;
}

void VbusReading::add(float volts) {
    // Millivolts as the 32-bit reading gives them, the total cut to whole millivolts each time.
    const float millivolts = volts * 1000.0F;
    // Each sample is added in double and the total cut toward zero, so up to a millivolt of
    // fraction is lost per sample.
    total_ = static_cast<std::int64_t>(static_cast<double>(total_) + double{millivolts});
    ++taken_;
}

// The wait comes before each sample, so a complete reading takes at least 30 × 100 ms = 3 s. The
// first failed wait or missing voltage ends it with no partial mean.
std::optional<int> takeVbusReading(VbusSampler& sampler, ReadingStop* stopped) {
    VbusReading reading;
    while (!reading.complete()) {
        if (!sampler.wait(VbusReading::kInterval)) {
            if (stopped != nullptr) {
                *stopped = ReadingStop::Interrupted;
            }
            return std::nullopt;
        }
        const std::optional<float> volts = sampler.volts();
        if (!volts) {
            if (stopped != nullptr) {
                *stopped = ReadingStop::NoReading;
            }
            return std::nullopt;
        }
        reading.add(*volts);
    }
    return reading.millivolts();
}

bool ConnectionCalibrationStore::read(std::uint8_t channel, CalibrationRecord& record) {
    return tester_.readCalibration(channel, record);
}

bool ConnectionCalibrationStore::write(std::uint8_t channel, int year, std::uint8_t month,
                                       const CalibrationRecord& v) {
    return tester_.writeCalibration(channel, year, month, v.r1, v.t1, v.r2, v.t2);
}

bool ConnectionCalibrationStore::reset(std::uint8_t channel) {
    return tester_.resetCalibration(channel);
}

YearMonth localYearMonth() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // If the local time cannot be worked out, the YearMonth defaults are returned.
    if (::localtime_r(&now, &local) == nullptr) {
        return {};
    }
    return {local.tm_year + 1900, local.tm_mon + 1};
}

// ---- The dialog's logic ----

Calibration::Calibration(CalibrationContext context) : c_(std::move(context)) {}

// The whole form starts afresh with the applied edits disabled, matching the unticked user-points
// box, before the channel's stored calibration is loaded.
void Calibration::open() {
    form_ = CalibrationForm{};
    for (EditControl& edit : form_.applied) {
        edit.enabled = false;
    }
    load(false);
}

// Ignored while a Read runs. Any position other than 1 selects VBUS.
void Calibration::chooseChannel(int position) {
    if (form_.reading) {
        return;
    }
    form_.channel = position == 1 ? 1 : 0;
    load(true);
}

// Headings and Read buttons always follow the channel. Setting the buttons anew also clears a
// leftover "Wait", and they are enabled only for a readable channel.
void Calibration::load(bool emptyMeasured) {
    const CalibrationChannelInfo& channel = info();
    CalibrationRecord record;
    // A failed read is shown as no stored calibration.
    if (c_.store.read(channelCode(this->channel()), record) && record.calibrated) {
        showStored(record);
    } else {
        showNotCalibrated();
        // Measured fields are cleared only when switching to an uncalibrated channel; a stored
        // record fills them instead.
        if (emptyMeasured) {
            for (EditControl& edit : form_.measured) {
                edit.text.clear();
            }
        }
    }
    form_.appliedHeading = channel.appliedHeading;
    form_.measuredHeading = channel.measuredHeading;
    for (ButtonControl& button : form_.read) {
        button = ButtonControl{kReadText, channel.readable};
    }
}

void Calibration::showStored(const CalibrationRecord& record) {
    const PointValues points = pointsFromRecord(channel(), record);
    form_.date = formatCalibrationDate(record.year, record.month);
    form_.applied[0].text = decimal(points.applied1);
    form_.measured[0].text = decimal(points.measured1);
    form_.applied[1].text = decimal(points.applied2);
    form_.measured[1].text = decimal(points.measured2);
    const GainOffset g = gainAndOffset(record);
    form_.gain = formatGain(g);
    form_.offset = formatOffset(g);
}

void Calibration::showNotCalibrated() {
    form_.date = kNotAvailable;
    form_.gain = kNotAvailable;
    form_.offset = kNotAvailable;
    showDefaultPoints();
}

void Calibration::showDefaultPoints() {
    form_.applied[0].text = decimal(info().defaultPoint1);
    form_.applied[1].text = decimal(info().defaultPoint2);
}

// Ignored while a Read runs. Unticking puts the default points back; ticking keeps whatever text
// the fields hold.
void Calibration::setAllowUserPoints(bool ticked) {
    if (form_.reading) {
        return;
    }
    form_.allowUserPoints.checked = ticked;
    for (EditControl& edit : form_.applied) {
        edit.enabled = ticked;
    }
    if (!ticked) {
        showDefaultPoints();
    }
}

// Always false, so a caller can end with return refuse(...).
bool Calibration::refuse(const std::string& message) {
    c_.messages.showIconMessage(message, kCalibrationErrorTitle, MessageIcon::Error);
    return false;
}

std::optional<int> Calibration::validPoint1() {
    const auto value = readCalibrationField(form_.applied[0].text);
    if (!value) {
        refuse("\"To be applied value\" for point 1 is incorrect");
        return std::nullopt;
    }
    // Compared as a double: for VBUS, 3799 is below 3800 and refused.
    const double minimum = info().point1Minimum();
    if (*value < minimum) {
        refuse(formatText("Invalid calibration point. Point 1 should be equal or greater than %d.",
                          static_cast<int>(minimum)));
        return std::nullopt;
    }
    return value;
}

std::optional<int> Calibration::validPoint2(int point1) {
    const auto value = readCalibrationField(form_.applied[1].text);
    if (!value) {
        refuse("\"To be applied value\" for point 2 is incorrect");
        return std::nullopt;
    }
    const double maximum = info().point2Maximum();
    if (*value > maximum) {
        refuse(formatText("Invalid calibration point. Point 2 should be equal or less than %d.",
                          static_cast<int>(maximum)));
        return std::nullopt;
    }
    const int distance = info().minimumDistance;
    // Example for VBUS: point 1 of 4000 needs point 2 of at least 14000.
    if (*value < point1 + distance) {
        refuse(formatText(
            "Invalid calibration point. point 1 and point 2 should be at least %d apart.",
            distance));
        return std::nullopt;
    }
    return value;
}

// The button shows "Wait" before the checks, and finishButton restores it when they fail. Reading
// point 2 also checks point 2 against point 1.
bool Calibration::beginRead(std::size_t point) {
    if (form_.reading || point > 1 || !form_.read[point].enabled) {
        return false;
    }
    form_.read[point] = ButtonControl{kWaitText, false};
    const auto point1 = validPoint1();
    if (!point1 || (point == 1 && !validPoint2(*point1))) {
        finishButton(point);
        return false;
    }
    // Set only once the checks pass; from now on the other actions are ignored until finishRead or
    // abandonRead.
    form_.reading = point;
    return true;
}

void Calibration::finishRead(std::size_t point, int millivolts) {
    // A result for a point that is not being read is dropped.
    if (form_.reading != point) {
        return;
    }
    form_.reading.reset();
    form_.measured[point].text = decimal(millivolts);
    // The applied field could not change while the samples were taken: it is the one checked.
    if (point == 1) {
        const auto applied = readCalibrationField(form_.applied[1].text);
        // The warning is only shown; the measured value stays in its field.
        if (applied && notCloseToApplied(*applied, millivolts)) {
            refuse(kNotCloseMessage);
        }
    }
    finishButton(point);
}

void Calibration::abandonRead(const std::string& reason) {
    // Does nothing when no Read runs. An empty reason ends the Read without a message.
    if (form_.reading) {
        const std::size_t point = *form_.reading;
        form_.reading.reset();
        finishButton(point);
        if (!reason.empty()) {
            refuse(reason);
        }
    }
}

void Calibration::finishButton(std::size_t point) {
    form_.read[point] = ButtonControl{kReadText, true};
}

// The samples are taken on the calling thread, which blocks for the whole reading.
void Calibration::read(std::size_t point, VbusSampler& sampler) {
    if (!beginRead(point)) {
        return;
    }
    // Set by takeVbusReading only on failure, so an interrupted wait ends the Read silently.
    ReadingStop stopped = ReadingStop::Interrupted;
    if (const auto millivolts = takeVbusReading(sampler, &stopped)) {
        finishRead(point, *millivolts);
    } else {
        abandonRead(stopped == ReadingStop::NoReading ? kReadingStoppedMessage : "");
    }
}

bool Calibration::calibrate() {
    if (form_.reading) {
        return false;
    }
    const auto record = checkedRecord();
    // Every check runs before the question, and the question before the write.
    if (!record || !c_.messages.askYesNo("Are you sure you want to overwrite the calibration data?",
                                         kCalibrationTitle)) {
        return false;
    }
    const YearMonth today = c_.today();
    // The form shows the new gain, offset and date only after the tester confirms the write.
    if (!c_.store.write(channelCode(channel()), today.year, static_cast<std::uint8_t>(today.month),
                        *record)) {
        return refuse("The tester did not confirm the calibration; it may not have been stored.");
    }
    const GainOffset g = gainAndOffset(*record);
    form_.gain = formatGain(g);
    form_.offset = formatOffset(g);
    form_.date = formatCalibrationDate(today.year, today.month);
    return true;
}

// The first failing check shows its message and ends the check: applied points, measured fields
// present, tester range, distinct tester values, then plausibility.
std::optional<CalibrationRecord> Calibration::checkedRecord() {
    const auto applied1 = validPoint1();
    if (!applied1) {
        return std::nullopt;
    }
    const auto applied2 = validPoint2(*applied1);
    if (!applied2) {
        return std::nullopt;
    }
    const auto measured1 = readCalibrationField(form_.measured[0].text);
    if (!measured1) {
        refuse("Please carry out the measurement for point 1");
        return std::nullopt;
    }
    const auto measured2 = readCalibrationField(form_.measured[1].text);
    if (!measured2) {
        refuse("Please carry out the measurement for point 2");
        return std::nullopt;
    }
    // The tester keeps 16-bit values: a larger one would be stored as another number.
    for (int point = 0; point < 2; ++point) {
        if (!fitsTester(point == 0 ? *measured1 : *measured2)) {
            refuse(formatText(
                "The measured value for point %d is outside the tester's range (-32768 to 32767).",
                point + 1));
            return std::nullopt;
        }
    }
    const PointValues points{*applied1, *measured1, *applied2, *measured2};
    const CalibrationRecord record = recordFromPoints(channel(), points);
    // Equal tester values leave no line through the two points (the gain would divide by zero).
    if (record.t1 == record.t2) {
        refuse(
            "Invalid calibration point. The measured values of point 1 and point 2 must differ.");
        return std::nullopt;
    }
    if (const auto implausible = implausibleCalibration(channel(), gainAndOffset(record))) {
        refuse(*implausible);
        return std::nullopt;
    }
    return record;
}

// Ignored while a Read runs, and nothing is sent unless the user answers Yes.
bool Calibration::reset() {
    if (form_.reading ||
        !c_.messages.askYesNo("Are you sure you want to reset the calibration data?",
                              kCalibrationTitle)) {
        return false;
    }
    if (!c_.store.reset(channelCode(channel()))) {
        return refuse("The tester did not confirm the reset; its calibration may be unchanged.");
    }
    // After a confirmed reset the applied fields return to the defaults and the measured fields
    // are emptied.
    showDefaultPoints();
    form_.allowUserPoints.checked = false;  // the edits keep their enabled state
    form_.date = kNotAvailable;
    form_.gain = kNotAvailable;
    form_.offset = kNotAvailable;
    for (EditControl& edit : form_.measured) {
        edit.text.clear();
    }
    return true;
}

}  // namespace wattline
