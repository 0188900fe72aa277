// SPDX-License-Identifier: GPL-3.0-or-later
// The Calibration dialog's logic without a window: a tester store in memory, scripted prompts and
// a scripted VBUS sampler.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "config/calibration.h"
#include "support/scripted_prompts.h"

using namespace wattline;
using wattline::testing::ScriptedPrompts;
using wattline::testing::ShownMessage;

namespace {

// What a tester keeps per channel, and what it was asked to do.
class MemoryStore final : public CalibrationStore {
public:
    // One write() call as it arrived. It is recorded whether or not the store answers.
    struct Write {
        std::uint8_t channel;
        int year;
        int month;
        CalibrationRecord values;
    };

    // Logs the channel. When answers is false it reports failure and leaves record untouched;
    // otherwise it copies the kept record for that channel, and at() throws for any channel above
    // 1.
    bool read(std::uint8_t channel, CalibrationRecord& record) override {
        reads.push_back(channel);
        if (!answers) {
            return false;
        }
        record = records.at(channel);
        return true;
    }
    // Always logged. The kept record changes only when answers is true; it is then marked
    // calibrated and stamped with the given year and month, so tests can check both the request
    // and its effect. The return value stands for the tester's confirmation.
    bool write(std::uint8_t channel, int year, std::uint8_t month,
               const CalibrationRecord& values) override {
        writes.push_back({channel, year, month, values});
        if (answers) {
            records.at(channel) = values;
            records.at(channel).calibrated = true;
            records.at(channel).year = static_cast<std::uint16_t>(year);
            records.at(channel).month = month;
        }
        return answers;
    }
    // On an answer, the channel's record goes back to a value-initialised CalibrationRecord, which
    // the tests read as "no calibration" (date and gain N/A).
    bool reset(std::uint8_t channel) override {
        resets.push_back(channel);
        if (answers) {
            records.at(channel) = CalibrationRecord{};
        }
        return answers;
    }

    // Indexed by channel number: the tests use 0 for VBUS and 1 for Current.
    std::array<CalibrationRecord, 2> records{};
    // Setting this to false makes read, write and reset all fail, like a tester that does not
    // answer.
    bool answers = true;
    std::vector<std::uint8_t> reads;
    std::vector<Write> writes;
    std::vector<std::uint8_t> resets;
};

// Returns the queued voltages in turn (the last one again when they run out), and counts waits.
class ScriptedSampler final : public VbusSampler {
public:
    // Returns nullopt once the queue is empty. The front is popped only while more than one value
    // remains, so {3.99} answers 3.99 on every call, and the default {0.0} gives 0 V forever.
    std::optional<float> volts() override {
        if (voltages.empty()) {
            return std::nullopt;  // the readings stopped
        }
        const float v = voltages.front();
        if (voltages.size() > 1) {
            voltages.pop_front();
        }
        return v;
    }
    // Returns false only on the wait whose 1-based count equals interruptAtWait. The default of -1
    // never matches, so that sampler is never interrupted.
    bool wait(std::chrono::milliseconds interval) override {
        waits.push_back(interval);
        return static_cast<int>(waits.size()) != interruptAtWait;
    }
    std::deque<float> voltages{0.0F};
    std::vector<std::chrono::milliseconds> waits;
    int interruptAtWait = -1;
};

// Builds a calibrated record from plain ints in the order year, month, r1, t1, r2, t2, narrowing
// each value to the record's field width.
CalibrationRecord stored(int year, int month, int r1, int t1, int r2, int t2) {
    const auto s16 = [](int v) { return static_cast<std::int16_t>(v); };
    return {true,
            static_cast<std::uint16_t>(year),
            static_cast<std::uint8_t>(month),
            s16(r1),
            s16(t1),
            s16(r2),
            s16(t2)};
}

// The expected shape of an error: title "PSU Test Error", error icon, final flag false.
ShownMessage error(const std::string& text) {
    return {text, "PSU Test Error", MessageIcon::Error, false};
}

// The expected shape of a Yes/No question: title "PSU Test", warning icon, final flag true.
ShownMessage question(const std::string& text) {
    return {text, "PSU Test", MessageIcon::Warning, true};
}

const std::string kOverwrite = "Are you sure you want to overwrite the calibration data?";
const std::string kReset = "Are you sure you want to reset the calibration data?";

class CalibrationTest : public ::testing::Test {
protected:
    // Each call builds a fresh Calibration, replacing any earlier one, with the clock fixed at
    // July 2031, so every date written in these tests is 2031/07. open() then reads the first
    // channel from the store.
    Calibration& open() {
        const auto today = [] { return YearMonth{2031, 7}; };
        calibration = std::make_unique<Calibration>(CalibrationContext{store, prompts, today});
        calibration->open();
        return *calibration;
    }
    CalibrationForm& form() { return calibration->form(); }
    // Ticks "allow user points" first, because the applied fields are enabled only while it is
    // ticked.
    void typePoints(const std::string& a1, const std::string& m1, const std::string& a2,
                    const std::string& m2) {
        calibration->setAllowUserPoints(true);
        form().applied[0].text = a1;
        form().measured[0].text = m1;
        form().applied[1].text = a2;
        form().measured[1].text = m2;
    }
    // Always in the order applied 1, measured 1, applied 2, measured 2, matching the cases' value
    // lists.
    std::vector<std::string> texts(const CalibrationForm& f) {
        return {f.applied[0].text, f.measured[0].text, f.applied[1].text, f.measured[1].text};
    }

