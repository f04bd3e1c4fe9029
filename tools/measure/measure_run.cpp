// measure-run: runs the real program for a while, as a user and a game meet
// it, and tells from outside what they saw and what it cost:
//   - the status text (the status bar's first pane, from the program's debug
//     lines, with --status) and the headless status lines: how often each
//     changed per minute, and the share of the time the head was shown
//     tracked;
//   - with --game, the frames per second a game gets that polls the pose
//     every millisecond (poll-game), and the seconds it got none;
//   - the GUI (main) thread's processor time and heap allocations per
//     second, and the whole program's.
// Any build's program can be measured (--program), so one tool compares two
// trees. The program runs from a private copy of its folder, with a session,
// registry and runtime folder of its own (testing/vistrel_process.h).
//
//   measure-run [--program PATH] [--scene FILE] [--rate FPS] [--seconds N]
//               [--settle N] [--windows | --window N...] [--game] [--status] [--xvfb]
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "testing/alloc_count.h"
#include "testing/child_spawn.h"
#include "testing/thread_use.h"
#include "testing/vistrel_process.h"
#include "testing/xvfb_server.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Options {
    fs::path program = MEASURE_VISTREL;
    fs::path scene;
    double rate = 0; // frames per second of the simulated camera; 0: the scene's
    int seconds = 60;
    int settle = 5;
    std::vector<int> windows; // monitor windows open: 0 gauges, 1 camera image, 2 3D head
    bool game = false;
    bool status = false; // the status bar's text (debug output on)
    bool xvfb = false;   // on an X server rather than headless
};

[[noreturn]] void Usage(const char* why)
{
    std::fprintf(stderr,
                 "measure-run: %s\nusage: measure-run [--program PATH] [--scene FILE] [--rate FPS] [--seconds N] "
                 "[--settle N] [--windows | --window N...] [--game] [--status] [--xvfb]\n",
                 why);
    std::exit(2);
}

Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                Usage("a value is missing");
            return argv[++i];
        };
        if (a == "--program")
            o.program = value();
        else if (a == "--scene")
            o.scene = value();
        else if (a == "--rate")
            o.rate = std::atof(value());
        else if (a == "--seconds")
            o.seconds = std::atoi(value());
        else if (a == "--settle")
            o.settle = std::atoi(value());
        else if (a == "--windows")
            o.windows = {0, 1, 2};
        else if (a == "--window")
            o.windows.push_back(std::atoi(value()));
        else if (a == "--game")
            o.game = true;
        else if (a == "--status")
            o.status = true;
        else if (a == "--xvfb")
            o.xvfb = true;
        else
            Usage(("unknown argument " + std::string(a)).c_str());
    }
    if (o.seconds <= 0 || o.settle < 0)
        Usage("--seconds must be positive and --settle not negative");
    return o;
}

std::string ReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Processor time of the whole process (ns, user and system time of all its
// threads, those that have ended too).
std::uint64_t ProcessTime(pid_t pid)
{
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    std::uint64_t utime = 0, stime = 0;
    // Fields from the state (3rd) on: utime is the 14th, stime the 15th.
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return (utime + stime) * (1000000000ull / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)));
}

// Processor time of the program's main (GUI) thread, ns.
std::uint64_t GuiThreadTime(pid_t pid)
{
    return testing_support::ThreadUseOf(std::to_string(pid), pid).cpuNs;
}

