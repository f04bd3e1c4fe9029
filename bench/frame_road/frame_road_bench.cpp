// The whole frame road as the program runs it: a packet made ready on the
// simulated camera's image pipe (generic driver, camera number 1024) goes
// through the pipe reader, the packet processor thread and the engine's
// worker into the client library's shared section, where a game reads it.
// Frames come at the camera's pace (100 a second), so every thread on the
// road sleeps between frames as it does in use.
//
// Beside it, in the same process and interleaved with it (5 ms after each
// frame), the floor: the least any road can cost, one futex wake of a
// waiting thread (at the road's priority) and one copy of the record into
// the shared section. Both are timed by one observer from "packet ready"
// (or the wake) to the moment the record in the section changes; the
// observer reads the section's frame number without the library's mutex,
// so it stands in nobody's way. A game thread meanwhile reads the pose
// through the library every 1-2 ms, as a game polls, taking the mutex.
//
// Three runs, each in a process of its own forked from this one: as root
// (real-time scheduling from the scheduler), as an ordinary user (uid 65534)
// with RealtimeKit (a stand-in on a private bus, granting as the daemon
// does), and as an ordinary user without it. The simulated camera's threads
// stand for a device and its interrupt: where the run's rights allow (root
// directly, the user through RealtimeKit) they run above the road, and the
// observer at the lowest real-time priority, so the machine's other load
// delays neither the packet nor its being seen.
//
// Reported per run: the latency p50/p99 of road and floor, the CPU per
// frame of the program's own threads (all but the simulated camera's and the
// benchmark's) and of the floor's thread, the road's wake-ups per frame, what
// the threads' priorities became (the program's debug line), and the part
// of the latency until the packet is in the camera library (from the held
// frame's time stamp, read during the settling frames only: the copy is not
// one the program makes per frame).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../engine/processor/tests/engine_fixture.h"
#include "camera/camera_manager.h"
#include "camera/camera_system_facade.h"
#include "camera/device_camera.h"
#include "client/ovclient.h"
#include "engine/CameraDataProcessor.h"
#include "platform/debug.h"
#include "platform/messages.h"
#include "platform/modules.h"
#include "platform/priority.h"
#include "platform/shared.h"
#include "simcam/hub.h"
#include "simcam/imaging/packets.h"
#include "simcam/imaging/render.h"
#include "simcam/scene/scene.h"
#include "testing/child_spawn.h"
#include "testing/realtime_kit_standin.h"
#include "testing/temp_dir.h"
#include "testing/temp_registry.h"
#include "testing/temp_session.h"
#include "testing/test_bus.h"
#include "testing/thread_use.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRevision = 8;
constexpr int kLocation = 1;
constexpr auto kFramePeriod = 10ms;
constexpr int kSettleFrames = 100;
constexpr int kFrames = 1000;
constexpr auto kSeenWithin = 50ms;  // a record not seen by then counts as lost
constexpr unsigned kStranger = 65534;

// The main sheet's part: the profile as shipped, smoothing on or off.
void SetProfile(engine_test::FakeHost& host, bool smoothing)
{
    CProfile p;
    for (auto& a : p.Axes) {
        a.Enabled = 1;
        a.SetCurveType(kCurveSmooth);
    }
    p.MotionType = 1;
    p.SixDofSmoothing = smoothing ? 1 : 0;
    p.TrueView = smoothing ? 1 : 0;
    CopyEngineProfile(p, host.profile);
}

// Every thread of this process but `skip`.
std::map<int, testing_support::ThreadUse> ThreadsNow(int skip)
{
    auto all = testing_support::ThreadsOf();
    all.erase(skip);
    return all;
}

// Moves the calling thread off the processors the tracking engine's thread
// is kept on, when it is kept to fewer than all.
void KeepOffTheRoad(int self)
{
    cpu_set_t all, road;
    if (::sched_getaffinity(0, sizeof all, &all) != 0)
        return;
    for (const auto& [tid, use] : ThreadsNow(self)) {
        if (use.name != "tracking engine" || ::sched_getaffinity(tid, sizeof road, &road) != 0)
            continue;
        if (CPU_EQUAL(&road, &all))
            return;
        cpu_set_t rest;
        CPU_XOR(&rest, &all, &road);
        CPU_AND(&rest, &rest, &all);
        if (CPU_COUNT(&rest) > 0)
            ::sched_setaffinity(0, sizeof rest, &rest);
        return;
    }
}

