// SPDX-License-Identifier: GPL-3.0-or-later
// The trace store: appends from the link worker, selected objects, time stamps, the ring, Clear
// Log, export.
#include "pdtrace/trace_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <new>
#include <thread>

#include "pdtrace/trace_details.h"

#include "pdtrace/trace_export.h"

using namespace wattline;

// Allocations on this thread, counted by replacing the global operator new. Sanitizers bring
// their own allocator, so there the count is not taken.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WATTLINE_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define WATTLINE_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef WATTLINE_COUNTS_ALLOCATIONS
#define WATTLINE_COUNTS_ALLOCATIONS 1
#endif

#if WATTLINE_COUNTS_ALLOCATIONS
namespace {
thread_local std::size_t tAllocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    ++tAllocations;
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}
// Not inlined: the compiler would take the free() for a mismatch with new at each delete.
[[gnu::noinline]] void operator delete(void* block) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
#endif

namespace {

TraceRecord record(std::initializer_list<std::uint8_t> bytes) {
    TraceRecord r{};
    std::copy(bytes.begin(), bytes.end(), r.begin());
    return r;
}

const TraceRecord kCaps = record({0xA1, 0x21, 0x2C, 0x91, 0x01, 0x08, 0x2C, 0xD1, 0x02, 0x00});
const TraceRecord kGoodCrc = record({0x41, 0x00});
const TraceRecord kExtended = record({0x8F, 0x93, 0x06, 0x80, 0x11, 0x22});

std::vector<std::string> texts(const TraceStore& store) {
    std::vector<std::string> out;
    for (const auto& line : store.lines(0, store.count())) {
        out.push_back(line.text);
    }
    return out;
}

std::string exported(const TraceStore& store) {
    std::string file;
    EXPECT_TRUE(writeTraceCsv(store, [&file](std::string_view piece) {
        file += piece;
        return true;
    }));
    return file;
}

// What the store should hold, line by line, kept beside it.
struct HeldLine {
    std::uint64_t sequence;
    std::string text;
    std::uint8_t selectedObject;
    std::int64_t timeUs;
};

class StoreModel {
public:
    explicit StoreModel(TraceStore& store) : store_(store), next_(store.sequenceRange().end) {}

    void append(const std::string& text, std::int64_t timeUs) {
        store_.append(text, timeUs);
        held_.push_back({next_++, text, 1, timeUs});
        if (held_.size() == store_.capacity()) {
            held_.pop_front();
        }
    }
    // A pick for a line held, or for one gone (then nothing changes).
    void select(std::uint64_t sequence, std::uint8_t object) {
        store_.selectObject(sequence, object);
        for (HeldLine& line : held_) {
            if (line.sequence == sequence) {
                line.selectedObject = object;
            }
        }
    }
    void clear() {
        store_.clear();
        held_.clear();
    }
    std::uint64_t next() const { return next_; }

    // Every way of reading the store agrees with the lines held.
    void check() const {
        ASSERT_EQ(store_.count(), held_.size());
        const LogSequenceRange range = store_.sequenceRange();
        EXPECT_EQ(range.end, next_);
        EXPECT_EQ(range.end - range.first, held_.size());
        const auto lines = store_.lines(0, store_.capacity());
        ASSERT_EQ(lines.size(), held_.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            ASSERT_EQ(lines[i].sequence, held_[i].sequence) << i;
            ASSERT_EQ(lines[i].position, i);
            ASSERT_EQ(lines[i].text, held_[i].text) << "sequence " << held_[i].sequence;
            ASSERT_EQ(lines[i].selectedObject, held_[i].selectedObject) << held_[i].sequence;
            ASSERT_EQ(lines[i].timeUs, held_[i].timeUs) << held_[i].sequence;
        }
        std::size_t visited = 0;
        store_.forEachLine([&](std::string_view text) {
            ASSERT_LT(visited, held_.size());
            EXPECT_EQ(text, held_[visited++].text);
        });
        EXPECT_EQ(visited, held_.size());
        if (!held_.empty()) {
            const std::size_t middle = held_.size() / 2;
            const auto from = store_.linesFrom(held_[middle].sequence, 3);
            ASSERT_EQ(from.size(), std::min<std::size_t>(3, held_.size() - middle));
            EXPECT_EQ(from[0].text, held_[middle].text);
            EXPECT_EQ(store_.linesFrom(0, 1).at(0).sequence, held_.front().sequence);
        }
        EXPECT_TRUE(store_.linesFrom(next_, 16).empty());
    }

private:
    TraceStore& store_;
    std::deque<HeldLine> held_;
    std::uint64_t next_;
};

// A line of its own text for each number, from empty to the longest the store keeps.
std::string lineOfLength(std::uint64_t n, std::size_t length) {
    std::string text(length, ' ');
    for (std::size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>('!' + (n * 31 + i) % 94);
    }
    return text;
}

std::size_t spreadLength(std::uint64_t n) {
    return static_cast<std::size_t>(n * 7919 % (TraceStore::kMaxLineChars + 1));
}

}  // namespace