// The polling game, started at once, and what it said at its end.
class PollGame {
public:
    PollGame(const fs::path& library, int seconds)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        testing_support::ChildActions actions;
        actions.dup2(out[1], 1);
        if (testing_support::SpawnChild(pid_, MEASURE_POLL_GAME,
                                        {MEASURE_POLL_GAME, library.string(), std::to_string(seconds)}, actions) != 0)
            pid_ = -1;
        ::close(out[1]);
        out_ = out[0];
    }
    ~PollGame()
    {
        if (out_ >= 0)
            ::close(out_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PollGame(const PollGame&) = delete;
    PollGame& operator=(const PollGame&) = delete;

    // Waits (bounded) for its end: its summary line ("frames/s ..."), empty
    // without one.
    std::string Summary()
    {
        std::string text;
        const auto until = Clock::now() + 30s;
        while (out_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd p{out_, POLLIN, 0};
            const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            char buffer[4096];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // Its end: reaped here.
                ::waitpid(pid_, nullptr, 0);
                pid_ = -1;
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        std::istringstream lines(text);
        std::string summary;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("frames/s", 0) == 0)
                summary = line + "\n";
        return summary;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// A text that holds for a while: how often it changed and how long each
// value was shown, over a window of time.
class TextTimeline {
public:
    void Set(Clock::time_point t, const std::string& text)
    {
        if (text == current_)
            return;
        if (Inside(t)) {
            shown_[current_] += t - std::max(since_, from_);
            ++changes_;
        }
        current_ = text;
        since_ = t;
    }
    void Begin(Clock::time_point t) { from_ = t; }
    void End(Clock::time_point t)
    {
        shown_[current_] += t - std::max(since_, from_);
        to_ = t;
    }
    int Changes() const { return changes_; }
    double ShareOf(const std::string& text) const
    {
        const auto it = shown_.find(text);
        const double all = std::chrono::duration<double>(to_ - from_).count();
        return it == shown_.end() || all <= 0 ? 0.0 : std::chrono::duration<double>(it->second).count() / all;
    }

private:
    bool Inside(Clock::time_point t) const { return from_ != Clock::time_point{} && t >= from_; }
    std::string current_;
    Clock::time_point since_{}, from_{}, to_{};
    int changes_ = 0;
    std::map<std::string, Clock::duration> shown_;
};

// Follows the program's output as it is written, stamping each line.
class OutputFollower {
public:
    explicit OutputFollower(fs::path file) : file_(std::move(file)) {}
    template <typename F>
    void Poll(F&& onLine)
    {
        std::ifstream in(file_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string chunk((std::istreambuf_iterator<char>(in)), {});
        offset_ += chunk.size();
        pending_ += chunk;
        const auto now = Clock::now();
        for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
            onLine(now, std::string_view(pending_).substr(0, nl));
            pending_.erase(0, nl + 1);
        }
    }

private:
    fs::path file_;
    std::size_t offset_ = 0;
    std::string pending_;
};

void OpenMonitorWindowsAtStart(const std::vector<int>& slots)
{
    // Monitor windows open at the start as when they were open at the last
    // exit (slots 0 gauges, 1 camera image, 2 3D head).
    namespace reg = platform::registry;
    const auto store = reg::defaultStore();
    const std::string key = "Software\\Orvane\\Vistrel\\windows";
    store->createKey(reg::Root::CurrentUser, key);
    for (int slot : slots)
        store->setDword(reg::Root::CurrentUser, key, std::to_string(slot), 1);
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = Parse(argc, argv);
    std::optional<testing_support::XvfbServer> xvfb;
    if (o.xvfb) {
        xvfb.emplace("1280x1024x24");
        if (!xvfb->ready()) {
            std::fprintf(stderr, "measure-run: Xvfb did not start\n");
            return 1;
        }
    }

    testing_support::VistrelOptions vo;
    vo.program = o.program;
    if (!o.scene.empty())
        vo.scene = ReadText(o.scene) + "\n";
    if (o.rate > 0)
        vo.scene += "rate " + std::to_string(o.rate) + "\n";
    if (xvfb)
        vo.display = xvfb->name();
    const fs::path countFile = fs::temp_directory_path() / ("measure-run-allocs-" + std::to_string(::getpid()));
    const testing_support::AllocCountFile allocations(countFile);
    vo.env = allocations.environment(MEASURE_ALLOC_COUNT);
    if (o.status)
        vo.env.emplace_back("ORVANE_DEBUG", "1");
    else
        vo.unset.push_back("ORVANE_DEBUG");
    if (!o.windows.empty())
        vo.beforeStart = [&o](const std::string&) { OpenMonitorWindowsAtStart(o.windows); };

    testing_support::VistrelProcess program(vo);
    fs::remove(countFile); // the mappings stay
    if (!program.ready()) {
        std::fprintf(stderr, "measure-run: the program did not come up:\n%s\n", program.output().c_str());
        return 1;
    }
    const pid_t pid = program.pid();
    OutputFollower output(program.root() / "output.log");
    TextTimeline bar, line;
    const auto follow = [&] {
        output.Poll([&](Clock::time_point t, std::string_view text) {
            if (const auto at = text.find("Status bar: "); at != std::string_view::npos) {
                const std::string_view panes = text.substr(at + 12);
                bar.Set(t, std::string(panes.substr(0, panes.find(" | "))));
            } else if (text.rfind("vistrel: camera", 0) == 0) {
                line.Set(t, std::string(text.substr(9)));
            }
        });
    };
    for (const auto until = Clock::now() + std::chrono::seconds(o.settle); Clock::now() < until;) {
        follow();
        std::this_thread::sleep_for(20ms);
    }

    // The game polls over the same stretch of time.
    std::optional<PollGame> game;
    if (o.game)
        game.emplace(o.program.parent_path() / "OVClient.so", o.seconds);
    const auto t0 = Clock::now();
    const std::uint64_t gui0 = GuiThreadTime(pid), all0 = ProcessTime(pid);
    const std::uint64_t guiAlloc0 = allocations.main(), alloc0 = allocations.all();
    bar.Begin(t0);
    line.Begin(t0);
    const auto t1 = t0 + std::chrono::seconds(o.seconds);
    while (Clock::now() < t1) {
        follow();
        std::this_thread::sleep_for(20ms);
    }
    const auto end = Clock::now();
    const std::uint64_t gui1 = GuiThreadTime(pid), all1 = ProcessTime(pid);
    const std::uint64_t guiAlloc1 = allocations.main(), alloc1 = allocations.all();
    follow();
    bar.End(end);
    line.End(end);
    const double seconds = std::chrono::duration<double>(end - t0).count();

    const std::string gameSummary = game ? game->Summary() : std::string{};
    if (!program.running()) {
        std::fprintf(stderr, "measure-run: the program ended early:\n%s\n", program.output().c_str());
        return 1;
    }
    program.stop();

    const double perMinute = 60.0 / seconds;
    std::string windows;
    for (int slot : o.windows)
        windows += std::string(windows.empty() ? ", open: " : " ") + (slot == 0 ? "gauges" : slot == 1 ? "camera" : "heads");
    std::printf("program %s, %s%s, %.0f s%s%s\n", o.program.c_str(),
                o.scene.empty() ? "default scene" : o.scene.c_str(), o.rate > 0 ? (" at " + std::to_string(static_cast<int>(o.rate)) + " fps").c_str() : "",
                seconds, windows.c_str(), o.xvfb ? ", on Xvfb" : ", headless");
    std::printf("GUI thread: %.2f %% of a core, %.0f allocations/s; whole program %.2f %% of a core, %.0f "
                "allocations/s\n",
                100.0 * static_cast<double>(gui1 - gui0) / 1e9 / seconds,
                static_cast<double>(guiAlloc1 - guiAlloc0) / seconds,
                100.0 * static_cast<double>(all1 - all0) / 1e9 / seconds,
                static_cast<double>(alloc1 - alloc0) / seconds);
    if (o.status)
        std::printf("status bar: %.1f changes/min, \"Status: Tracking\" %.1f %% of the time\n",
                    bar.Changes() * perMinute, 100.0 * bar.ShareOf("Status: Tracking"));
    std::printf("headless lines: %.1f changes/min, \"camera running, head tracked\" %.1f %% of the time\n",
                line.Changes() * perMinute, 100.0 * line.ShareOf("camera running, head tracked"));
    if (o.game)
        std::printf("game: %s", gameSummary.empty() ? "no frames counted\n" : gameSummary.c_str());
    return 0;
}
