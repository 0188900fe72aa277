// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/message_sink.h"
#include "config/config_form.h"
#include "tester/tester_types.h"

namespace wattline {

class TesterConnection;

inline constexpr const char* kCalibrationTitle = "PSU Test";
inline constexpr const char* kCalibrationErrorTitle = "PSU Test Error";
inline constexpr const char* kNotAvailable = "N/A";
inline constexpr const char* kReadText = "Read";
inline constexpr const char* kWaitText = "Wait";

// The two measuring channels, in the order of the "Voltage/Current:" list; the position is the
// channel code on the wire.
enum class CalibrationChannel : std::uint8_t { Vbus = 0, Current = 1 };
inline constexpr std::size_t kCalibrationChannelCount = 2;

struct CalibrationChannelInfo {
    const char* listText;
    const char* unit;
    int defaultPoint1;
    int defaultPoint2;
    int minimumDistance;
    const char* appliedHeading;
    const char* measuredHeading;
    // Which column holds the reference (the true value): the applied one for VBUS (the user's
    // power supply), the measured one for the current (the user's multimeter). The other column
    // is the tester's own value.
    bool appliedIsReference;
    bool readable;  //!< the Read buttons sample VBUS, so they only serve the VBUS channel

    // Point 1 may not be below this, point 2 not above the other (compared as they are, shown
    // cut to whole numbers).
    double point1Minimum() const { return 0.95 * defaultPoint1; }
    double point2Maximum() const { return 1.05 * defaultPoint2; }
    // The most a calibration's offset may move a reading: a tenth of the channel's range (up to
    // the largest point 2).
    double offsetLimit() const { return 0.1 * point2Maximum(); }
};

const CalibrationChannelInfo& channelInfo(CalibrationChannel channel);
inline std::uint8_t channelCode(CalibrationChannel channel) {
    return static_cast<std::uint8_t>(channel);
}

// The edit fields' number rule: valid when not empty and only digits, after at most one leading
// minus sign, in at most 9 characters (what a field holds; a longer text is no number of it,
// rather than its first nine characters).
std::optional<int> readCalibrationField(const std::string& text);

// Gain and offset of a two-point calibration, in 32-bit floating point as the tester keeps them.
struct GainOffset {
    float gain = 0.0F;
    float offset = 0.0F;
};
GainOffset gainAndOffset(const CalibrationRecord& record);
// "%f" of each, and the date as "%04d/%02d".
std::string formatGain(const GainOffset& g);
std::string formatOffset(const GainOffset& g);
std::string formatCalibrationDate(int year, int month);

// The four values from the two columns by the channel's column meaning, and back.
struct PointValues {
    int applied1 = 0;
    int measured1 = 0;
    int applied2 = 0;
    int measured2 = 0;
};
CalibrationRecord recordFromPoints(CalibrationChannel channel, const PointValues& points);
PointValues pointsFromRecord(CalibrationChannel channel, const CalibrationRecord& record);

// A calibration the tester could not mean: a gain outside 0.8 to 1.25, or an offset beyond the
// channel's offset limit. Such values come from a mistaken point (a reading of another voltage, a
// typing error), and once stored they turn every reading into a wrong one. The refusal's text,
// or nothing when the calibration is plausible.
inline constexpr float kGainMinimum = 0.8F;
inline constexpr float kGainMaximum = 1.25F;
std::optional<std::string> implausibleCalibration(CalibrationChannel channel, const GainOffset& g);

// True when a point 2 reading is 21 % or more away from what was applied (whole-number
// arithmetic; applied is positive once the points are valid).
bool notCloseToApplied(int applied, int measured);
inline constexpr const char* kNotCloseMessage =
    "The measured value is not close to the applied value.";
// A Read whose readings stopped coming (the source or the tester went away): averaging the last
// voltage seen would store a calibration point that was never measured.
inline constexpr const char* kReadingStoppedMessage =
    "The tester's VBUS readings stopped; nothing was measured.";

// One Read: the VBUS voltage that the monitoring loop publishes, sampled 30 times 100 ms apart.
// The running total is kept in whole millivolts, cut after each sample.
class VbusReading {
public:
    static constexpr int kSamples = 30;
    static constexpr std::chrono::milliseconds kInterval{100};

    void add(float volts);
    int taken() const { return taken_; }
    bool complete() const { return taken_ >= kSamples; }
    // The mean in millivolts, cut toward zero.
    int millivolts() const { return static_cast<int>(total_ / kSamples); }

private:
    std::int64_t total_ = 0;
    int taken_ = 0;
};

// Where a blocking reading takes its samples: the published voltage, and the pause between
// samples (false when the wait was cut short, for example by an interrupt).
class VbusSampler {
public:
    VbusSampler() = default;
    VbusSampler(const VbusSampler&) = delete;
    VbusSampler& operator=(const VbusSampler&) = delete;
    virtual ~VbusSampler() = default;

