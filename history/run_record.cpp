// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/run_record.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

namespace wattline::history {

namespace {

// Maps test kinds and verdicts to and from their stored names, fingerprints a profile list,
// derives a run's overall verdict and formats the current UTC time. Both name directions are read
// from the same small table per enum, so a name is spelled in one place only and the two
// directions cannot disagree.
constexpr std::array<std::pair<TestKind, std::string_view>, 4> kTestNames{{
    {TestKind::Sweep, "sweep"},
    {TestKind::Step, "step"},
    {TestKind::Realtime, "realtime"},
    {TestKind::Qualify, "qualify"},
}};

constexpr std::array<std::pair<Verdict, std::string_view>, 3> kVerdictNames{{
    {Verdict::Pass, "pass"},
    {Verdict::Fail, "fail"},
    {Verdict::None, "none"},
}};

// Linear search. A value with no row in the table comes out as "unknown" rather than failing, so
// an enumerator added without a row still prints.
template <typename Enum, std::size_t N>
std::string_view nameOf(const std::array<std::pair<Enum, std::string_view>, N>& table, Enum value) {
    for (const auto& [v, name] : table) {
        if (v == value) {
            return name;
        }
    }
    return "unknown";
}

// The match is exact and case-sensitive: "Sweep" gives nullopt, and the caller must reject it.
template <typename Enum, std::size_t N>
std::optional<Enum> valueOf(const std::array<std::pair<Enum, std::string_view>, N>& table,
                            std::string_view name) {
    for (const auto& [v, n] : table) {
        if (n == name) {
            return v;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string_view testKindName(TestKind kind) {
    return nameOf(kTestNames, kind);
}

std::optional<TestKind> parseTestKind(std::string_view name) {
    return valueOf(kTestNames, name);
}

std::string_view verdictName(Verdict verdict) {
    return nameOf(kVerdictNames, verdict);
}

std::optional<Verdict> parseVerdict(std::string_view name) {
    return valueOf(kVerdictNames, name);
}

std::string profileFingerprint(const std::vector<std::string>& profiles) {
    // Starts from the 64-bit FNV-1a offset basis. Each byte is XORed in, then multiplied by the
    // FNV prime, wrapping modulo 2^64 because the type is unsigned.
    std::uint64_t hash = 14695981039346656037ULL;
    const auto add = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    };
    // An empty list hashes no bytes and gives the bare offset basis, while [""] differs by its one
    // newline.
    for (const std::string& line : profiles) {
        for (const char c : line) {
            add(static_cast<unsigned char>(c));
        }
        add('\n');  // keeps ["ab", "c"] apart from ["a", "bc"]
    }
    // Sixteen hex digits plus the terminator fill 17 chars, and %016llx pads with leading zeros,
    // so the text is always 16 digits long.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

Verdict overallVerdict(const std::vector<RunRow>& rows, bool complete) {
    const bool allPass = std::all_of(
        rows.begin(), rows.end(), [](const RunRow& row) { return row.verdict == Verdict::Pass; });
    // An empty row list fails even when complete, although all_of over nothing is true. For
    // example, complete with rows Pass, Fail gives Fail, and incomplete with every row Pass also
    // gives Fail.
    return complete && !rows.empty() && allPass ? Verdict::Pass : Verdict::Fail;
}

std::string utcNow() {
    using namespace std::chrono;
    // Flooring to whole seconds first means the day split and hh_mm_ss never carry a fraction, so
    // the printed seconds are truncated.
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date(day);
    const hh_mm_ss time(now - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    return text;
}

}  // namespace wattline::history
