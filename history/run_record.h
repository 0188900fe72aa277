// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wattline::history {

enum class TestKind { Sweep, Step, Realtime, Qualify };
// "sweep", "step", "realtime", "qualify": the names the database and the command line use.
std::string_view testKindName(TestKind kind);
std::optional<TestKind> parseTestKind(std::string_view name);

// A run's or a row's verdict. The real-time graph judges nothing.
enum class Verdict { Pass, Fail, None };
std::string_view verdictName(Verdict verdict);  // "pass", "fail", "none"
std::optional<Verdict> parseVerdict(std::string_view name);

// The tester a run was measured with. Calibration dates are empty when the tester keeps none
// (a KT410) or could not be asked.
struct TesterIdentity {
    std::string model;  //!< "KT450", or the model code for an unknown model
    std::string serial;
    std::string firmware;          //!< "4.6"
    std::string hardwareRevision;  //!< "2.1"
    std::string vbusCalibrated;    //!< "2026/03", "N/A" when never calibrated
    std::string currentCalibrated;

    bool operator==(const TesterIdentity&) const = default;
};

// One row of a result. What a test does not measure stays empty: a sweep step has its load,
// the total current measured, power and limits, a step response sample a time, a real-time
// sample a time and total current.
struct RunRow {
    double voltageV = 0.0;
    std::optional<double> currentMa;   //!< the load set (sweep) or the total current (real-time)
    std::optional<double> measuredMa;  //!< sweep: the total current read with the voltage
    std::optional<double> powerW;
    std::optional<double> timeUs;
    std::optional<double> lowerV;
    std::optional<double> upperV;
    Verdict verdict = Verdict::None;
    std::string note;  //!< why a failing row fails

    bool operator==(const RunRow&) const = default;
};

// One stored test run, as it was measured.
struct Run {
    std::int64_t id = 0;  //!< given by the store
    std::string timeUtc;  //!< "2026-12-13T11:20:05Z"
    TesterIdentity tester;
    std::vector<std::string> profiles;  //!< the source's profile list, one line per profile
    std::string fingerprint;  //!< of the profile list (runs on one charger model share it)
    std::string label;        //!< the user's name for the device under test
    TestKind test = TestKind::Sweep;
    std::vector<std::pair<std::string, std::string>> parameters;  //!< name, value as shown
    std::string summary;                                          //!< the summary line
    std::vector<RunRow> rows;
    Verdict verdict = Verdict::Fail;
    bool complete = false;

    bool operator==(const Run&) const = default;
};

// What a list of runs shows of each.
struct RunSummary {
    std::int64_t id = 0;
    std::string timeUtc;
    std::string label;
    std::string fingerprint;
    TestKind test = TestKind::Sweep;
    Verdict verdict = Verdict::Fail;
    bool complete = false;
};

// A stable fingerprint of a profile list: 16 hexadecimal digits (64-bit FNV-1a over the lines).
// The same offers give the same fingerprint on every machine and in every version.
std::string profileFingerprint(const std::vector<std::string>& profiles);

// The overall verdict of a judged test: PASS only for a complete run with rows that all pass (a
// stopped run has not shown compliance).
Verdict overallVerdict(const std::vector<RunRow>& rows, bool complete);

// Now as "YYYY-MM-DDTHH:MM:SSZ".
std::string utcNow();

}  // namespace wattline::history