    MemoryStore store;
    ScriptedPrompts prompts;
    ScriptedSampler sampler;
    std::unique_ptr<Calibration> calibration;
};

}  // namespace

// VBUS points lie between 3800 and 21000 mV and must be at least 10000 apart. Current points lie
// between 475 and 3150 mA and must be at least 2000 apart.
TEST(CalibrationRules, ChannelTable) {
    const CalibrationChannelInfo& vbus = channelInfo(CalibrationChannel::Vbus);
    const CalibrationChannelInfo& current = channelInfo(CalibrationChannel::Current);
    EXPECT_STREQ(vbus.listText, "VBUS");
    EXPECT_STREQ(current.listText, "Current");
    EXPECT_EQ(static_cast<int>(vbus.point1Minimum()), 3800);
    EXPECT_EQ(static_cast<int>(vbus.point2Maximum()), 21000);
    EXPECT_EQ(static_cast<int>(current.point1Minimum()), 475);
    EXPECT_EQ(static_cast<int>(current.point2Maximum()), 3150);
    EXPECT_EQ(vbus.minimumDistance, 10000);
    EXPECT_EQ(current.minimumDistance, 2000);
}

// A field is an optional leading minus followed by digits only, at most nine characters in all,
// the minus included. That is why "-12345678" passes while "1234567890" does not. Leading zeros
// are accepted, and no plus sign, space, exponent or decimal point is.
TEST(CalibrationRules, NumericFieldRule) {
    struct Case {
        const char* text;
        std::optional<int> value;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"-", std::nullopt},
        {"4000", 4000},
        {"-25", -25},
        {"0007", 7},
        {"--5", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"4e3", std::nullopt},
        {"40.0", std::nullopt},
        {"5-", std::nullopt},
        {"123456789", 123456789},
        {"-12345678", -12345678},
        // More than a field holds is no number, not its first nine characters.
        {"1234567899999", std::nullopt},
        {"1234567890", std::nullopt},
        {"12345678x", std::nullopt},
        {"123456789x", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readCalibrationField(c.text), c.value) << '"' << c.text << '"';
    }
}

