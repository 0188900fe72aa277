// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "pdtrace/generator_input.h"
#include "pdtrace/trace_store.h"
#include "tester/tester_connection.h"

namespace wattline {

// What a send needs besides the input: the tester, the trace store whose pending send marker
// finds the message's trace line, and two questions for a failed send's message.
struct GeneratorTarget {
    TesterConnection& tester;
    TraceStore& store;
    std::function<bool()> deviceUnderTestReady;  //!< a source attached and its profiles read
    std::function<bool()> testerConnected;       //!< false once the tester is gone
};

// The result of one "Send Message".
struct SendOutcome {
    enum class Kind {
        Refused,  //!< the input failed a check; nothing was sent
        Failed,   //!< the tester did not report success
        Sent,
    };
    Kind kind = Kind::Refused;
    std::string message;         //!< what to show for Refused and Failed
    std::string_view title;      //!< its title
    bool hardResetLine = false;  //!< the "Hard Reset" line was appended to the store
};

// The message shown when the tester did not report success.
std::string_view sendFailureMessage(bool deviceUnderTestReady, bool testerConnected);

// Checks and converts the input of the type's form (the fields show the corrected texts
// afterwards), sets the pending send marker, and hands the message to the tester. A refused or
// failed send leaves no pending send; a sent hard reset adds its own trace line.
// Runs on one thread per store; blocks for the tester's reply (up to its reply time-out).
SendOutcome sendGeneratedMessage(std::string_view typeName, GeneratorFields& fields,
                                 const GeneratorTarget& target);

// When "Send Message" can be pressed: never during a send; at once after a refused or failed
// one; after a sent one only once the trace has gone quiet for a whole interval of the
// re-enable timer (so between one and two intervals after the last trace record). The owner
// runs the timer and calls tick() at every interval; takeActivity answers whether a trace
// record was accepted since it was last asked, and clears that.
class SendButtonGate {
public:
    static constexpr std::chrono::milliseconds kQuietInterval{1050};

    explicit SendButtonGate(std::function<bool()> takeActivity)
        : takeActivity_(std::move(takeActivity)) {}

    void sendStarted() { enabled_ = false; }
    // True when the timer is to start over from now (the message went out).
    bool sendFinished(SendOutcome::Kind outcome);
    void tick();

    bool enabled() const { return enabled_; }

private:
    std::function<bool()> takeActivity_;
    bool enabled_ = true;
};

}  // namespace wattline