// The program side: camera, camera system, engine, client library.
class Road {
public:
    explicit Road(bool smoothing)
    {
        SetProfile(host_, smoothing);
        auto store = registry_.store();
        const std::string folder = OVCLIENT_DIR;
        store->createKey(platform::registry::Root::CurrentUser, CVSLEnhanced::kLocationKey);
        store->setString(platform::registry::Root::CurrentUser, CVSLEnhanced::kLocationKey,
                         CVSLEnhanced::kLocationValue, std::u16string(folder.begin(), folder.end()) + u"\\");
        simcam::Model m;
        m.revision = kRevision;
        m.fpga = simcam::FpgaStart::NoUpload;
        path_ = hub_.addGeneric(m);
        device_ = hub_.generic(path_);
        Orvane::CameraManager::SetDefaultBackend(&hub_);
        Orvane::CameraSystemFacade::Options options;
        options.stopPauseMs = 0;
        system_ = std::make_unique<Orvane::CameraSystemFacade>(
            1024, Orvane::MakeDeviceCameraFactory(hub_, 1024, Orvane::CameraTiming{}, dir_.path()), options);
        system_->ProbeForDevices();
        CCameraDataProcessor::Options o;
        o.poseFile = dir_.file("vistrel.tdf");
        o.registry = store;
        engine_ = std::make_unique<CCameraDataProcessor>(host_, *system_, o);
        engine_->ApplyModel(CHeadsetModel::ForLocation(kLocation));
    }
    ~Road()
    {
        if (engine_)
            engine_->Stop();
        engine_.reset();
        system_.reset();
        Orvane::CameraManager::DestroyInstance();
        Orvane::CameraManager::SetDefaultBackend(nullptr);
    }

    bool Start()
    {
        if (!system_->Start(true, true))
            return false;
        engine_->SetupCamera();
        return engine_->Start() == 0;
    }

    simcam::Device& device() { return *device_; }
    bool HeldFrame(Orvane::Frame& out) { return engine_->CopyHeldFrame(out); }

private:
    testing_support::TempSession session_;
    testing_support::TempRegistry registry_;
    testing_support::TempDir dir_{"frame-road"};
    engine_test::FakeHost host_;
    simcam::Hub hub_;
    std::string path_;
    std::shared_ptr<simcam::Device> device_;
    std::unique_ptr<Orvane::CameraSystemFacade> system_;
    std::unique_ptr<CCameraDataProcessor> engine_;
};

// A game: registered, transmission on, reading the record.
class Game {
public:
    Game()
    {
        lib_ = platform::Module::load(OVCLIENT_LIBRARY);
        if (!lib_)
            return;
        getData_ = lib_->function<OV_GetData_t>("OV_GetData");
        auto registerWindow = lib_->function<OV_RegisterWindowHandle_t>("OV_RegisterWindowHandle");
        auto registerId = lib_->function<OV_Command16_t>("OV_RegisterProgramProfileID");
        auto start = lib_->function<OV_Command0_t>("OV_StartDataTransmission");
        unregister_ = lib_->function<OV_Command0_t>("OV_UnregisterWindowHandle");
        window_ = platform::createWindow({"FrameRoadGame", "game", true},
                                         [](platform::HWND, platform::UINT, platform::WPARAM, platform::LPARAM) {
                                             return platform::LRESULT{0};
                                         });
        ready_ = getData_ && registerWindow && registerId && start && window_ != 0 &&
                 registerWindow(static_cast<OVWindow>(window_)) == 0 && registerId(2302) == 0 && start() == 0;
    }
    ~Game()
    {
        if (ready_ && unregister_)
            unregister_();
        if (window_ != 0)
            platform::destroyWindow(window_);
    }
    bool ready() const { return ready_; }
    std::uint16_t Frame()
    {
        OVPosePacket p{};
        getData_(&p);
        return p.frame;
    }

private:
    std::optional<platform::Module> lib_;
    OV_GetData_t getData_ = nullptr;
    OV_Command0_t unregister_ = nullptr;
    platform::HWND window_ = 0;
    bool ready_ = false;
};

