// The real `vistrel`, headless, on the simulated camera at 120 frames a
// second: what its GUI thread costs (processor time and heap allocations a
// second, the allocations counted by a preload in the program,
// testing/alloc_count.h), first with no window open but the main frame, then
// with the three monitor windows open (gauges, tracking, heads: opened by
// their menu commands, posted to the main frame). Against the floor measured in the same run:
// the threads of the frame road (the camera's image reader, the packet
// processor, the tracking engine), which any program at this frame rate
// must run. The simulated camera's own threads stand for the device and are
// left out of the program's share.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "platform/messages.h"
#include "testing/alloc_count.h"
#include "testing/thread_use.h"
#include "testing/vistrel_process.h"

namespace {

using namespace std::chrono_literals;

// The main frame's menu commands of the three monitor windows
// (app/frame/main_frame.h: ID_VIEW_TRACKING, ID_VIEW_HEADS, ID_VIEW_GAUGES).
constexpr platform::UINT kCommand = 0x0111;
constexpr platform::WPARAM kViewTracking = 32774;
constexpr platform::WPARAM kViewHeads = 32775;
constexpr platform::WPARAM kViewGauges = 32776;

bool IsRoad(const std::string& name)
{
    return name == "usbio-pipe" || name == "camera-image" || name == "packet processo" || name == "tracking engine";
}

struct Share {
    double guiPercent = 0, guiAllocsPerSecond = 0, programPercent = 0, floorPercent = 0, allocsPerSecond = 0;
    std::map<std::string, double> byThread;  // share of a core, by thread name
};

// The program's use over `window`.
Share Measure(const testing_support::VistrelProcess& program, const testing_support::AllocCountFile& allocations,
              std::chrono::seconds window)
{
    const std::string pid = std::to_string(program.pid());
    const auto before = testing_support::ThreadsOf(pid);
    const std::uint64_t main0 = allocations.main(), all0 = allocations.all();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    const auto after = testing_support::ThreadsOf(pid);
    const std::uint64_t main1 = allocations.main(), all1 = allocations.all();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Share s;
    for (const auto& [tid, use] : after) {
        const auto b = before.find(tid);
        const double ns = static_cast<double>(use.cpuNs - (b != before.end() ? b->second.cpuNs : 0));
        const double percent = ns / seconds / 1e9 * 100.0;
        if (use.name.starts_with("simcam"))
            continue;
        s.byThread[tid == program.pid() ? std::string("GUI thread") : use.name] += percent;
        s.programPercent += percent;
        if (tid == program.pid())
            s.guiPercent += percent;
        if (IsRoad(use.name))
            s.floorPercent += percent;
    }
    s.guiAllocsPerSecond = static_cast<double>(main1 - main0) / seconds;
    s.allocsPerSecond = static_cast<double>(all1 - all0) / seconds;
    return s;
}

void Report(benchmark::State& state, const std::string& prefix, const Share& s)
{
    state.counters[prefix + "gui_core_percent"] = s.guiPercent;
    state.counters[prefix + "gui_allocs_per_s"] = s.guiAllocsPerSecond;
    state.counters[prefix + "program_core_percent"] = s.programPercent;
    state.counters[prefix + "floor_core_percent"] = s.floorPercent;
    state.counters[prefix + "program_vs_floor"] = s.floorPercent > 0 ? s.programPercent / s.floorPercent : 0;
    state.counters[prefix + "allocs_per_s"] = s.allocsPerSecond;
    std::fprintf(stderr, "  %s by thread:\n", prefix.substr(0, prefix.size() - 1).c_str());
    for (const auto& [name, percent] : s.byThread)
        if (percent >= 0.05)
            std::fprintf(stderr, "    %-20s %6.2f %% of a core\n", name.c_str(), percent);
}

void BM_GuiAt120Fps(benchmark::State& state)
{
    const auto window = std::chrono::seconds(state.range(0));
    Share headless, windows;
    for (auto _ : state) {
        testing_support::TempDir dir("gui-bench");
        const testing_support::AllocCountFile allocations(dir.file("allocations"));
        if (!allocations.ok()) {
            state.SkipWithError("no allocation counter file");
            return;
        }
        auto options = testing_support::ProgramOptions();
        options.scene = "rate 120\n";
        options.env = allocations.environment(ALLOC_COUNT_PRELOAD);
        options.env.emplace_back("QT_QPA_PLATFORM", "offscreen");
        testing_support::VistrelProcess program(options);
        if (!program.ready()) {
            state.SkipWithError("the program did not come up");
            return;
        }
        std::this_thread::sleep_for(5s);  // the camera starts, tracking settles
        if (allocations.all() == 0) {
            state.SkipWithError("the allocation counter did not load into the program");
            return;
        }
        headless = Measure(program, allocations, window);
        const platform::HWND frame = platform::findWindow("VistrelClass", nullptr);
        for (platform::WPARAM command : {kViewGauges, kViewTracking, kViewHeads})
            platform::postMessage(frame, kCommand, command, 0);
        std::this_thread::sleep_for(3s);  // the windows open and settle
        windows = Measure(program, allocations, window);
        program.stop();
    }
    Report(state, "headless_", headless);
    Report(state, "windows_", windows);
}

} // namespace

// Ten seconds each way.
BENCHMARK(BM_GuiAt120Fps)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