TEST(TraceStore, AcceptsRecordsMarksTheSentOneAndKeepsActivity) {
    TraceStore store(64);
    EXPECT_FALSE(store.takeActivity());
    EXPECT_FALSE(store.accept(record({0x00, 0x00, 0x12})));  // all-zero header
    EXPECT_FALSE(store.takeActivity());
    EXPECT_EQ(store.count(), 0U);

    store.expectSend(1);  // GoodCRC
    EXPECT_TRUE(store.accept(kCaps));
    EXPECT_TRUE(store.accept(kGoodCrc));
    EXPECT_TRUE(store.accept(kGoodCrc));
    EXPECT_TRUE(store.takeActivity());
    EXPECT_FALSE(store.takeActivity());
    EXPECT_EQ(store.pendingSend().code, kNoPendingSend);
    store.expectRawSend(0x938F);
    store.append(kHardResetTraceLine);
    EXPECT_TRUE(store.accept(kExtended));
    EXPECT_EQ(store.pendingSend().customHeader, 0x938F);
    EXPECT_EQ(texts(store),
              (std::vector<std::string>{
                  "0,Source_Capabilities,DFP,Source,3.0,0,2,0x0801912C 0x0002D12C,"
                  "0xA1212C9101082CD10200",
                  "1,GoodCRC,UFP,Sink,2.0,0,0, ,0x4100", "0,GoodCRC,UFP,Sink,2.0,0,0, ,0x4100",
                  "1,Hard Reset, , , , , , , ",
                  "1,Sink_Capabilities_Extended,UFP,Source,3.0,1,1,0x1122,0x8F9306801122"}));

    // A failed send leaves nothing pending.
    store.expectSend(1);
    store.cancelExpectedSend();
    EXPECT_TRUE(store.accept(kGoodCrc));
    EXPECT_EQ(store.lines(5, 1).at(0).text.front(), '0');
}

TEST(TraceStore, FullStoreDropsTheOldestLine) {
    TraceStore store;  // the tracer's size: 200,001 slots, 200,000 lines
    ASSERT_EQ(store.capacity(), 200001U);
    for (int i = 0; i < 200001; ++i) {
        store.append("0,Line," + std::to_string(i));
    }
    EXPECT_EQ(store.count(), 200000U);
    const auto oldest = store.lines(0, 2);
    ASSERT_EQ(oldest.size(), 2U);
    EXPECT_EQ(oldest[0].text, "0,Line,1");
    EXPECT_EQ(oldest[0].position, 0U);
    EXPECT_EQ(oldest[1].position, 1U);
    const auto newest = store.lines(199999, 16);
    ASSERT_EQ(newest.size(), 1U);
    EXPECT_EQ(newest[0].text, "0,Line,200000");
    EXPECT_EQ(newest[0].position, 199999U);
}

TEST(TraceStore, SelectedObjectsFollowTheirLines) {
    TraceStore store(4);  // three lines at most
    store.accept(kCaps);
    store.accept(kCaps);
    auto held = store.lines(0, 16);
    ASSERT_EQ(held.size(), 2U);
    EXPECT_EQ(held[1].selectedObject, 1);
    store.selectObject(held[1].sequence, 2);
    store.accept(kGoodCrc);
    store.accept(kGoodCrc);  // drops the first line: the picked one moves to position 0
    held = store.lines(0, 16);
    ASSERT_EQ(held.size(), 3U);
    EXPECT_EQ(held[0].selectedObject, 2);
    EXPECT_EQ(held[1].selectedObject, 1);

    // A pick for a line that is gone changes nothing, not even the slot's next line.
    const std::uint64_t gone = held[0].sequence;
    store.accept(kCaps);
    store.accept(kCaps);
    store.accept(kCaps);
    store.selectObject(gone, 2);
    for (const auto& line : store.lines(0, 16)) {
        EXPECT_EQ(line.selectedObject, 1);
    }
}