    // The latest published voltage; nothing while no live reading is published (no source
    // attached and ready, the tester gone or not answering).
    virtual std::optional<float> volts() = 0;
    virtual bool wait(std::chrono::milliseconds interval) = 0;
};

// A whole reading: waits an interval before each sample. Nothing when a wait was cut short or a
// sample was missing; stopped (when given) says which.
enum class ReadingStop { Interrupted, NoReading };
std::optional<int> takeVbusReading(VbusSampler& sampler, ReadingStop* stopped = nullptr);

// The tester's calibration store: ReadCalibration, WriteCalibration and ResetCalibration. Each
// returns false when the tester did not answer.
class CalibrationStore {
public:
    CalibrationStore() = default;
    CalibrationStore(const CalibrationStore&) = delete;
    CalibrationStore& operator=(const CalibrationStore&) = delete;
    virtual ~CalibrationStore() = default;

    virtual bool read(std::uint8_t channel, CalibrationRecord& record) = 0;
    virtual bool write(std::uint8_t channel, int year, std::uint8_t month,
                       const CalibrationRecord& values) = 0;
    virtual bool reset(std::uint8_t channel) = 0;
};

// The store of a connected tester.
class ConnectionCalibrationStore final : public CalibrationStore {
public:
    explicit ConnectionCalibrationStore(TesterConnection& tester) : tester_(tester) {}
    bool read(std::uint8_t channel, CalibrationRecord& record) override;
    bool write(std::uint8_t channel, int year, std::uint8_t month,
               const CalibrationRecord& values) override;
    bool reset(std::uint8_t channel) override;

private:
    TesterConnection& tester_;
};

struct YearMonth {
    int year = 2020;
    int month = 1;
};
// The local calendar's year and month now.
YearMonth localYearMonth();

struct ButtonControl {
    std::string text = kReadText;
    bool enabled = true;
};

// What the Calibration dialog's controls hold.
struct CalibrationForm {
    int channel = 0;  //!< position in the "Voltage/Current:" list
    std::string appliedHeading;
    std::string measuredHeading;
    std::string date = kNotAvailable;
    std::string gain = kNotAvailable;
    std::string offset = kNotAvailable;
    CheckControl allowUserPoints;
    std::array<EditControl, 2> applied{};
    std::array<EditControl, 2> measured{};
    std::array<ButtonControl, 2> read{};
    // The point whose Read is taking its samples; while one is, the dialog takes no other input.
    std::optional<std::size_t> reading;
};

struct CalibrationContext {
    CalibrationStore& store;
    MessageSink& messages;
    std::function<YearMonth()> today = localYearMonth;
};

// One opening of the Calibration dialog: reads the stored calibration, carries out the
// controls' actions, and writes or resets the channel's calibration. Runs on the user-interface
// thread; the form is what the dialog shows. Points are numbered 0 and 1 ("Point 1:", "Point 2:").
class Calibration {
public:
    explicit Calibration(CalibrationContext context);

    void open();
    CalibrationForm& form() { return form_; }
    const CalibrationForm& form() const { return form_; }
    CalibrationChannel channel() const { return static_cast<CalibrationChannel>(form_.channel); }

    // A channel chosen in the list (the same one again reads again).
    void chooseChannel(int position);
    void setAllowUserPoints(bool ticked);

    // Read: true when the point's applied values are valid and its samples are to be taken now
    // (the button shows "Wait"); otherwise the message was shown and the button is back. A Read
    // while another is running is ignored (false).
    bool beginRead(std::size_t point);
    // The reading's result: shown in the point's measured field, with the closeness warning for
    // point 2; the button is back.
    void finishRead(std::size_t point, int millivolts);
    // The reading stopped without a result (cancelled, or with the reason to show).
    void abandonRead(const std::string& reason = {});
    // A whole Read with the samples taken from sampler (blocking).
    void read(std::size_t point, VbusSampler& sampler);

    // Calibrate: checks, confirmation, WriteCalibration. True when the tester stored it. Every
    // check comes before the question, so that no one is asked to overwrite the stored
    // calibration with values that are then refused.
    bool calibrate();
    // Reset calibration: confirmation, ResetCalibration. True when the tester reset it.
    bool reset();

private:
    const CalibrationChannelInfo& info() const { return channelInfo(channel()); }
    void load(bool emptyMeasured);
    void showDefaultPoints();
    void showStored(const CalibrationRecord& record);
    void showNotCalibrated();
    bool refuse(const std::string& message);
    std::optional<int> validPoint1();
    std::optional<int> validPoint2(int point1);
    std::optional<CalibrationRecord> checkedRecord();
    void finishButton(std::size_t point);

    CalibrationContext c_;
    CalibrationForm form_;
};

}  // namespace wattline
