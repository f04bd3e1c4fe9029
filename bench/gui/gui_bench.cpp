// The real `vistrel`, headless, on the simulated camera at 120 frames a
// second: what its GUI thread costs (processor time and heap allocations a
// second, the allocations counted by a probe preloaded into the program),
// first with no window open but the main frame, then with the three monitor
// windows open (gauges, tracking, heads: opened by their menu commands,
// posted to the main frame). Against the floor measured in the same run:
// the threads of the frame road (the camera's image reader, the packet
// processor, the tracking engine), which any program at this frame rate
// must run. The simulated camera's own threads stand for the device and are
// left out of the program's share.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "../common/threads.h"
#include "platform/messages.h"
#include "testing/vistrel_process.h"

namespace {

using namespace std::chrono_literals;

// The main frame's menu commands of the three monitor windows
// (app/frame/main_frame.h: ID_VIEW_TRACKING, ID_VIEW_HEADS, ID_VIEW_GAUGES).
constexpr platform::UINT kCommand = 0x0111;
constexpr platform::WPARAM kViewTracking = 32774;
constexpr platform::WPARAM kViewHeads = 32775;
constexpr platform::WPARAM kViewGauges = 32776;

struct Counts {
    std::atomic<std::uint64_t> all;
    std::atomic<std::uint64_t> main;
};

// The probe's counters, mapped from the file the program's probe writes.
class ProbeFile {
public:
    explicit ProbeFile(const std::filesystem::path& path) : path_(path)
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        if (::ftruncate(fd, sizeof(Counts)) == 0) {
            void* p = ::mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED)
                counts_ = static_cast<Counts*>(p);
        }
        ::close(fd);
    }
    ~ProbeFile()
    {
        if (counts_ != nullptr)
            ::munmap(counts_, sizeof(Counts));
    }
    bool ok() const { return counts_ != nullptr; }
    std::uint64_t main() const { return counts_ ? counts_->main.load() : 0; }
    std::uint64_t all() const { return counts_ ? counts_->all.load() : 0; }

private:
    std::filesystem::path path_;
    Counts* counts_ = nullptr;
};

bool IsRoad(const std::string& name)
{
    return name == "usbio-pipe" || name == "camera-image" || name == "packet processo" || name == "tracking engine";
}

struct Share {
    double guiPercent = 0, guiAllocsPerSecond = 0, programPercent = 0, floorPercent = 0, allocsPerSecond = 0;
    std::map<std::string, double> byThread;  // share of a core, by thread name
};

// The program's use over `window`.
Share Measure(const testing_support::VistrelProcess& program, const ProbeFile& probe, std::chrono::seconds window)
{
    const std::string pid = std::to_string(program.pid());
    const auto before = bench::ThreadsOf(pid);
    const std::uint64_t main0 = probe.main(), all0 = probe.all();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    const auto after = bench::ThreadsOf(pid);
    const std::uint64_t main1 = probe.main(), all1 = probe.all();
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
        ProbeFile probe(dir.file("allocations"));
        if (!probe.ok()) {
            state.SkipWithError("no allocation counter file");
            return;
        }
        auto options = testing_support::ProgramOptions();
        options.scene = "rate 120\n";
        options.env.emplace_back("LD_PRELOAD", ALLOC_PROBE);
        options.env.emplace_back("ORVANE_ALLOC_PROBE", dir.file("allocations").string());
        options.env.emplace_back("QT_QPA_PLATFORM", "offscreen");
        testing_support::VistrelProcess program(options);
        if (!program.ready()) {
            state.SkipWithError("the program did not come up");
            return;
        }
        std::this_thread::sleep_for(5s);  // the camera starts, tracking settles
        if (probe.all() == 0) {
            state.SkipWithError("the allocation probe did not load into the program");
            return;
        }
        headless = Measure(program, probe, window);
        const platform::HWND frame = platform::findWindow("VistrelClass", nullptr);
        for (platform::WPARAM command : {kViewGauges, kViewTracking, kViewHeads})
            platform::postMessage(frame, kCommand, command, 0);
        std::this_thread::sleep_for(3s);  // the windows open and settle
        windows = Measure(program, probe, window);
        program.stop();
    }
    Report(state, "headless_", headless);
    Report(state, "windows_", windows);
}

} // namespace

// Ten seconds each way.
BENCHMARK(BM_GuiAt120Fps)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
