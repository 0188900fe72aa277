// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the tester protocol: one request/reply exchange with a simulated tester over a real
// pseudo-terminal (what the monitoring loop pays per reading), and the receive parser alone.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/tester_ports.h"
#include "sim/simulated_tester.h"
#include "tester/frame.h"
#include "tester/frame_receiver.h"
#include "tester/tester_connection.h"

namespace {

using namespace wattline;

void BM_GetMeasurementsExchange(benchmark::State& state) {
    sim::SimulatedTesterOptions options;
    options.noiseMv = 0;
    std::string error;
    auto tester = sim::SimulatedTester::start(options, error);
    if (!tester) {
        state.SkipWithError(error.c_str());
        return;
    }
    platform::PathPortOpener opener(tester->slavePath());
    TesterConnection connection(opener);
    if (!connection.connect("KTPD0001", nullptr)) {
        state.SkipWithError(connection.lastError().c_str());
        return;
    }
    Measurements m;
    for (auto _ : state) {
        benchmark::DoNotOptimize(connection.getMeasurements(m));
    }
    connection.disconnect();
}
BENCHMARK(BM_GetMeasurementsExchange)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FrameReceiverThroughput(benchmark::State& state) {
    // A stream of measurement replies, fed in reads of the given size.
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < 1000; ++i) {
        FrameBuilder reply(0x0C);
        reply.u8(0).u8(30).u16(5000).u16(1000).u16(998).u16(0);
        const auto frame = reply.finish();
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    const auto chunk = static_cast<std::size_t>(state.range(0));
    FrameReceiver receiver;
    std::size_t frames = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            const std::size_t n = std::min(chunk, stream.size() - at);
            receiver.push(std::span(stream).subspan(at, n),
                          [&](std::span<const std::uint8_t>) { ++frames; });
        }
    }
    benchmark::DoNotOptimize(frames);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_FrameReceiverThroughput)->Arg(1)->Arg(15)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
