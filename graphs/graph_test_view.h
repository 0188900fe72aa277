// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "monitor/port_status.h"

namespace wattline {

// Why a test ended.
enum class TestEnd {
    Completed,       //!< the sweep reached the current limit, or the capture came back
    Stopped,         //!< the Stop button (or the program) asked
    TestIdle,        //!< the test idle flag was raised (Graph Type changed, the time is up)
    Detached,        //!< the source went away
    ProfileChanged,  //!< the source renegotiated during a sweep
    NotRun,          //!< the test could not run (firmware, not available)
    Incomplete,      //!< the step response capture did not come back whole
};

// What a finished test hands back.
struct TestOutcome {
    GraphType type = GraphType::RealTimeVoltage;
    TestEnd end = TestEnd::Completed;
    int stepsMeasured = 0;  //!< sweep steps whose voltage was read at the end of the step time
    int stepsFailed = 0;
    int realReadings = 0;  //!< real-time: readings received (the rest is filled in)
    double seconds = 0.0;  //!< real-time: how long the loop ran
    std::string summary;   //!< the summary line as it stood at the end

    double realReadingsPerSecond() const { return seconds > 0.0 ? realReadings / seconds : 0.0; }
};

// One measured step of a sweep, judged against its limits.
struct SweepStep {
    std::uint16_t currentMa = 0;
    float voltage = 0.0F;
    bool hasLimits = false;
    float lower = 0.0F;
    float upper = 0.0F;
    int measuredMa = -1;  //!< total current read with the voltage
    bool pass = false;
    std::string reason;  //!< why it fails
};

// Where a running sweep is: the step it holds now (1-based) of all its steps, that step's load
// and the time the steps from this one on take.
struct SweepProgress {
    int step = 0;
    int steps = 0;
    std::uint16_t currentMa = 0;
    std::chrono::milliseconds left{0};
};

// A reading that the real-time graph received from the monitoring loop.
struct RealReading {
    float timeMs = 0.0F;
    float voltage = 0.0F;
    std::uint16_t totalMa = 0;
    std::int64_t clockUs = 0;      //!< when it was seen, on the session clock the trace lines share
    std::uint16_t internalMa = 0;  //!< the internal load's current
    std::uint16_t loopbackMa = 0;  //!< the loopback port's current (at 5 V)
};

// What a test thread shows. The window implements it by posting each call to its own thread, in
// call order; the command-line tool prints.
class GraphTestView {
public:
    GraphTestView() = default;
    GraphTestView(const GraphTestView&) = delete;
    GraphTestView& operator=(const GraphTestView&) = delete;
    virtual ~GraphTestView() = default;

    virtual void setSummary(const std::string& text) = 0;
    // Real readings per second of the running real-time graph; a negative rate empties the line.
    virtual void setReadingRate(double perSecond) = 0;
    // Repaint the graph area now.
    virtual void redraw() = 0;
    virtual void showMessage(const std::string& text, const std::string& title) = 0;
    // The thread's last call: the window returns to Idle.
    virtual void testEnded(const TestOutcome& outcome) = 0;

    virtual void stepMeasured(const SweepStep& step) { (void)step; }
    virtual void sweepProgress(const SweepProgress& progress) { (void)progress; }
    virtual void realReading(const RealReading& reading) { (void)reading; }
};

}  // namespace wattline