TEST(TraceStore, ClearEmptiesTheLinesButKeepsThePendingSend) {
    TraceStore store(64);
    store.accept(kCaps);
    store.selectObject(store.lines(0, 1)[0].sequence, 2);
    store.expectRawSend(0x0041);
    store.clear();
    EXPECT_EQ(store.count(), 0U);
    EXPECT_TRUE(store.lines(0, 16).empty());
    EXPECT_EQ(store.pendingSend().code, kPendingCustom);
    store.accept(kCaps);
    EXPECT_EQ(store.lines(0, 1)[0].selectedObject, 1) << "a new line starts at object 1";
}

TEST(TraceExport, FileByteForByte) {
    TraceStore store(64);
    EXPECT_EQ(exported(store),
              "Message Type,Port Data Role,Port Power Role,Specification Revision,Message ID,"
              "Number of Data Objects,Data,Raw Message\r\n");
    store.expectSend(33);
    store.accept(kCaps);
    store.accept(kGoodCrc);
    store.append(kHardResetTraceLine);
    EXPECT_EQ(exported(store),
              "Message Type,Port Data Role,Port Power Role,Specification Revision,Message ID,"
              "Number of Data Objects,Data,Raw Message\r\n"
              "Source_Capabilities,DFP,Source,3.0,0,2,0x0801912C 0x0002D12C,"
              "0xA1212C9101082CD10200\r\n"
              "GoodCRC,UFP,Sink,2.0,0,0, ,0x4100\r\n"
              "Hard Reset, , , , , , , \r\n");

    // A failing sink stops the export and says so.
    int calls = 0;
    EXPECT_FALSE(writeTraceCsv(store, [&calls](std::string_view) {
        ++calls;
        return false;
    }));
    EXPECT_EQ(calls, 1);
}

// The link worker appends while the window reads rows, exports and clears: every line read is
// whole and the store ends consistent.
TEST(TraceStore, AppendsFromAnotherThreadStayWhole) {
    TraceStore store(1000);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 20000; ++i) {
            store.accept(i % 2 ? kCaps : kGoodCrc);
        }
        done = true;
    });
    int cleared = 0;
    while (!done.load()) {
        for (const auto& line : store.lines(0, 16)) {
            ASSERT_TRUE(line.text.ends_with("0x4100") || line.text.ends_with("0200")) << line.text;
        }
        const std::string file = exported(store);
        ASSERT_TRUE(file.ends_with("\r\n"));
        if (++cleared % 50 == 0) {
            store.clear();
        }
    }
    worker.join();
    EXPECT_LE(store.count(), 999U);
}

// Each line keeps the time its record arrived at, on the clock the real-time graph shares; the
// times stay with their lines through the ring and never reach the export.
TEST(TraceTimes, LinesAreStampedWhenTheyArriveAndKeepTheirTimes) {
    SessionClock clock;
    clock.startTracing();
    TraceStore store(4, clock);  // three lines at most
    std::vector<std::pair<std::int64_t, std::int64_t>> windows;
    for (const TraceRecord& r : {kCaps, kGoodCrc, kCaps, kGoodCrc}) {
        const std::int64_t before = clock.now();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        store.accept(r);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        windows.emplace_back(before, clock.now());
    }
    const auto held = store.lines(0, 16);
    ASSERT_EQ(held.size(), 3U);  // the first line is gone: the times moved with their lines
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_GT(held[i].timeUs, windows[i + 1].first) << i;
        EXPECT_LT(held[i].timeUs, windows[i + 1].second) << i;
    }
    store.append(kHardResetTraceLine);  // the program's own line: stamped now
    EXPECT_GE(store.lines(2, 1).at(0).timeUs, windows.back().second);
    store.append("0,GoodCRC,UFP,Sink,2.0,0,0, ,0x4100", kNoTraceTime);
    EXPECT_EQ(store.lines(2, 1).at(0).timeUs, kNoTraceTime);
    EXPECT_EQ(exported(store),
              std::string(kTraceCsvHeader) + "\r\nGoodCRC,UFP,Sink,2.0,0,0, ,0x4100\r\n" +
                  "Hard Reset, , , , , , , \r\nGoodCRC,UFP,Sink,2.0,0,0, ,0x4100\r\n");
}