// Packets of the scripted head movement, encoded up front.
std::vector<simcam::imaging::Bytes> MakePackets(int count)
{
    simcam::scene::SceneProjector scene(kRevision, kLocation, 0);
    simcam::scene::Trajectory trajectory(0.4);
    std::vector<simcam::imaging::Bytes> out;
    for (int i = 0; i < count; ++i) {
        simcam::scene::Projection p;
        scene.Project(trajectory.At(i * 0.01), p);
        std::vector<simcam::imaging::Disc> discs;
        for (const auto& px : p.pixels)
            discs.push_back({px.x, px.y, 6.0, 255});
        simcam::imaging::PacketParams params;
        params.revision = kRevision;
        params.frameId = static_cast<std::uint8_t>(i);
        out.push_back(simcam::imaging::EncodePacket(simcam::imaging::Render(discs, 640, 480), params));
    }
    return out;
}

double Percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * q))];
}

// Whether the packet processor's and the engine's threads are each kept to
// the same single processor.
bool RoadOnOneProcessor(int self)
{
    std::vector<cpu_set_t> sets;
    for (const auto& [tid, use] : ThreadsNow(self)) {
        if (use.name != "packet processo" && use.name != "tracking engine")
            continue;
        cpu_set_t set;
        if (::sched_getaffinity(tid, sizeof set, &set) != 0 || CPU_COUNT(&set) != 1)
            return false;
        sets.push_back(set);
    }
    return sets.size() == 2 && CPU_EQUAL(&sets[0], &sets[1]);
}


// What the simulated camera's threads and the observer run at, when the
// run's rights allow: above the road, and at the lowest real-time priority.
constexpr int kDevicePriority = 30;
constexpr int kObserverPriority = 1;

// How a run may raise threads that are not the program's own.
enum class Rights { Root, RealtimeKit, None };

// Raises thread `tid` of this process to SCHED_FIFO/RR `priority`: directly
// as root, through RealtimeKit as an ordinary user.
bool RaiseThread(Rights rights, platform::RealtimeKit* kit, int tid, int priority)
{
    if (rights == Rights::Root) {
        sched_param p{};
        p.sched_priority = priority;
        return ::sched_setscheduler(tid, SCHED_FIFO, &p) == 0;
    }
    if (rights != Rights::RealtimeKit || kit == nullptr)
        return false;
    // As RealtimeKit's clients must: a real-time thread's time without
    // blocking is bounded.
    const rlimit budget{200000, 200000};
    ::setrlimit(RLIMIT_RTTIME, &budget);
    std::string why;
    return kit->makeThreadRealtime(static_cast<std::uint64_t>(tid), static_cast<std::uint32_t>(priority), why) ==
           platform::RealtimeKit::Answer::Granted;
}

long Futex(std::atomic<std::uint32_t>& word, int op, std::uint32_t value)
{
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op, value, nullptr, nullptr, 0);
}

// The floor: a thread at the road's priority waits on a futex; each wake
// copies one record into the shared section under the library's record
// mutex, as the least any publication costs.
class Floor {
public:
    Floor(platform::NamedMutex& mutex, OVPosePacket* pose) : mutex_(mutex), pose_(pose)
    {
        thread_.start([this] { Run(); }, platform::ThreadPriority::Highest, "floor");
    }
    ~Floor()
    {
        stop_ = true;
        Wake();
        thread_.join();
    }
    void Wake()
    {
        word_.fetch_add(1, std::memory_order_release);
        Futex(word_, FUTEX_WAKE_PRIVATE, 1);
    }

private:
    void Run()
    {
        std::uint32_t seen = 0;
        OVPosePacket record{};
        // Frame numbers 0x8000 and up: never one the engine publishes.
        std::uint16_t frame = 0x8000;
        while (!stop_) {
            const std::uint32_t now = word_.load(std::memory_order_acquire);
            if (now == seen) {
                Futex(word_, FUTEX_WAIT_PRIVATE, seen);
                continue;
            }
            seen = now;
            if (stop_)
                break;
            frame = frame == 0xFFFF ? 0x8000 : static_cast<std::uint16_t>(frame + 1);
            record.frame = frame;
            platform::NamedLock lock(mutex_, std::chrono::milliseconds(25));
            if (lock.owns())
                std::memcpy(static_cast<void*>(pose_), &record, sizeof record);
        }
    }

    platform::NamedMutex& mutex_;
    OVPosePacket* pose_;
    std::atomic<std::uint32_t> word_{0};
    std::atomic<bool> stop_{false};
    platform::Thread thread_;
};