// Gain is (r2 - r1) / (t2 - t1) = 16000 / 16060 ≈ 0.996264, and offset is r1 - t1 × gain. Both are
// float computations, which is why the offset formats to 24.906738.
TEST(CalibrationRules, ColumnMeaningAndGain) {
    // VBUS: the applied column is the power supply's (reference), the measured one the tester's.
    const CalibrationRecord vbus =
        recordFromPoints(CalibrationChannel::Vbus, PointValues{4000, 3990, 20000, 20050});
    EXPECT_EQ((std::vector<int>{vbus.r1, vbus.t1, vbus.r2, vbus.t2}),
              (std::vector<int>{4000, 3990, 20000, 20050}));
    const GainOffset g = gainAndOffset(vbus);
    const float gain = 16000.0F / 16060.0F;
    EXPECT_FLOAT_EQ(g.gain, gain);
    EXPECT_FLOAT_EQ(g.offset, 4000.0F - 3990.0F * gain);
    EXPECT_EQ(formatGain(g), "0.996264");
    EXPECT_EQ(formatOffset(g), "24.906738");  // in 32 bits; 64 would give 24.906600

    // Current: the applied column is the tester's load, the measured one the multimeter's.
    const CalibrationRecord current =
        recordFromPoints(CalibrationChannel::Current, PointValues{500, 510, 3000, 2990});
    // For Current the record's r columns take the measured values and its t columns the applied
    // ones. pointsFromRecord swaps them back, so the round trip gives the typed values again.
    EXPECT_EQ((std::vector<int>{current.r1, current.t1, current.r2, current.t2}),
              (std::vector<int>{510, 500, 2990, 3000}));
    const PointValues back = pointsFromRecord(CalibrationChannel::Current, current);
    EXPECT_EQ((std::vector<int>{back.applied1, back.measured1, back.applied2, back.measured2}),
              (std::vector<int>{500, 510, 3000, 2990}));
    // The month is zero-padded to two digits.
    EXPECT_EQ(formatCalibrationDate(2025, 3), "2025/03");
}

// The deviation is |measured - applied| × 100 / applied, cut to a whole percent, and counts as not
// close above 20. For example, 15800 gives 4200 × 100 / 20000 = 21, so it is flagged, while 15801
// gives 20.995, cut to 20, so it is not. A reading of 0 is 100 % off.
TEST(CalibrationRules, ClosenessOfPoint2) {
    EXPECT_FALSE(notCloseToApplied(20000, 16000));  // 20 %
    EXPECT_TRUE(notCloseToApplied(20000, 15800));   // 21 %
    EXPECT_FALSE(notCloseToApplied(20000, 24000));
    EXPECT_TRUE(notCloseToApplied(20000, 24200));
    EXPECT_FALSE(notCloseToApplied(20000, 15801));  // 20.995 %, cut to 20
    EXPECT_TRUE(notCloseToApplied(20000, 0));
}

// The samples are totalled in whole millivolts, cut after each one: 30 samples alternating
// 4062.5 and 4187.5 mV read 4124, not their mean of 4125.
TEST(CalibrationRules, ReadingTakesThirtySamplesAndCutsTheTotal) {
    // Each sample is cut to whole mV before it is added: 4062 + 4187 per pair, 15 pairs, totals
    // 123735. Divided by 30 that is 4124.5, cut to 4124.
    ScriptedSampler sampler;
    sampler.voltages.clear();
    for (int i = 0; i < 15; ++i) {
        sampler.voltages.push_back(4.0625F);
        sampler.voltages.push_back(4.1875F);
    }
    EXPECT_EQ(takeVbusReading(sampler), 4124);
    // One 100 ms wait per sample, thirty in all.
    EXPECT_EQ(sampler.waits,
              std::vector<std::chrono::milliseconds>(30, std::chrono::milliseconds(100)));

    // An interrupted wait ends the reading with nullopt; no sample is taken after the seventh
    // wait.
    ScriptedSampler interrupted;
    interrupted.voltages = {20.0F};
    interrupted.interruptAtWait = 7;
    EXPECT_EQ(takeVbusReading(interrupted), std::nullopt);
    EXPECT_EQ(interrupted.waits.size(), 7U);
}

