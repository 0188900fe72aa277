// SPDX-License-Identifier: GPL-3.0-or-later
// The real-time voltage graph against a simulated tester paced at the real 115200 baud: how many
// real readings per second reach the graph, beside the ideal for the monitoring cycle (every
// byte of the cycle's exchanges at 11520 bytes per second, plus its 1 ms sleep). Run with and
// without a painter that draws the graph every 10 ms, as the window does.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <thread>

#include "graphs/graph_overlays.h"
#include "graphs/graph_setup.h"
#include "graphs/graph_test_runner.h"
#include "monitor/monitoring_loop.h"
#include "platform/posix_serial_port.h"
#include "platform/qt/qt_chart_canvas.h"
#include "platform/timer_slack.h"
#include "sim/simulated_tester.h"
#include "tester/frame.h"
#include "tester/tester_connection.h"

namespace {

using namespace wattline;
using namespace std::chrono_literals;

constexpr double kWireBytesPerSecond = 11520.0;  // 115200 baud, 10 bits a byte
constexpr double kCycleSleepSeconds = 0.001;
constexpr auto kWarmUp = 1s;

// Counts every byte that crosses the port, both ways.
class CountingPort final : public SerialPort {
public:
    CountingPort(std::unique_ptr<SerialPort> inner, std::atomic<std::uint64_t>& bytes)
        : inner_(std::move(inner)), bytes_(bytes) {}
    Transfer readSome(std::span<std::uint8_t> buffer) override {
        const Transfer t = inner_->readSome(buffer);
        bytes_ += t.count;
        return t;
    }
    Transfer writeSome(std::span<const std::uint8_t> bytes) override {
        const Transfer t = inner_->writeSome(bytes);
        bytes_ += t.count;
        return t;
    }
    Readiness wait(bool r, bool w, std::chrono::milliseconds timeout) override {
        return inner_->wait(r, w, timeout);
    }
    void wake() override { inner_->wake(); }
    std::string description() const override { return inner_->description(); }
    bool writesFromAnyThread() const override { return inner_->writesFromAnyThread(); }

private:
    std::unique_ptr<SerialPort> inner_;
    std::atomic<std::uint64_t>& bytes_;
};

class CountingOpener final : public PortOpener {
public:
    explicit CountingOpener(std::string path) : path_(std::move(path)) {}
    std::unique_ptr<SerialPort> open(const std::string&, std::string& error) override {
        auto port = platform::PosixSerialPort::openTty(path_, error);
        return port ? std::make_unique<CountingPort>(std::move(port), bytes) : nullptr;
    }
    std::atomic<std::uint64_t> bytes{0};

private:
    std::string path_;
};

class NullMonitorView final : public MonitorView {
public:
    void setText(Field, const std::string&) override {}
    void clearVoltageList() override {}
    void appendVoltageListItem(const std::string&) override {}
    void selectVoltageListItem(int) override {}
    void setVoltageControlsEnabled(bool) override {}
    void setTrackbarRange(Trackbar, int, int) override {}
    void setTrackbarPosition(Trackbar, int) override {}
    void setTrackbarLineSize(Trackbar, int) override {}
    void startMeasurementTimer(std::chrono::milliseconds) override {}
    void stopMeasurementTimer() override {}
};

class NullLog final : public EventLog {
public:
    void add(const std::string&, LogType) override {}
};

class EndView final : public GraphTestView {
public:
    void setSummary(const std::string&) override {}
    void setReadingRate(double) override {}
    void redraw() override {}
    void showMessage(const std::string&, const std::string&) override {}
    void realReading(const RealReading&) override { ++readings; }
    void testEnded(const TestOutcome& outcome) override {
        {
            std::lock_guard lock(mutex_);
            outcome_ = outcome;
        }
        ended_.notify_all();
    }
    TestOutcome wait() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return outcome_.has_value(); });
        return *outcome_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<TestOutcome> outcome_;

public:
    std::atomic<int> readings{0};  //!< real readings the graph received
};

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A client as small as one can be, doing what the program's real-time cycle does on the same
// kind of line: one thread asks for the measurements, pauses 1 ms from their reply, asks for the
// port status, and again. What the program reaches beside it shows the cost of its own threads
// and hand-offs. Cycles per second.
double minimalClientPerSecond(const std::string& path, std::chrono::seconds seconds) {
    std::string error;
    auto port = platform::PosixSerialPort::openTty(path, error);
    if (!port) {
        return 0.0;
    }
    std::vector<std::uint8_t> pending;
    std::array<std::uint8_t, 512> buffer{};
    // Sends the request and reads until its reply (frames 02 LEN payload checksum 03, the
    // reply's first payload byte the request's code); other frames pass.
    const auto exchange = [&](std::uint8_t code) {
        FrameBuilder builder(code);
        const std::span<const std::uint8_t> request = builder.finish();
        for (std::size_t done = 0; done < request.size();) {
            const auto written = port->writeSome(request.subspan(done));
            if (written.failed) {
                return false;
            }
            done += written.count;
        }
        bool replied = false;
        while (!replied && port->wait(true, false, 100ms).readable) {
            const auto got = port->readSome(buffer);
            pending.insert(pending.end(), buffer.begin(),
                           buffer.begin() + static_cast<std::ptrdiff_t>(got.count));
            for (;;) {
                const auto first = std::find(pending.begin(), pending.end(), kFrameStart);
                pending.erase(pending.begin(), first);
                if (pending.size() < 2 || pending.size() < pending[1] + kFrameOverhead) {
                    break;
                }
                replied = replied || pending[2] == code;
                pending.erase(pending.begin(), pending.begin() + pending[1] + kFrameOverhead);
            }
        }
        return replied;
    };
    int cycles = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + seconds;
    while (std::chrono::steady_clock::now() < end) {
        if (!exchange(command::kGetMeasurements)) {
            continue;
        }
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + 1ms);
        if (exchange(command::kGetPortStatus)) {
            ++cycles;
        }
    }
    return cycles / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// range(0): 1 to paint the graph every 10 ms meanwhile; range(1): seconds of real-time graph;
