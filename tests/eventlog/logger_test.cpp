// SPDX-License-Identifier: GPL-3.0-or-later
#include "eventlog/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "eventlog/utf16.h"

using wattline::Logger;
using wattline::utf16ToUtf8;
using wattline::utf8ToUtf16;

namespace {

std::string textAt(const Logger& log, std::int64_t position) {
    const auto entry = log.get(position);
    return entry ? utf16ToUtf8(entry->text) : "<none>";
}

// The second field of /proc/self/statm is the number of resident pages; multiplying it by the page
// size gives bytes.
std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

// The ring keeps one slot free, so a capacity of 200001 holds 200000 entries. Adding 200001
// entries therefore drops entry 1.
TEST(LoggerTest, FullRingDropsTheOldestAndKeepsCapacityMinusOne) {
    Logger log;
    ASSERT_EQ(log.capacity(), 200001U);
    for (int i = 1; i <= 200001; ++i) {
        log.add(std::u16string(u"entry ") + utf8ToUtf16(std::to_string(i)), 0);
    }
    EXPECT_EQ(log.count(), 200000U);
    EXPECT_EQ(textAt(log, 0), "entry 2");
    EXPECT_EQ(textAt(log, 199999), "entry 200001");
    EXPECT_EQ(textAt(log, -1), "entry 200001");
    EXPECT_EQ(textAt(log, -200000), "entry 2");
    // The free slot of the full ring still holds "entry 1": it must not come back.
    EXPECT_EQ(textAt(log, 200000), "<none>");
    // -200001 is one step past the oldest entry when counting from the newest.
    EXPECT_EQ(textAt(log, -200001), "<none>");
}

// Capacity 4 keeps 3 entries. Seven adds wrap the ring twice and leave e, f and g; positions 3 and
// -4 are each one past an end.
TEST(LoggerTest, WrapsRepeatedlyInASmallRing) {
    Logger log({}, 4);
    for (const char* text : {"a", "b", "c", "d", "e", "f", "g"}) {
        log.add(std::string(text), 0);
    }
    EXPECT_EQ(log.count(), 3U);
    EXPECT_EQ(textAt(log, 0), "e");
    EXPECT_EQ(textAt(log, 2), "g");
    EXPECT_EQ(textAt(log, -3), "e");
    EXPECT_EQ(textAt(log, 3), "<none>");
    EXPECT_EQ(textAt(log, -4), "<none>");
}

struct TextRuleCase {
    std::string input;
    std::int32_t type;
    std::string stored;
};

// Each control character (tab, \x01, CR, LF) becomes one blank. Only types 3 and 4 collapse runs
// of blanks, and even then leading and trailing blanks shrink to one but are not trimmed. Valid
// multibyte text passes unchanged, and an invalid byte is replaced.
TEST(LoggerTest, ControlCharactersBecomeBlanksAndOnlyErrorsAndDiagnosticsCollapseBlanks) {
    const std::vector<TextRuleCase> cases{
        {"x  y\tz", 4, "x y z"},
        {"x  y\tz", 3, "x y z"},
        {"x  y\tz", 0, "x  y z"},
        {"x  y\tz", 7, "x  y z"},
        {"\x01"
         "a\r\nb",
         0, " a  b"},
        {"  lead and trail  ", 4, " lead and trail "},
        {"Gr\xc3\xb6\xc3\x9f"
         "e 5\xc2\xb5"
         "A",
         0,
         "Gr\xc3\xb6\xc3\x9f"
         "e 5\xc2\xb5"
         "A"},
        {"bad \xff byte", 0, "bad \xef\xbf\xbd byte"},
    };
    for (const TextRuleCase& c : cases) {
        Logger log({}, 4);
        log.add(c.input, c.type);
        EXPECT_EQ(textAt(log, 0), c.stored) << "type " << c.type << " input '" << c.input << "'";
    }
}

// The 400 UTF-16 units are cut to the first 299.
TEST(LoggerTest, LongTextsAreCutTo299Characters) {
    Logger log({}, 8);
    std::u16string longText;
    for (int i = 0; i < 400; ++i) {
        longText.push_back(static_cast<char16_t>(u'A' + i % 26));
    }
    log.add(longText, 0);
    EXPECT_EQ(log.get(0)->text, longText.substr(0, 299));

    // Only the first 300 characters are taken; blanks collapse before the cut to 299.
    std::u16string blanks(200, u' ');
    // The first 300 units are 200 blanks and 100 letters. Collapsing gives 1 + 100 = 101 units,
    // well under 299.
    log.add(blanks + longText, 4);
    EXPECT_EQ(log.get(1)->text, u" " + longText.substr(0, 100));

    // UTF-8 input follows the same rules, counted in UTF-16 characters.
    std::string longUtf8;
    for (int i = 0; i < 400; ++i) {
        longUtf8 += "\xe2\x82\xac";  // U+20AC, 3 bytes, 1 character
    }
    // The 5000 z's lie beyond the first 300 units, so only the 3-byte characters remain, cut to
    // 299 of them.
    log.add(longUtf8 + std::string(5000, 'z'), 0);
    EXPECT_EQ(log.get(-1)->text, std::u16string(299, u'\u20AC'));

    // A cut through a surrogate pair drops the orphaned half.
    log.add(std::u16string(298, u'a') + u"\U0001F600", 0);
    EXPECT_EQ(log.get(-1)->text, std::u16string(298, u'a'));
}

TEST(LoggerTest, GetGivesNoneOutsideTheEntriesAndForEmptyTexts) {
    std::int64_t now = 1'700'000'000;
    Logger log([&] { return now; }, 16);
    EXPECT_EQ(textAt(log, 0), "<none>");
    EXPECT_EQ(textAt(log, -1), "<none>");

    log.add(std::string("first"), 0);
    now += 5;
    log.add(std::string(""), 4);
    // The Logger stores type 12 exactly as given.
    log.add(std::string("third"), 12);
    EXPECT_EQ(log.count(), 3U);
    EXPECT_EQ(textAt(log, 1), "<none>");  // empty text
    const auto third = log.get(-1);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->type, 12);
    EXPECT_EQ(third->time, 1'700'000'005);
    EXPECT_EQ(log.get(0)->time, 1'700'000'000);

    // The checks cover one past each end, the capacity itself and both int64 extremes, all of
    // which must give nothing.
    for (std::int64_t position :
         {std::int64_t{3}, std::int64_t{-4}, std::int64_t{16}, std::int64_t{-16},
          std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
        EXPECT_EQ(textAt(log, position), "<none>") << position;
    }
}

TEST(LoggerTest, ClearEmptiesTheLogAndOldEntriesNeverReturn) {
    Logger log({}, 4);
    for (const char* text : {"a", "b", "c", "d", "e"}) {
        log.add(std::string(text), 0);
    }
    // sequenceRange is the half-open range [first, end), so end - 1 is the sequence number of the
    // newest entry before the clear.
    const auto before = log.sequenceRange();
    log.clear();
    EXPECT_EQ(log.count(), 0U);
    EXPECT_EQ(textAt(log, 0), "<none>");
    EXPECT_EQ(textAt(log, -1), "<none>");
    EXPECT_FALSE(log.getBySequence(before.end - 1));

    log.add(std::string("new"), 0);
    EXPECT_EQ(log.count(), 1U);
    EXPECT_EQ(textAt(log, 0), "new");
    EXPECT_EQ(textAt(log, 1), "<none>");
    const auto after = log.sequenceRange();
    EXPECT_EQ(after.end - after.first, 1U);
    EXPECT_EQ(utf16ToUtf8(log.getBySequence(after.first)->text), "new");
}

TEST(LoggerTest, SequenceNumbersOfOverwrittenEntriesGiveNone) {
    Logger log({}, 4);
    log.add(std::string("a"), 0);
    const std::uint64_t first = log.sequenceRange().first;
    EXPECT_EQ(utf16ToUtf8(log.getBySequence(first)->text), "a");
    for (const char* text : {"b", "c", "d"}) {
        log.add(std::string(text), 0);
    }
    EXPECT_FALSE(log.getBySequence(first));  // "a" was overwritten
    EXPECT_EQ(utf16ToUtf8(log.getBySequence(first + 1)->text), "b");
    // first + 4 has not been issued yet, so a future sequence number also gives nothing.
    EXPECT_FALSE(log.getBySequence(first + 4));
}

TEST(LoggerTest, ConcurrentAddsLoseNothingUpToCapacity) {
    Logger log;
    constexpr int kThreads = 4;
    // Because the writers add exactly the number of entries the ring retains, none of them is
    // dropped.
    constexpr int kPerThread = 50000;  // 4 x 50000 = 200000, exactly what the ring keeps
    std::atomic<bool> writing{true};
    std::thread reader([&] {
        while (writing) {
            if (auto entry = log.get(-1)) {
                // While the writers run, any newest entry the reader can see must already carry
                // its text.
                EXPECT_FALSE(entry->text.empty());
            }
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // The type is set to the thread number so each entry's type can be checked against the
        // thread named in its text.
        writers.emplace_back([&log, t] {
            for (int i = 0; i < kPerThread; ++i) {
                log.add(std::to_string(t) + ":" + std::to_string(i), t);
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    writing = false;
    reader.join();

    ASSERT_EQ(log.count(), 200000U);
    std::map<int, int> nextExpected;
    for (std::int64_t position = 0; position < 200000; ++position) {
        const auto entry = log.get(position);
        ASSERT_TRUE(entry);
        const std::string text = utf16ToUtf8(entry->text);
        const int thread = std::stoi(text.substr(0, text.find(':')));
        const int index = std::stoi(text.substr(text.find(':') + 1));
        EXPECT_EQ(entry->type, thread);
        // Each thread's indices must appear in increasing order with no gaps, which shows that
        // concurrent adds keep each thread's order.
        ASSERT_EQ(index, nextExpected[thread]) << "thread " << thread;  // each in order, no gaps
        ++nextExpected[thread];
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(nextExpected[t], kPerThread);
    }
}

// The Logger reserves large slot arrays; the test allows up to 8 MiB (8 << 20) of growth. Taking
// min(after, before) keeps the unsigned subtraction from wrapping if the resident size shrank.
TEST(LoggerTest, UntouchedSlotsCostNoResidentMemory) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's shadow memory makes resident sizes meaningless";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer's shadow memory makes resident sizes meaningless";
#endif
#endif
    const std::size_t before = residentBytes();
    Logger log;
    for (int i = 0; i < 1000; ++i) {
        log.add(std::string("a short entry"), 0);
    }
    log.clear();
    const std::size_t after = residentBytes();
    // The slot arrays reserve about 122 MB; only the touched pages may become resident.
    EXPECT_LT(after - std::min(after, before), std::size_t{8} << 20)
        << "resident before " << before << " after " << after;
}