// Opening reads only channel 0. For VBUS the applied column is headed "Power Supply" and the
// measured one with the tester's model. Gain and offset come from the stored record, matching the
// values in ColumnMeaningAndGain. User points start unticked, so the applied fields are disabled
// while Read stays available.
TEST_F(CalibrationTest, OpeningShowsTheStoredVbusCalibration) {
    store.records[0] = stored(2024, 5, 4000, 3990, 20000, 20050);
    open();
    EXPECT_EQ(store.reads, std::vector<std::uint8_t>{0});
    EXPECT_EQ(form().channel, 0);
    EXPECT_EQ(form().appliedHeading, "Power Supply");
    EXPECT_EQ(form().measuredHeading, "KT450");
    EXPECT_EQ(form().date, "2024/05");
    EXPECT_EQ(form().gain, "0.996264");
    EXPECT_EQ(form().offset, "24.906738");
    EXPECT_EQ(texts(form()), (std::vector<std::string>{"4000", "3990", "20000", "20050"}));
    EXPECT_FALSE(form().allowUserPoints.checked);
    EXPECT_FALSE(form().applied[0].enabled);
    EXPECT_FALSE(form().applied[1].enabled);
    EXPECT_TRUE(form().read[0].enabled);
    EXPECT_EQ(form().read[0].text, "Read");
}

// No stored calibration and a tester that does not answer look the same: defaults, N/A.
TEST_F(CalibrationTest, OpeningWithoutACalibrationShowsTheDefaults) {
    // Each open() replaces the previous Calibration, so both passes start from scratch. The
    // applied fields show the channel defaults 4000 and 20000, and the measured fields stay empty.
    for (bool answers : {true, false}) {
        store.answers = answers;
        open();
        EXPECT_EQ(form().date, "N/A");
        EXPECT_EQ(form().gain, "N/A");
        EXPECT_EQ(form().offset, "N/A");
        EXPECT_EQ(texts(form()), (std::vector<std::string>{"4000", "", "20000", ""}));
    }
    EXPECT_TRUE(prompts.shown().empty());
}