// Sleeps until `t`, and always sleeps a little: a real-time thread that
// never blocks meets its RLIMIT_RTTIME.
void SleepUntil(Clock::time_point t)
{
    std::this_thread::sleep_for(std::max<Clock::duration>(t - Clock::now(), 100us));
}

using Figures = std::map<std::string, double>;

// One run, in the calling process: road and floor, interleaved.
// `programRealTime`: whether the program's own threads may be real-time in
// this run; where they may not, the observer stays an ordinary thread too
// (above them it would starve the road on its processor).
Figures MeasureRun(Rights rights, bool programRealTime, const std::string& kitBus, std::string& priorities)
{
    Figures out;
    platform::debug::Capture said;
    std::unique_ptr<platform::RealtimeKit> kit;
    if (rights == Rights::RealtimeKit)
        kit = platform::dbusRealtimeKit(kitBus, 2000);
    Road road(true);
    if (!road.Start()) {
        std::fprintf(stderr, "frame road: the camera system or the engine did not start\n");
        return {};
    }
    Game game;  // once the command window is there
    auto section = platform::SharedSection::open(OV_SECTION_NAME, sizeof(OVSharedSection));
    auto recordMutex = platform::NamedMutex::open(OV_RECORD_MUTEX_NAME);
    if (!game.ready() || !section || !recordMutex) {
        std::fprintf(stderr, "frame road: the client could not register\n");
        return {};
    }
    auto* shared = static_cast<OVSharedSection*>(section->data());
    const auto* frameWord = &shared->pose.frame;
    const auto frameNow = [frameWord] { return __atomic_load_n(frameWord, __ATOMIC_ACQUIRE); };
    Floor floor(*recordMutex, &shared->pose);

    // The game: reads the pose every 1-2 ms for as long as the run lasts.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        pthread_setname_np(pthread_self(), "game");
        std::mt19937 random(3);
        std::uniform_int_distribution<int> pause(1000, 2000);
        while (!stop.load()) {
            game.Frame();
            std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        }
    });

    const auto packets = MakePackets(200);
    std::size_t next = 0;
    // Latency from `start` (which makes a record ready) until the section's
    // frame number changes; -1 when it did not within kSeenWithin.
    const auto timed = [&](auto start) {
        const std::uint16_t before = frameNow();
        const auto t0 = Clock::now();
        start();
        for (;;) {
            for (int i = 0; i < 64; ++i) {
                if (frameNow() != before)
                    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
                __builtin_ia32_pause();
            }
            if (Clock::now() - t0 > kSeenWithin)
                return -1.0;
        }
    };
    const auto pushPacket = [&] {
        road.device().pushImagePacket(packets[next]);
        next = (next + 1) % packets.size();
    };

    // Settling: tracking settles, the filters start. The held frame's time
    // stamp tells where each packet reached the camera library.
    std::vector<double> toLibrary;
    for (int i = 0; i < kSettleFrames; ++i) {
        const auto sent = Clock::now();
        timed(pushPacket);
        Orvane::Frame held;
        if (road.HeldFrame(held))
            toLibrary.push_back((held.time - static_cast<double>(sent.time_since_epoch().count())) / 1000.0);
        std::this_thread::sleep_for(kFramePeriod);
    }
    const int self = static_cast<int>(::gettid());
    KeepOffTheRoad(self);
    int raised = 0;
    for (const auto& [tid, use] : testing_support::ThreadsOf())
        if (use.name.starts_with("simcam") && RaiseThread(rights, kit.get(), tid, kDevicePriority))
            ++raised;
    const bool observerRaised = !programRealTime || RaiseThread(rights, kit.get(), self, kObserverPriority);

    std::vector<double> roadUs, floorUs;
    int lost = 0;
    const auto before = testing_support::ThreadsOf();
    auto tick = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
        tick += kFramePeriod;
        const double r = timed(pushPacket);
        SleepUntil(tick - kFramePeriod / 2);
        const double f = timed([&] { floor.Wake(); });
        if (r >= 0)
            roadUs.push_back(r);
        else
            ++lost;
        if (f >= 0)
            floorUs.push_back(f);
        SleepUntil(tick);
        tick = std::max(tick, Clock::now());  // a late frame moves the schedule on
    }
    const auto after = testing_support::ThreadsOf();
    out["one_processor"] = RoadOnOneProcessor(self) ? 1 : 0;
    stop = true;
    reader.join();

    double cpu = 0, wakeups = 0, floorCpu = 0, driverCpu = 0;
    for (const auto& [tid, use] : after) {
        const auto b = before.find(tid);
        const double ns = static_cast<double>(use.cpuNs - (b != before.end() ? b->second.cpuNs : 0));
        const double sw = static_cast<double>(use.switches - (b != before.end() ? b->second.switches : 0));
        if (tid == self || use.name == "game")
            continue;
        if (use.name == "floor") {
            floorCpu += ns;
        } else if (use.name.starts_with("simcam")) {
            driverCpu += ns;
        } else {
            cpu += ns;
            wakeups += sw;
            // Each thread's share, by name (words joined), for the breakdown.
            std::string key = "thread_cpu_us:" + use.name;
            std::replace(key.begin(), key.end(), ' ', '_');
            out[key] += ns / 1000.0 / kFrames;
            std::string switches = "thread_wakeups:" + use.name;
            std::replace(switches.begin(), switches.end(), ' ', '_');
            out[switches] += sw / kFrames;
        }
    }
    out["p50_us"] = Percentile(roadUs, 0.5);
    out["p99_us"] = Percentile(roadUs, 0.99);
    out["floor_p50_us"] = Percentile(floorUs, 0.5);
    out["floor_p99_us"] = Percentile(floorUs, 0.99);
    out["cpu_us"] = cpu / 1000.0 / kFrames;
    out["floor_cpu_us"] = floorCpu / 1000.0 / kFrames;
    out["driver_cpu_us"] = driverCpu / 1000.0 / kFrames;
    out["wakeups"] = wakeups / kFrames;
    out["lost"] = lost + (kFrames - static_cast<int>(floorUs.size()));
    out["to_library_p50_us"] = Percentile(toLibrary, 0.5);
    out["device_raised"] = raised > 0 && observerRaised ? 1 : 0;
    for (const std::string& line : said.lines())
        if (line.starts_with("Thread priorities"))
            priorities += (priorities.empty() ? "" : " | ") + line;
    return out;
}