// range(2): 0 to leave the graph's loop out (the monitoring loop alone, at its real-time pace).
void BM_RealTimeReadings(benchmark::State& state) {
    const bool painting = state.range(0) != 0;
    const auto seconds = std::chrono::seconds(state.range(1));
    const bool graphLoop = state.range(2) != 0;
    sim::SimulatedTesterOptions options;
    options.pacedBaud = true;
    std::string error;
    auto tester = sim::SimulatedTester::start(options, error);
    if (!tester) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The minimal client first, alone on the line, for as long as the program runs after it.
    const double clientPerSecond = minimalClientPerSecond(tester->slavePath(), seconds);
    CountingOpener opener(tester->slavePath());
    TesterConnection connection(opener);
    PortStatus port;
    MonitorRequests requests;
    PortEvents events;
    TestSettings settings;
    std::atomic<bool> connected{false};
    NullMonitorView view;
    NullLog log;
    if (!connection.connect(options.serial, [&](int code) { events.onStatus(code); })) {
        state.SkipWithError(connection.lastError().c_str());
        return;
    }
    connected = true;
    MonitoringLoop loop(
        MonitorContext{connection, port, requests, events, settings, connected, view, log});
    loop.start();
    if (!waitUntil([&] { return port.attachedAndReady.load() != 0 && port.readings.load() > 0; },
                   10s)) {
        state.SkipWithError("the simulated tester did not become ready");
        return;
    }

    GraphWindowState graphs;
    graphs.activeType = GraphType::RealTimeVoltage;
    graphs.chart = std::make_unique<LineChart>();
    graphs.chart->SetSize(1060, 480);
    setUpGraph(graphs, port, settings.currentStepMa.load());
    requests.graphType = 0;

    int received = 0;
    std::uint64_t bytes = 0;
    std::uint32_t cycles = 0;
    double elapsed = 0.0;
    for (auto _ : state) {
        EndView ended;
        GraphTestRunner runner(
            GraphContext{connection, port, requests, events, settings, log, graphs}, ended);
        std::atomic<bool> stopPainting{false};
        std::thread painter;
        if (painting) {
            painter = std::thread([&] {
                QImage image(1080, 520, QImage::Format_RGB32);
                while (!stopPainting.load()) {
                    image.fill(Qt::white);
                    {
                        QPainter p(&image);
                        platform::QtChartCanvas canvas(p);
                        graphs.chart->Draw(canvas, 5, 5);
                        drawRealTimeLegend(*graphs.chart, canvas);
                    }
                    std::this_thread::sleep_for(10ms);
                }
            });
        }
        graphs.idle = false;
        requests.testIdle = false;
        if (graphLoop) {
            runner.start();
        }
        // The monitoring loop takes up the real-time pace after the idle sleep it is in (up to
        // 500 ms); the window measured starts after that.
        std::this_thread::sleep_for(kWarmUp);
        const std::uint64_t bytesBefore = opener.bytes.load();
        const std::uint32_t readingsBefore = port.readings.load();
        const int graphBefore = ended.readings.load();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(seconds);
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bytes = opener.bytes.load() - bytesBefore;
        cycles = port.readings.load() - readingsBefore;
        received = ended.readings.load() - graphBefore;
        if (graphLoop) {
            runner.requestStop();
            ended.wait();
            runner.join();
        }
        requests.testIdle = true;
        stopPainting = true;
        if (painter.joinable()) {
            painter.join();
        }
    }
    loop.stop();
    connection.disconnect();

    const double bytesPerCycle = cycles ? static_cast<double>(bytes) / cycles : 0.0;
    const double ideal = 1.0 / (bytesPerCycle / kWireBytesPerSecond + kCycleSleepSeconds);
    state.counters["bytes_per_cycle"] = bytesPerCycle;
    state.counters["published_per_s"] = cycles / elapsed;
    state.counters["ideal_per_s"] = ideal;
    const double reached = (graphLoop ? received : static_cast<double>(cycles)) / elapsed;
    if (graphLoop) {
        state.counters["real_readings_per_s"] = reached;
    }
    state.counters["ratio"] = reached / ideal;  // goal: 0.95 or more
    state.counters["client_per_s"] = clientPerSecond;
    state.counters["vs_client"] = clientPerSecond > 0.0 ? reached / clientPerSecond : 0.0;  // 0.98
}
BENCHMARK(BM_RealTimeReadings)
    ->ArgNames({"painting", "seconds", "graph"})
    ->Args({0, 4, 0})
    ->Args({0, 4, 1})
    ->Args({1, 4, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    wattline::platform::useExactSleeps();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