// On Current the headings swap and the stored record 510/500/2990/3000 is shown as
// 500/510/3000/2990 through pointsFromRecord. This overwrites the "3995" typed earlier. Read
// buttons are disabled for Current.
TEST_F(CalibrationTest, ChoosingAChannelReadsItAndFillsEachColumnWithItsQuantity) {
    store.records[1] = stored(2023, 11, 510, 500, 2990, 3000);
    open();
    form().measured[0].text = "3995";
    calibration->chooseChannel(1);
    EXPECT_EQ(store.reads, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(form().appliedHeading, "KT450");
    EXPECT_EQ(form().measuredHeading, "Multimeter");
    EXPECT_EQ(form().date, "2023/11");
    EXPECT_EQ(texts(form()), (std::vector<std::string>{"500", "510", "3000", "2990"}));
    EXPECT_FALSE(form().read[0].enabled);
    EXPECT_FALSE(form().read[1].enabled);

    // Back to VBUS, which has none: the measured fields are emptied.
    form().measured[1].text = "123";
    // Switching back reads channel 0 again. Its empty record leaves defaults and N/A, discarding
    // the "123" typed under Current.
    calibration->chooseChannel(0);
    EXPECT_EQ(store.reads, (std::vector<std::uint8_t>{0, 1, 0}));
    EXPECT_EQ(texts(form()), (std::vector<std::string>{"4000", "", "20000", ""}));
    EXPECT_EQ(form().date, "N/A");
    EXPECT_EQ(form().gain, "N/A");
    EXPECT_TRUE(form().read[0].enabled);
    EXPECT_TRUE(form().read[1].enabled);
}

// Unticking throws away the typed 700 and 2800, restores Current's defaults 500 and 3000, and
// disables the fields again.
TEST_F(CalibrationTest, AllowingUserPointsEnablesTheAppliedFieldsAndUntickingRestoresDefaults) {
    open();
    calibration->setAllowUserPoints(true);
    EXPECT_TRUE(form().applied[0].enabled);
    EXPECT_TRUE(form().applied[1].enabled);
    calibration->chooseChannel(1);
    form().applied[0].text = "700";
    form().applied[1].text = "2800";
    calibration->setAllowUserPoints(false);
    EXPECT_FALSE(form().applied[0].enabled);
    EXPECT_EQ(form().applied[0].text, "500");
    EXPECT_EQ(form().applied[1].text, "3000");
}

// Calibrate checks in its order; the first failure is the one message (error icon), nothing is
// written and nobody is asked to overwrite: the question comes only once every check passed.
TEST_F(CalibrationTest, CalibrateRefusesInOrder) {
    struct Case {
        int channel;
        std::vector<std::string> values;  // applied 1, measured 1, applied 2, measured 2
        std::string message;              // empty: accepted
    };
    const std::string incorrect1 = "\"To be applied value\" for point 1 is incorrect";
    const std::string incorrect2 = "\"To be applied value\" for point 2 is incorrect";
    // Point 1 is parsed and range-checked before point 2 is parsed, so "3799" with "x" reports
    // point 1. Then come the distance check, the measured fields, the 16-bit range, distinct
    // measured values, the gain and the offset. For example, 20000 against 24210 gives 16000 /
    // 20220 = 0.791296. For Current, 850 and 3350 become r1 and r2, so the gain is 1 and the
    // offset 850 - 500 = 350 mA.
    const Case cases[] = {
        {0, {"", "", "", ""}, incorrect1},
        {0, {"4k", "3990", "20000", "20050"}, incorrect1},
        {0,
         {"3799", "3990", "x", "20050"},
         "Invalid calibration point. Point 1 should be equal or greater than 3800."},
        {0, {"3800", "3990", "20000", "20050"}, ""},
        {0, {"4000", "3990", "", "20050"}, incorrect2},
        {0,
         {"4000", "3990", "21001", "20050"},
         "Invalid calibration point. Point 2 should be equal or less than 21000."},
        {0, {"4000", "3990", "21000", "20050"}, ""},
        {0,
         {"4000", "3990", "13999", "14000"},
         "Invalid calibration point. point 1 and point 2 should be at least 10000 apart."},
        {0, {"4000", "3990", "14000", "14100"}, ""},
        {0, {"4000", "", "20000", ""}, "Please carry out the measurement for point 1"},
        {0, {"4000", "3990", "20000", "-"}, "Please carry out the measurement for point 2"},
        {0, {"4000", "3990", "20000", ""}, "Please carry out the measurement for point 2"},
        {1,
         {"474", "510", "3000", "2990"},
         "Invalid calibration point. Point 1 should be equal or greater than 475."},
        {1,
         {"500", "510", "3151", "2990"},
         "Invalid calibration point. Point 2 should be equal or less than 3150."},
        {1,
         {"500", "510", "2499", "2990"},
         "Invalid calibration point. point 1 and point 2 should be at least 2000 apart."},
        {1, {"475", "510", "3150", "2990"}, ""},
        // 16-bit values only, and two different tester values.
        {0,
         {"4000", "40000", "20000", "20050"},
         "The measured value for point 1 is outside the tester's range (-32768 to 32767)."},
        {1,
         {"500", "510", "3000", "-32769"},
         "The measured value for point 2 is outside the tester's range (-32768 to 32767)."},
        {0,
         {"4000", "0", "20000", "0"},
         "Invalid calibration point. The measured values of point 1 and point 2 must differ."},
        // A point 2 reading 75 % off (only warned at Read) would store a gain of -8000.
        {0,
         {"4000", "5002", "20000", "5000"},
         "Invalid calibration. The gain would be -8000.000000; it must lie between 0.8 and 1.25. "
         "Check the applied and measured values; nothing was written."},
        {0,
         {"4000", "3990", "20000", "24210"},
         "Invalid calibration. The gain would be 0.791296; it must lie between 0.8 and 1.25. "
         "Check the applied and measured values; nothing was written."},
        {0, {"4000", "4000", "20000", "24000"}, ""},  // gain 0.8
        {0, {"4000", "4000", "20000", "16800"}, ""},  // gain 1.25
        {0,
         {"4000", "4000", "20000", "16790"},
         "Invalid calibration. The gain would be 1.250977; it must lie between 0.8 and 1.25. "
         "Check the applied and measured values; nothing was written."},
        // The offset may move a reading by a tenth of the channel's range: 2100 mV, 315 mA.
        {0, {"4000", "1900", "20000", "17900"}, ""},
        {0,
         {"4000", "1500", "20000", "17500"},
         "Invalid calibration. The offset would be 2500.000000 mV; it may move a reading by at "
         "most 2100 mV. Check the applied and measured values; nothing was written."},
        {1,
         {"500", "850", "3000", "3350"},
         "Invalid calibration. The offset would be 350.000000 mA; it may move a reading by at "
         "most 315 mA. Check the applied and measured values; nothing was written."},
        {1, {"500", "815", "3000", "3315"}, ""},
    };
    // Every case starts from empty records, no writes, no prompts and one queued Yes. An accepted
    // case therefore shows exactly the overwrite question and writes once, while a refused case
    // shows only its error.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "channel " << c.channel << ": " << c.values[0] << " " << c.values[1] << " "
                     << c.values[2] << " " << c.values[3]);
        // Keeping the records empty is what lets a refused case expect N/A: nothing was stored
        // before, and nothing was written.
        store.records = {};
        store.writes.clear();
        prompts.clear();
        prompts.answers = {true};
        open();
        calibration->chooseChannel(c.channel);
        typePoints(c.values[0], c.values[1], c.values[2], c.values[3]);
        const bool accepted = calibration->calibrate();
        EXPECT_EQ(accepted, c.message.empty());
        const std::vector<ShownMessage> expected{c.message.empty() ? question(kOverwrite)
                                                                   : error(c.message)};
        EXPECT_EQ(prompts.shown(), expected);
        EXPECT_EQ(store.writes.size(), c.message.empty() ? 1U : 0U);
        if (!c.message.empty()) {
            EXPECT_EQ(form().date, "N/A");
            EXPECT_EQ(form().gain, "N/A");
        }
    }
}