// Runs `run` in a child process, as uid 65534 when `stranger` (with the
// folders and environment `env` sets up), and returns the figures it wrote.
// The parent is single-threaded here, so the child may do anything.
Figures InChild(bool stranger, const std::vector<std::pair<std::string, std::string>>& env, Rights rights,
                bool programRealTime, const std::string& kitBus, std::string& priorities)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (stranger && (::setgroups(0, nullptr) != 0 || ::setgid(kStranger) != 0 || ::setuid(kStranger) != 0))
            ::_exit(126);
        // After the change of user, which clears it: a killed benchmark
        // leaves no run going.
        testing_support::SetParentDeathSignal(parent);
        for (const auto& [name, value] : env)
            ::setenv(name.c_str(), value.c_str(), 1);
        std::string said;
        const Figures f = MeasureRun(rights, programRealTime, kitBus, said);
        std::ostringstream text;
        for (const auto& [name, value] : f)
            text << name << ' ' << value << '\n';
        text << "priorities " << said << '\n';
        const std::string bytes = text.str();
        (void)!::write(fds[1], bytes.data(), bytes.size());
        ::_exit(f.empty() ? 1 : 0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    pollfd p{fds[0], POLLIN, 0};
    const auto until = Clock::now() + 120s;
    while (Clock::now() < until && ::poll(&p, 1, 1000) >= 0) {
        if ((p.revents & (POLLIN | POLLHUP)) == 0)
            continue;
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (text.empty())
        std::fprintf(stderr, "frame road: the %s run ended without figures (status %d)\n",
                     stranger ? "ordinary user's" : "root", status);
    Figures f;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string name = line.substr(0, space);
        if (name == "priorities")
            priorities = line.substr(space + 1);
        else
            f[name] = std::stod(line.substr(space + 1));
    }
    return f;
}

// A folder and an environment that user 65534 can run the program in.
struct StrangersHome {
    testing_support::TempDir dir{"frame-road-user"};
    std::filesystem::path home = dir.path() / "home";
    bool ready = false;
    StrangersHome()
    {
        ::chmod(dir.path().c_str(), 0711);
        std::filesystem::create_directories(home);
        ready = ::chown(home.c_str(), kStranger, kStranger) == 0 && ::chmod(home.c_str(), 0700) == 0;
    }
    std::vector<std::pair<std::string, std::string>> Env(const std::string& systemBus) const
    {
        return {{"HOME", home.string()},
                {"TMPDIR", home.string()},
                {"XDG_RUNTIME_DIR", home.string()},
                {"XDG_CONFIG_HOME", (home / ".config").string()},
                {"DBUS_SYSTEM_BUS_ADDRESS", systemBus}};
    }
};