// The zero is the start of a trace or a graph run, whichever came first, kept while either runs.
TEST(TraceTimes, TheClockCountsFromTheFirstOfATraceAndAGraphRunWhileEitherRuns) {
    using Clock = SessionClock::Clock;
    using std::chrono::seconds;
    const Clock::time_point t0 = Clock::now();
    SessionClock clock;
    clock.startGraph(t0);
    EXPECT_EQ(clock.microseconds(t0 + std::chrono::microseconds(1500)), 1500);
    clock.startTracing(t0 + seconds(1));  // beside the running graph: on its time
    EXPECT_EQ(clock.microseconds(t0 + seconds(6)), 6'000'000);
    clock.stopGraph();
    clock.startGraph(t0 + seconds(7));  // a new run beside the trace: still the same time line
    EXPECT_EQ(clock.microseconds(t0 + seconds(8)), 8'000'000);
    clock.stopGraph();
    clock.stopTracing();
    clock.stopTracing();  // an unmatched stop does not leave the count below zero
    clock.stopGraph();
    clock.startTracing(t0 + seconds(9));  // alone: a new zero
    EXPECT_TRUE(clock.tracing());
    EXPECT_EQ(clock.microseconds(t0 + seconds(9)), 0);
    clock.startGraph(t0 + seconds(10));
    EXPECT_EQ(clock.microseconds(t0 + seconds(11)), 2'000'000);
    clock.stopGraph();
    clock.stopTracing();
    clock.startGraph(t0 + seconds(12));  // a graph run alone: a new zero
    EXPECT_EQ(clock.microseconds(t0 + seconds(13)), 1'000'000);
}

TEST(TraceTimes, TextsOfATime) {
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "0.000"},      {999, "0.999"},     {1000, "1.000"}, {12'345'678, "12345.678"},
        {-1500, "-1.500"}, {kNoTraceTime, ""},
    };
    for (const auto& [us, text] : cases) {
        EXPECT_EQ(formatTraceTime(us), text) << us;
    }

    TraceStore store(8);
    store.append("0,GoodCRC,UFP,Sink,2.0,0,0, ,0x4100", 1000);
    store.append("0,GoodCRC,UFP,Sink,2.0,0,0, ,0x4100", 1250);
    store.append("0,GoodCRC,UFP,Sink,2.0,0,0, ,0x4100", kNoTraceTime);
    const std::uint64_t first = store.sequenceRange().first;
    EXPECT_EQ(traceTimingText(store, first), "Arrived at 1.000 ms, the first message held");
    EXPECT_EQ(traceTimingText(store, first + 1),
              "Arrived at 1.250 ms, 0.250 ms after the previous message");
    EXPECT_EQ(traceTimingText(store, first + 2), "");
    EXPECT_EQ(traceTimingText(store, first + 3), "") << "not held";
}

// Lines of every length from empty to the longest, through many turns of the ring: texts, picks
// and times stay with their lines while the oldest make room, and no line is lost early.
TEST(TraceStoreRing, LinesOfVeryDifferentLengthsWrapWhole) {
    TraceStore store(301);  // 300 lines, of up to 299 characters: chunks are filled and reused
    StoreModel model(store);
    for (std::uint64_t n = 0; n < 6000; ++n) {
        model.append(lineOfLength(n, spreadLength(n)), static_cast<std::int64_t>(n) * 10 - 500);
        if (n % 5 == 0) {
            model.select(n, static_cast<std::uint8_t>(2 + n % 6));
        }
        if (n % 7 == 0 && n >= 300) {
            model.select(n - 300, 7);  // the line just dropped
        }
        if (n % 97 == 0 || n > 5990) {
            model.check();
        }
    }
}