// The write carries the channel number, the date from the fixed clock, and the values in the
// channel's column order. For Current, (2990 - 510) / (3000 - 500) = 2480 / 2500 = 0.992.
// Afterwards the form shows the written date, gain and offset.
TEST_F(CalibrationTest, CalibrateWritesTheChannelsValuesWithTodaysDate) {
    struct Case {
        int channel;
        PointValues typed;
        std::vector<int> written;  // R1 T1 R2 T2
        const char* gain;
    };
    const Case cases[] = {
        {0, {4000, 3990, 20000, 20050}, {4000, 3990, 20000, 20050}, "0.996264"},
        {1, {500, 510, 3000, 2990}, {510, 500, 2990, 3000}, "0.992000"},
    };
    for (const Case& c : cases) {
        store.writes.clear();
        prompts.answers = {true};
        open();
        calibration->chooseChannel(c.channel);
        typePoints(std::to_string(c.typed.applied1), std::to_string(c.typed.measured1),
                   std::to_string(c.typed.applied2), std::to_string(c.typed.measured2));
        ASSERT_TRUE(calibration->calibrate());
        ASSERT_EQ(store.writes.size(), 1U);
        const MemoryStore::Write& w = store.writes[0];
        EXPECT_EQ(w.channel, c.channel);
        EXPECT_EQ(w.year, 2031);
        EXPECT_EQ(w.month, 7);
        EXPECT_EQ((std::vector<int>{w.values.r1, w.values.t1, w.values.r2, w.values.t2}),
                  c.written);
        EXPECT_EQ(form().date, "2031/07");
        EXPECT_EQ(form().gain, c.gain);
        EXPECT_EQ(form().offset, formatOffset(gainAndOffset(w.values)));
    }
}

// The form is filled from the stored record, so Calibrate passes every check and reaches the
// question. Answering No to both questions writes and resets nothing, and the stored date stays on
// show.
TEST_F(CalibrationTest, CalibrateAndResetNeedYes) {
    store.records[0] = stored(2024, 5, 4000, 3990, 20000, 20050);
    open();
    prompts.answers = {false, false};
    EXPECT_FALSE(calibration->calibrate());
    EXPECT_FALSE(calibration->reset());
    EXPECT_EQ(prompts.shown(), (std::vector<ShownMessage>{question(kOverwrite), question(kReset)}));
    EXPECT_TRUE(store.writes.empty());
    EXPECT_TRUE(store.resets.empty());
    EXPECT_EQ(form().date, "2024/05");
}