void Report(benchmark::State& state, const std::string& prefix, const Figures& f)
{
    std::fprintf(stderr, "  %s threads, per frame:", prefix.substr(0, prefix.size() - 1).c_str());
    for (const auto& [name, value] : f)
        if (name.starts_with("thread_cpu_us:") && value >= 1.0) {
            const auto w = f.find("thread_wakeups:" + name.substr(14));
            std::fprintf(stderr, " %s %.0f us/%.1f wake-ups;", name.substr(14).c_str(), value,
                         w != f.end() ? w->second : 0.0);
        }
    std::fprintf(stderr, "\n");
    for (const char* name : {"p50_us", "p99_us", "cpu_us", "floor_p50_us", "floor_p99_us", "floor_cpu_us", "wakeups",
                             "lost"}) {
        const auto it = f.find(name);
        if (it != f.end())
            state.counters[prefix + name] = it->second;
    }
    const auto get = [&](const char* name) {
        const auto it = f.find(name);
        return it == f.end() ? 0.0 : it->second;
    };
    if (get("floor_p50_us") > 0)
        state.counters[prefix + "p50_vs_floor"] = get("p50_us") / get("floor_p50_us");
}

// Root, an ordinary user with RealtimeKit, an ordinary user without it.
void BM_FrameRoad(benchmark::State& state)
{
    Figures root, user, plain;
    std::string rootSaid, userSaid, plainSaid;
    bool strangers = false;
    for (auto _ : state) {
        const std::string noBus = "unix:path=/nonexistent/orvane-no-bus";
        root = InChild(false, {{"DBUS_SYSTEM_BUS_ADDRESS", noBus}}, Rights::Root, true, {}, rootSaid);
        StrangersHome home;
        strangers = ::geteuid() == 0 && home.ready;
        if (!strangers)
            continue;
        // The private bus lies where user 65534 can reach it.
        const auto busDir = home.dir.path() / "bus";
        std::filesystem::create_directories(busDir);
        ::chmod(busDir.c_str(), 0755);
        testing_support::TestBus bus(busDir);
        testing_support::RealtimeKitStandIn::Options options;
        options.maxRealtimePriority = kDevicePriority;
        testing_support::RealtimeKitStandIn kit(bus.Address(), options);
        if (!kit.Ready()) {
            std::fprintf(stderr, "frame road: no RealtimeKit stand-in, the user runs are left out\n");
            strangers = false;
            continue;
        }
        user = InChild(true, home.Env(bus.Address()), Rights::RealtimeKit, true, bus.Address(), userSaid);
        // Without RealtimeKit for the program; the simulated camera still
        // gets its priority through the stand-in, the observer none.
        plain = InChild(true, home.Env(noBus), Rights::RealtimeKit, false, bus.Address(), plainSaid);
    }
    if (root.empty()) {
        state.SkipWithError("the road did not run as root (camera, engine or client)");
        return;
    }
    Report(state, "root_", root);
    std::fprintf(stderr, "  root:                      %s\n", rootSaid.c_str());
    if (strangers) {
        Report(state, "user_", user);
        Report(state, "user_nortkit_", plain);
        if (!user.empty() && root["p50_us"] > 0) {
            state.counters["user_vs_root_p50"] = user["p50_us"] / root["p50_us"];
            state.counters["user_vs_root_p99"] = user["p99_us"] / root["p99_us"];
        }
        if (!plain.empty() && root["p50_us"] > 0)
            state.counters["user_nortkit_vs_root_p50"] = plain["p50_us"] / root["p50_us"];
        std::fprintf(stderr, "  user with RealtimeKit:     %s\n", userSaid.c_str());
        std::fprintf(stderr, "  user without RealtimeKit:  %s\n", plainSaid.c_str());
    } else {
        std::fprintf(stderr, "  the ordinary user's runs need root (to become user 65534): left out\n");
    }
    state.counters["to_library_p50_us"] = root["to_library_p50_us"];
    state.counters["driver_cpu_us"] = root["driver_cpu_us"];
    state.counters["road_on_one_processor"] = root["one_processor"];
}

} // namespace

BENCHMARK(BM_FrameRoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