// However long the lines, a full store holds capacity - 1 of them: the count, not the room for
// texts, decides which line goes.
TEST(TraceStoreRing, LongestLinesStillFillEverySlot) {
    for (const std::uint32_t capacity : {2U, 3U, 54U, 55U, 56U, 110U, 1000U}) {
        SCOPED_TRACE(capacity);
        TraceStore store(capacity);
        StoreModel model(store);
        for (std::uint64_t n = 0; n < 3 * capacity + 7; ++n) {
            // Mostly the longest lines, now and then an empty or a short one.
            const std::size_t length = n % 11 == 0   ? 0
                                       : n % 13 == 0 ? 5
                                                     : TraceStore::kMaxLineChars;
            model.append(lineOfLength(n, length), static_cast<std::int64_t>(n));
        }
        model.check();
        EXPECT_EQ(store.count(), capacity - 1);
    }
}

// Clear Log in the middle of a wrapped ring: the lines and their picks are gone for good, the
// sequences go on, and the ring fills and wraps again from empty.
TEST(TraceStoreRing, ClearInTheMiddleOfAWrappedRing) {
    TraceStore store(120);
    StoreModel model(store);
    for (std::uint64_t n = 0; n < 500; ++n) {
        model.append(lineOfLength(n, spreadLength(n)), static_cast<std::int64_t>(n));
    }
    const std::uint64_t before = model.next();
    model.select(before - 1, 4);
    model.clear();
    model.check();
    EXPECT_EQ(store.sequenceRange().first, before) << "sequences are never reused";
    model.select(before - 1, 5);  // a pick for a cleared line changes nothing
    for (std::uint64_t n = 0; n < 400; ++n) {
        model.append(lineOfLength(n + 7, spreadLength(n + 3)), static_cast<std::int64_t>(n));
        if (n == 3) {
            model.select(before + 1, 6);
            model.check();
        }
        if (n == 150) {
            model.clear();  // and once more, with part of the chunks in use
            model.check();
        }
    }
    model.check();
}

// What a stored line's text becomes: cut to the longest line kept, control characters blank
// (a stored line is one CSV row), bytes outside ASCII '?'. An empty line is held like any other,
// so positions and the count agree.
TEST(TraceStoreRing, TextsAsStored) {
    const std::string longest = lineOfLength(1, TraceStore::kMaxLineChars);
    const std::pair<std::string, std::string> cases[] = {
        {"0,GoodCRC,UFP,Sink,2.0,0,0, ,0x4100", "0,GoodCRC,UFP,Sink,2.0,0,0, ,0x4100"},
        {"", ""},
        {longest, longest},
        {longest + "cut", longest},
        {std::string(4000, 'x'), std::string(TraceStore::kMaxLineChars, 'x')},
        {"0,A\tB\r\nC\x01,~\x7F", "0,A B  C ,~\x7F"},
        {"0,Caf\xC3\xA9", "0,Caf??"},
    };
    TraceStore store(16);
    for (const auto& [text, stored] : cases) {
        store.append(text);
    }
    const auto held = store.lines(0, 16);
    ASSERT_EQ(held.size(), std::size(cases));
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(held[i].text, cases[i].second) << i;
        EXPECT_EQ(held[i].position, i);
    }
}

// The link worker's path allocates nothing, from an empty store through full chunks, reused
// chunks and dropped lines, so a trace flood never waits on the allocator.
TEST(TraceStore, AcceptAllocatesNothing) {
#if WATTLINE_COUNTS_ALLOCATIONS
    TraceStore store(1000);
    store.expectSend(1);
    const std::size_t before = tAllocations;
    for (int i = 0; i < 5000; ++i) {
        store.accept(i % 3 == 0 ? kCaps : i % 3 == 1 ? kGoodCrc : kExtended);
    }
    store.accept(record({0x00, 0x00}));  // dropped
    const std::size_t allocations = tAllocations - before;
    EXPECT_EQ(allocations, 0U);
    EXPECT_EQ(store.count(), 999U);
    EXPECT_EQ(store.lines(996, 3).at(0).text,
              "0,Sink_Capabilities_Extended,UFP,Source,3.0,1,1,0x1122,0x8F9306801122");
#else
    GTEST_SKIP() << "allocations are not counted under a sanitizer";
#endif
}