// Reset goes to the chosen channel (1). The form falls back to Current's defaults 500 and 3000
// with empty measured fields, and user points are unticked.
TEST_F(CalibrationTest, ResetClearsTheDialogAndTheChannel) {
    store.records[1] = stored(2024, 5, 510, 500, 2990, 3000);
    open();
    calibration->chooseChannel(1);
    calibration->setAllowUserPoints(true);
    form().applied[0].text = "600";
    prompts.answers = {true};
    EXPECT_TRUE(calibration->reset());
    EXPECT_EQ(store.resets, std::vector<std::uint8_t>{1});
    EXPECT_EQ(texts(form()), (std::vector<std::string>{"500", "", "3000", ""}));
    EXPECT_FALSE(form().allowUserPoints.checked);
    EXPECT_TRUE(form().applied[0].enabled);  // the fields keep their enabled state
    EXPECT_EQ(form().date, "N/A");
    EXPECT_EQ(form().gain, "N/A");
    EXPECT_EQ(form().offset, "N/A");
}

// A tester that does not confirm is reported, and the dialog keeps showing what is stored.
TEST_F(CalibrationTest, UnconfirmedWriteOrResetIsReported) {
    store.records[0] = stored(2024, 5, 4000, 3990, 20000, 20050);
    open();
    // The store stops answering only after open(), so the stored record is what the dialog shows.
    // Both questions get Yes, giving question, error, question, error.
    store.answers = false;
    prompts.answers = {true, true};
    EXPECT_FALSE(calibration->calibrate());
    EXPECT_FALSE(calibration->reset());
    const auto shown = prompts.shown();
    ASSERT_EQ(shown.size(), 4U);
    EXPECT_EQ(shown[1], error("The tester did not confirm the calibration; it may not have been "
                              "stored."));
    EXPECT_EQ(shown[3],
              error("The tester did not confirm the reset; its calibration may be unchanged."));
    EXPECT_EQ(form().date, "2024/05");
    EXPECT_EQ(form().gain, "0.996264");
    EXPECT_EQ(texts(form()), (std::vector<std::string>{"4000", "3990", "20000", "20050"}));
}

// The sampler repeats a single voltage, so the mean is that voltage × 1000; for example 3.99 V
// shows "3990". Only point 2 is compared with its applied value (20000), using the 20 % rule from
// ClosenessOfPoint2.
TEST_F(CalibrationTest, ReadPointsShowTheMeanAndWarnWhenPoint2IsFarOff) {
    struct Case {
        std::size_t point;
        float volts;
        std::string shown;
        bool warned;
    };
    const Case cases[] = {
        {0, 3.99F, "3990", false},  // point 1 has no closeness check
        {0, 2.0F, "2000", false},
        {1, 16.0F, "16000", false},  // 20 % off
        {1, 15.8F, "15800", true},   // 21 % off: warned, still shown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        prompts.clear();
        open();
        // The fixture's sampler is reused, so its queue is replaced for every case.
        sampler.voltages = {c.volts};
        calibration->read(c.point, sampler);
        EXPECT_EQ(form().measured[c.point].text, c.shown);
        EXPECT_EQ(form().read[c.point].text, "Read");
        EXPECT_TRUE(form().read[c.point].enabled);
        EXPECT_FALSE(form().reading);
        EXPECT_EQ(prompts.shown(), c.warned ? std::vector<ShownMessage>{error(kNotCloseMessage)}
                                            : std::vector<ShownMessage>{});
    }
}

// Readings that stop coming (the source or the tester went away during a Read) measure nothing:
// averaging the last voltage seen would give a point that was never measured.
TEST_F(CalibrationTest, ReadWhoseReadingsStopMeasuresNothing) {
    // With an empty queue the first sample already fails. The earlier "3990" is kept, and the read
    // ends with the stopped-readings error.
    open();
    form().measured[0].text = "3990";
    sampler.voltages.clear();
    calibration->read(0, sampler);
    EXPECT_EQ(form().measured[0].text, "3990");
    EXPECT_EQ(form().read[0].text, "Read");
    EXPECT_FALSE(form().reading);
    EXPECT_EQ(prompts.shown(), std::vector<ShownMessage>{error(kReadingStoppedMessage)});
}

