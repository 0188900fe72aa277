// SPDX-License-Identifier: GPL-3.0-or-later
// The tracer's throughput: trace frames through the sink into the store (the link delivers at
// most 281 frames per second), into a full store that drops a line for each, the export of a
// full store, one frame's rows, and the memory a full store holds.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "pdtrace/trace_export.h"
#include "pdtrace/trace_sink.h"
#include "pdtrace/trace_view.h"
#include "platform/atomic_file.h"

using namespace wattline;

namespace {

constexpr std::size_t kFrames = 200000;

TraceRecord record(std::initializer_list<std::uint8_t> bytes) {
    TraceRecord r{};
    std::copy(bytes.begin(), bytes.end(), r.begin());
    return r;
}

// A negotiation's mix: six-object capabilities, a request, control messages, GoodCRCs and an
// extended message.
const std::array<TraceRecord, 6> kMix{
    record({0xA1, 0x61, 0x2C, 0x91, 0x01, 0x08, 0x2C, 0xD1, 0x02, 0x00, 0x2C, 0xB1, 0x04,
            0x00, 0x45, 0x41, 0x06, 0x00, 0x64, 0x21, 0xDC, 0xC0, 0x41, 0x21, 0xA4, 0xC1}),
    record({0x81, 0x00}),
    record({0x82, 0x10, 0x2C, 0xB1, 0x04, 0x11}),
    record({0xA1, 0x01}),
    record({0xA3, 0x03}),
    record({0xA7, 0xF1, 0x1E, 0x80, 0x0E, 0x00, 0x55, 0x53, 0x43, 0x41, 0x4D, 0x58}),
};

class CountingDisplay final : public TraceDisplay {
public:
    void traceChanged() override { changes.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<std::uint64_t> changes{0};
};

// The process's resident set (VmRSS) in KiB.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

void fill(TraceStore& store, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
        store.accept(kMix[i % kMix.size()]);
    }
}

// 200,000 frames through the sink into a fresh store, as the link worker hands them over.
void BM_TraceIngest(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        TraceStore store;
        CountingDisplay display;
        const TesterConnection::TraceSink sink = traceSinkFor(store, display);
        state.ResumeTiming();
        for (std::size_t i = 0; i < kFrames; ++i) {
            sink(kMix[i % kMix.size()]);
        }
        benchmark::DoNotOptimize(store.count());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}
BENCHMARK(BM_TraceIngest)->Unit(benchmark::kMillisecond);

// The same frames into a store already full: every line appended drops the oldest, as in a
// long trace session.
void BM_TraceIngestFull(benchmark::State& state) {
    TraceStore store;
    fill(store, kFrames);
    std::size_t i = 0;
    for (auto _ : state) {
        store.accept(kMix[i++ % kMix.size()]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceIngestFull);

// Exporting a full store (200,000 lines): the CSV text alone, then written to a file through a
// temporary file that replaces it.
void BM_TraceExportText(benchmark::State& state) {
    TraceStore store;
    fill(store, kFrames);
    for (auto _ : state) {
        std::size_t bytes = 0;
        writeTraceCsv(store, [&bytes](std::string_view piece) {
            bytes += piece.size();
            return true;
        });
        state.counters["bytes"] = static_cast<double>(bytes);
    }
}
BENCHMARK(BM_TraceExportText)->Unit(benchmark::kMillisecond);

void BM_TraceExportFile(benchmark::State& state) {
    TraceStore store;
    fill(store, kFrames);
    const auto file = std::filesystem::temp_directory_path() /
                      ("wattline-trace-bench-" + std::to_string(::getpid()) + ".csv");
    for (auto _ : state) {
        std::string error;
        auto writer = platform::AtomicFileWriter::create(file, error);
        if (!writer) {
            state.SkipWithError(error.c_str());
            break;
        }
        writeTraceCsv(store, [&writer](std::string_view piece) { return writer->write(piece); });
        if (!writer->commit(error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_TraceExportFile)->Unit(benchmark::kMillisecond);

// What one repaint reads: the 16 visible lines of a full store and their Default view rows.
void BM_TraceVisibleRows(benchmark::State& state) {
    TraceStore store;
    fill(store, kFrames);
    std::uint32_t top = 0;
    for (auto _ : state) {
        for (const TraceStore::Line& line : store.lines(top, trace_geometry::kRows)) {
            benchmark::DoNotOptimize(traceRowView(TraceViewMode::Default, line.position, line.text,
                                                  line.selectedObject));
        }
        top = (top + 997) % (kFrames - trace_geometry::kRows);
    }
}
BENCHMARK(BM_TraceVisibleRows)->Unit(benchmark::kMicrosecond);

struct MemoryFigures {
    double residentMB = 0;
    double lineBytes = 0;
};

// Fills a store in a child process: memory that earlier benchmarks freed and the allocator kept
// would otherwise hide what the store takes.
std::optional<MemoryFigures> fillInChild(std::size_t frames) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        MemoryFigures figures;
        ::malloc_trim(0);  // what the parent freed but kept must not serve the store unseen
        const long before = residentKiB();
        TraceStore store;
        fill(store, frames);
        figures.residentMB = static_cast<double>(residentKiB() - before) * 1024 / 1e6;
        std::size_t bytes = 0;
        store.forEachLine([&bytes](std::string_view line) { bytes += line.size(); });
        figures.lineBytes = static_cast<double>(bytes) / store.count();
        const bool written = ::write(pipeEnds[1], &figures, sizeof figures) == sizeof figures;
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    MemoryFigures figures;
    const bool read = child > 0 && ::read(pipeEnds[0], &figures, sizeof figures) == sizeof figures;
    ::close(pipeEnds[0]);
    if (child > 0) {
        ::waitpid(child, nullptr, 0);
    }
    return read ? std::optional(figures) : std::nullopt;
}

// The resident memory a full store of typical lines holds (the mix: trace lines of real
// messages, about 80 characters on average), beside the goal of 40 MB: just full (200,000
// lines), and after five turns of the ring, where dropped lines' room must be reused.
void BM_TraceStoreFullMemory(benchmark::State& state) {
    for (auto _ : state) {
        const auto figures = fillInChild(static_cast<std::size_t>(state.range(0)));
        if (!figures) {
            state.SkipWithError("the child process failed");
            break;
        }
        state.counters["resident_MB"] = figures->residentMB;
        state.counters["goal_MB"] = 40;
        state.counters["line_bytes"] = figures->lineBytes;
    }
}
BENCHMARK(BM_TraceStoreFullMemory)
    ->Arg(kFrames)
    ->Arg(5 * kFrames)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
