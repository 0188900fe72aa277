// SPDX-License-Identifier: GPL-3.0-or-later
// The connection without a link (InlineTester) against the same tester over a real
// pseudo-terminal: every outcome must match, as the fuzzers rely on the inline mode to stand for
// the real one.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <sstream>

#include "peer_fixture.h"
#include "tester/tester_connection.h"

using namespace wattline;
using namespace wattline::testing;

namespace {

using Handler = ScriptedPeer::Handler;

// The handler's answers on the calling thread: each request's answer is read back in reads of
// the size the connection asks for, then silence.
class InlineHandler final : public InlineTester {
public:
    // The handler is called for the requests in the written frames, and its reply frames are read
    // back later.
    explicit InlineHandler(Handler handler) : handler_(std::move(handler)) {}

    // Each complete request payload that the receiver finds in the written bytes is answered at
    // once, on the caller's thread. The reply frames are appended back to back, so later reads see
    // one byte stream, just as the peer's writes arrive over the pseudo-terminal. The write itself
    // never fails.
    bool write(std::span<const std::uint8_t> frame) override {
        receiver_.push(frame, [this](std::span<const std::uint8_t> payload) {
            for (const Bytes& bytes : handler_(Bytes(payload.begin(), payload.end()))) {
                pending_.insert(pending_.end(), bytes.begin(), bytes.end());
            }
        });
        return true;
    }
    // Bytes are moved from the front of the queue until bytes holds wanted of them. For example,
    // wanted 6 with 9 queued moves 6 and leaves 3 for the next read. Nothing is waited for: once
    // the queue is empty, a bytes vector that is still empty gives Silence at once.
    Read read(std::size_t wanted, std::vector<std::uint8_t>& bytes) override {
        while (bytes.size() < wanted && !pending_.empty()) {
            bytes.push_back(pending_.front());
            pending_.pop_front();
        }
        return bytes.empty() ? Read::Silence : Read::Bytes;
    }
    std::string description() const override { return "inline tester"; }

private:
    // This is the same handler the pseudo-terminal peer uses, so both runs get identical answers.
    Handler handler_;
    // The receiver cuts the written byte stream into request payloads.
    FrameReceiver receiver_;
    // These are reply bytes not yet read, in the order the handler produced them.
    std::deque<std::uint8_t> pending_;
};

// What a session shows: identity, settings, profiles, a load change, notifications and trace
// records, as one text to compare.
std::string session(TesterConnection& connection) {
    std::ostringstream out;
    std::vector<int> codes;
    // The codes are printed only at the end, so both the notifications and their order must match
    // between the two runs.
    const bool connected = connection.connect("KTPD0001", [&codes](int code) {
        codes.push_back(code);  // the worker has run it before the command returns
    });
    // Identity and settings are printed before the connection result is checked, so even a failed
    // connect compares what the connection holds.
    out << "connected " << connected << " model " << int{connection.modelCode()} << " hardware "
        << int{connection.hardwareCode()} << " firmware " << int{connection.firmwareVersion()}
        << "\n";
    const TesterSettings s = connection.settings();
    out << "settings " << int{s.loopbackEnabled} << ' ' << s.standardPortLimit << ' '
        << s.sinkCap2Voltage << ' ' << s.sinkCap2Current << ' ' << int{s.holdLoad} << "\n";
    // Without a connection the text ends after the identity and settings lines.
    if (!connected) {
        return out.str();
    }
    std::vector<TraceRecord> records;
    // Trace mode is on from here to the setTraceMode(false) below, so trace records that arrive
    // during the profile, load and measurement commands are collected.
    connection.setTraceMode(true, [&records](const TraceRecord& r) { records.push_back(r); });
    SourceProfiles profiles;
    // Every one of the kSlots slots is printed, including slots the reply did not fill, so
    // leftover values must match as well.
    out << "profiles " << connection.getSourceProfiles(profiles) << ' ' << int{profiles.count};
    for (std::size_t i = 0; i < SourceProfiles::kSlots; ++i) {
        out << ' ' << profiles.entries[i].word << '/' << profiles.entries[i].minMv << '/'
            << profiles.avsHighMa[i];
    }
    out << "\nload " << connection.setLoad(1000);
    Measurements m;
    out << " measurements " << connection.getMeasurements(m) << ' ' << m.vbusMv;
    connection.setTraceMode(false);
    out << "\nnotifications";
    for (int code : codes) {
        out << ' ' << code;
    }
    out << "\nrecords";
    for (const TraceRecord& r : records) {
        // Only bytes 0 and 35 of each record are printed.
        out << ' ' << int{r[0]} << '/' << int{r[35]};
    }
    connection.disconnect();
    return out.str();
}

// The payload is code 0x0B, the count, a spare zero, then seven entries of four little-endian
// 16-bit fields: word firstWord+i, 5000+i, 20000 and 3000. For example, firstWord 0x0457 gives
// words 0x0457 to 0x045D.
Bytes profileFrame(std::uint8_t count, std::uint16_t firstWord) {
    Bytes payload{0x0B, count, 0};
    for (std::uint16_t i = 0; i < 7; ++i) {
        const auto word = static_cast<std::uint16_t>(firstWord + i);
        for (const std::uint16_t v :
             {word, std::uint16_t(5000 + i), std::uint16_t(20000), std::uint16_t(3000)}) {
            payload.push_back(static_cast<std::uint8_t>(v & 0xFF));
            payload.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
    return frameOf(payload);
}

struct Scenario {
    const char* name;
    // The answer gets the iteration's script and the request payload, and returns the frames to
    // write back.
    std::function<std::vector<Bytes>(const TesterScript&, const Bytes&)> answer;
};

}  // namespace

TEST(InlineConnectionTest, SameOutcomesAsOverARealLink) {
    // The payload is code 0x24 followed by the 36 bytes 1 to 36.
    Bytes trace{0x24};
    for (std::uint8_t i = 0; i < 36; ++i) {
        trace.push_back(static_cast<std::uint8_t>(i + 1));
    }
    const Scenario scenarios[] = {
        {"plain", [](const TesterScript& s, const Bytes& r) { return s.answer(r); }},
        {"profiles in two frames, one PD-AVS",
         [](const TesterScript& s, const Bytes& r) {
             // Both frames declare a count of 9, so the connection has to join seven entries from
             // the first frame with the second frame.
             return r[0] == 0x0B
                        ? std::vector<Bytes>{profileFrame(9, 0x0450), profileFrame(9, 0x0457)}
                        : s.answer(r);
         }},
        {"notification and trace record before each reply",
         [&trace](const TesterScript& s, const Bytes& r) {
             // Every request, the identity request included, is preceded by a 0x22 notification
             // frame and a trace frame.
             auto out = std::vector<Bytes>{frameOf({0x22}), frameOf(trace)};
             for (const Bytes& b : s.answer(r)) {
                 out.push_back(b);
             }
             return out;
         }},
        {"noise and a reply of another code first",
         [](const TesterScript& s, const Bytes& r) {
             // The first string is raw bytes not built by frameOf. The second is a complete 0x0C
             // frame sent ahead of whatever reply the request really gets.
             auto out = std::vector<Bytes>{Bytes{0x55, 0x03, 0x02, 0x01, 0x7F, 0x7E, 0x03},
                                           frameOf({0x0C, 0, 25, 0x88, 0x13})};
             for (const Bytes& b : s.answer(r)) {
                 out.push_back(b);
             }
             return out;
         }},
        {"a wrong code for every measurement",
         [](const TesterScript& s, const Bytes& r) {
             // Every 0x0C request is answered with a frame whose code is 0x0B, so the measurement
             // command sees only a reply of the wrong code.
             return r[0] == 0x0C ? std::vector<Bytes>{frameOf({0x0B, 0, 0})} : s.answer(r);
         }},
        {"identity of an old KT410",
         [](const TesterScript&, const Bytes& r) {
             // The fresh script has no settings, so every setting read gets the default two zero
             // bytes instead of the values set below.
             TesterScript old;
             old.model = 10;
             old.firmware = 37;
             return old.answer(r);
         }},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        TesterScript script;
        // The map goes from setting index to value bytes. Indexes missing from it are answered
        // with {0, 0}.
        script.settings[0] = {0x05};
        script.settings[2] = {0xB8, 0x0B};
        script.settings[9] = {0x88, 0x13, 0xD0, 0x07};
        script.settings[22] = {0x01};
        // The lambda captures by reference, so the peer thread and the inline tester both answer
        // from this iteration's script and scenario.
        const Handler handler = [&](const Bytes& request) {
            return scenario.answer(script, request);
        };

        ScriptedPeer peer;
        peer.setHandler(handler);
        platform::PathPortOpener opener(peer.path());
        TesterConnection threaded(opener);
        const std::string overLink = session(threaded);
        // The link run must connect; two failed connects that match would prove little.
        ASSERT_TRUE(overLink.starts_with("connected 1")) << overLink;

        // The same handler runs on the calling thread, with no pseudo-terminal or worker in
        // between.
        InlineHandler tester(handler);
        TesterConnection inlined(tester);
        EXPECT_EQ(session(inlined), overLink);
    }
}

TEST(InlineConnectionTest, TesterGoneEndsTheWaitAndFailsLaterCommands) {
    class GoneAfterIdentify final : public InlineTester {
    public:
        bool write(std::span<const std::uint8_t> frame) override {
            // Byte 2 of the written frame is kept, and the checks in read compare it to the
            // identity code 0x01.
            written_ = frame[2];
            return true;
        }
        Read read(std::size_t, std::vector<std::uint8_t>& bytes) override {
            // The first read after an identity request returns the whole reply frame at once,
            // whatever size was asked for.
            if (written_ == 0x01 && !answered_) {
                answered_ = true;
                const Bytes reply = frameOf({0x01, 20, 46});
                bytes.insert(bytes.end(), reply.begin(), reply.end());
                return Read::Bytes;
            }
            // There is silence before anything is written and after the identity reply. Any later
            // request gets Gone, so the tester disappears during connect.
            return written_ == 0 || written_ == 0x01 ? Read::Silence : Read::Gone;
        }
        std::string description() const override { return "inline tester"; }

    private:
        std::uint8_t written_ = 0;
        bool answered_ = false;
    };
    GoneAfterIdentify tester;
    TesterConnection connection(tester);
    // The test expects connect to succeed, with the lost link reported only through linkLost.
    ASSERT_TRUE(connection.connect("KTPD0001", nullptr));
    EXPECT_TRUE(connection.linkLost());
    PortStatusReply status;
    EXPECT_FALSE(connection.getPortStatus(status));
    EXPECT_FALSE(connection.setTraceMode(false));
}