// beginRead validates both applied points in Calibrate's order, whichever point is being read:
// reading point 2 with a bad point 1 still reports point 1. A refusal leaves the button at Read,
// enabled, and the measured field empty.
TEST_F(CalibrationTest, ReadChecksTheAppliedPointsFirst) {
    struct Case {
        std::size_t point;
        std::string applied1;
        std::string applied2;
        std::string message;
    };
    const Case cases[] = {
        {0, "abc", "20000", "\"To be applied value\" for point 1 is incorrect"},
        {0, "3799", "x",
         "Invalid calibration point. Point 1 should be equal or greater than 3800."},
        {1, "3799", "x",
         "Invalid calibration point. Point 1 should be equal or greater than 3800."},
        {1, "4000", "", "\"To be applied value\" for point 2 is incorrect"},
        {1, "4000", "21001",
         "Invalid calibration point. Point 2 should be equal or less than 21000."},
        {1, "5000", "14999",
         "Invalid calibration point. point 1 and point 2 should be at least 10000 apart."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        prompts.clear();
        open();
        calibration->setAllowUserPoints(true);
        form().applied[0].text = c.applied1;
        form().applied[1].text = c.applied2;
        EXPECT_FALSE(calibration->beginRead(c.point));
        EXPECT_EQ(prompts.shown(), std::vector<ShownMessage>{error(c.message)});
        EXPECT_EQ(form().read[c.point].text, "Read");
        EXPECT_TRUE(form().read[c.point].enabled);
        EXPECT_EQ(form().measured[c.point].text, "");
    }
}

// While the samples are taken the button shows "Wait", and no other action takes effect.
TEST_F(CalibrationTest, OnlyOneReadAtATime) {
    // While a read runs, other reads, channel changes, the user-points box, Calibrate and Reset
    // are all ignored without any prompt. The channel stays 0 and the store is not read again.
    open();
    ASSERT_TRUE(calibration->beginRead(1));
    EXPECT_EQ(form().read[1].text, "Wait");
    EXPECT_FALSE(form().read[1].enabled);
    EXPECT_FALSE(calibration->beginRead(1));
    EXPECT_FALSE(calibration->beginRead(0));
    calibration->chooseChannel(1);
    calibration->setAllowUserPoints(true);
    prompts.answers = {true, true};
    EXPECT_FALSE(calibration->calibrate());
    EXPECT_FALSE(calibration->reset());
    EXPECT_EQ(form().channel, 0);
    EXPECT_FALSE(form().allowUserPoints.checked);
    EXPECT_TRUE(prompts.shown().empty());
    EXPECT_EQ(store.reads.size(), 1U);

    // A finishRead for a point other than the running one is dropped. The matching one fills the
    // field and restores the button. abandonRead ends a read without any value.
    calibration->finishRead(0, 1234);  // not the running one
    EXPECT_EQ(form().measured[0].text, "");
    calibration->finishRead(1, 19990);
    EXPECT_EQ(form().measured[1].text, "19990");
    EXPECT_EQ(form().read[1].text, "Read");
    EXPECT_TRUE(calibration->beginRead(0));
    calibration->abandonRead();
    EXPECT_EQ(form().read[0].text, "Read");
    EXPECT_TRUE(form().read[0].enabled);
    EXPECT_EQ(form().measured[0].text, "");
}

// Current has no Read, so both points are refused silently and no reading starts.
TEST_F(CalibrationTest, CurrentChannelHasNoRead) {
    open();
    calibration->chooseChannel(1);
    EXPECT_FALSE(calibration->beginRead(0));
    EXPECT_FALSE(calibration->beginRead(1));
    EXPECT_FALSE(form().reading);
    EXPECT_TRUE(prompts.shown().empty());
}
