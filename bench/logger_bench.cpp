// SPDX-License-Identifier: GPL-3.0-or-later
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "eventlog/log_file.h"
#include "eventlog/logger.h"

using wattline::Logger;

namespace {

// Reads the second field of /proc/self/statm, the resident size in pages, and turns it into
// megabytes: for example, 25600 pages of 4096 bytes give 100 MB. If the file cannot be read, both
// fields stay 0 and the result is 0.
double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    double size = 0;
    double resident = 0;
    statm >> size >> resident;
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Construction reserves the whole ring; the counter shows what became resident.
void BM_LoggerConstruct(benchmark::State& state) {
    // Holds the growth of the last iteration only, which becomes the counter.
    double residentGrowth = 0;
    for (auto _ : state) {
        const double before = residentMegabytes();
        Logger log;
        // Measured while the logger is still alive, before its destructor runs.
        residentGrowth = residentMegabytes() - before;
        benchmark::DoNotOptimize(log.count());
    }
    state.counters["resident_MB"] = residentGrowth;
}
BENCHMARK(BM_LoggerConstruct)->Unit(benchmark::kMicrosecond);

void BM_LoggerAddUtf16(benchmark::State& state) {
    Logger log;
    // A string of range(0) UTF-16 units, so the cost can be compared at 60 and 400 characters.
    const std::u16string text(static_cast<std::size_t>(state.range(0)), u'x');
    for (auto _ : state) {
        log.add(text, 4);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerAddUtf16)->Arg(60)->Arg(400);

void BM_LoggerAddUtf8(benchmark::State& state) {
    Logger log;
    const std::string text = "Vbus 5.012 V  Iload 1500 mA  Power 7.518 W  Temp 31.5 C";
    for (auto _ : state) {
        log.add(text, 4);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerAddUtf8);

void BM_LoggerClearFull(benchmark::State& state) {
    Logger log;
    const std::u16string text(60, u'x');
    // Fills the ring to capacity so that every clear empties a full ring.
    for (std::uint32_t i = 0; i < log.capacity(); ++i) {
        log.add(text, 0);
    }
    for (auto _ : state) {
        log.clear();
    }
}
BENCHMARK(BM_LoggerClearFull);

// Formatting a full ring for saving, without the disk.
void BM_LogFileFormatFull(benchmark::State& state) {
    Logger log;
    const std::u16string text(60, u'x');
    for (std::uint32_t i = 0; i < log.capacity(); ++i) {
        log.add(text, 0);
    }
    for (auto _ : state) {
        std::size_t bytes = 0;
        // Counts the formatted bytes instead of writing them, and reports success for every chunk.
        wattline::writeLogFile(log, [&bytes](std::string_view chunk) {
            bytes += chunk.size();
            return true;
        });
        benchmark::DoNotOptimize(bytes);
        state.counters["bytes"] = static_cast<double>(bytes);
    }
}
BENCHMARK(BM_LogFileFormatFull)->Unit(benchmark::kMillisecond);

}  // namespace
