// Raised thread priorities as root and as an ordinary user (a real second
// uid), with RealtimeKit played by a stand-in on the test's own bus: a probe
// program starts threads as the program starts its frame threads, and says
// what each got.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/priority.h"
#include "platform/sync.h"
#include "testing/child_spawn.h"
#include "testing/other_user.h"
#include "testing/realtime_kit_standin.h"
#include "testing/temp_dir.h"
#include "testing/test_bus.h"

extern char** environ;

namespace {

using testing_support::RealtimeKitStandIn;

struct ThreadGot {
    std::uint64_t tid = 0;
    std::string policy;
    int priority = 0;
    int nice = 0;
};

struct ProbeRun {
    int exit = -1;
    std::vector<ThreadGot> threads;
    std::vector<std::string> said;  // the lines about thread priorities in the debug output
    long long rtTimeSoft = -2, rtTimeHard = -2;
    std::string raw;
    bool limitRefused = false;  // RLIMIT_RTPRIO could not be given (no CAP_SYS_RESOURCE here)
};

ProbeRun Parse(int exit, const std::string& out)
{
    ProbeRun run;
    run.exit = exit;
    run.raw = out;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("thread ")) {
            ThreadGot t;
            std::istringstream fields(line);
            for (std::string f; fields >> f;) {
                const auto eq = f.find('=');
                if (eq == std::string::npos)
                    continue;
                const std::string key = f.substr(0, eq), value = f.substr(eq + 1);
                if (key == "tid")
                    t.tid = std::stoull(value);
                else if (key == "policy")
                    t.policy = value;
                else if (key == "priority")
                    t.priority = std::stoi(value);
                else if (key == "nice")
                    t.nice = std::stoi(value);
            }
            run.threads.push_back(t);
        } else if (line.starts_with("rttime ")) {
            std::istringstream(line.substr(7)) >> run.rtTimeSoft >> run.rtTimeHard;
        } else if (line.starts_with("Thread priorities")) {
            run.said.push_back(line);
        }
    }
    return run;
}

// Runs the probe with `threads` (priority names, or --module=PATH first),
// the system bus at `bus`, and RLIMIT_RTPRIO `rtprio`; as user 65534 when
// `stranger`, else as this (root) user. Its debug output is read too.
ProbeRun RunProbe(bool stranger, const std::string& bus, rlim_t rtprio, const std::vector<std::string>& threads)
{
    std::vector<std::string> args{PRIORITY_PROBE};
    args.insert(args.end(), threads.begin(), threads.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v = *e;
        if (!v.starts_with("DBUS_SYSTEM_BUS_ADDRESS=") && !v.starts_with("ORVANE_DEBUG="))
            env.emplace_back(v);
    }
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + bus);
    env.push_back("ORVANE_DEBUG=1");
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {};
    testing_support::ChildActions actions;
    actions.dup2(out[1], 1).dup2(out[1], 2);
    if (stranger)
        actions.user(testing_support::kOtherUid, testing_support::kOtherUid);
    // The limit is inherited by the child; root's own threads do not need it.
    rlimit saved{};
    ::getrlimit(RLIMIT_RTPRIO, &saved);
    const rlimit wanted{rtprio, rtprio};
    if (::setrlimit(RLIMIT_RTPRIO, &wanted) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        ProbeRun refused;
        refused.limitRefused = true;
        return refused;
    }
    int exit = -1;
    pid_t pid = -1;
    if (testing_support::SpawnChild(pid, PRIORITY_PROBE, args, actions, &env) == 0) {
        // Bounded: a probe that hangs is killed, its run failed.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        pid_t r;
        while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (r == pid) {
            exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    ::setrlimit(RLIMIT_RTPRIO, &saved);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    return Parse(exit, text);
}

// A bus in a folder that user 65534 may reach, for the test's lifetime.
class PriorityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Root plays the stranger, and the stand-in grants with root's rights, as the daemon does.
        ORVANE_REQUIRE_OTHER_USER();
        ::chmod(dir_.path().c_str(), 0711);
        std::filesystem::create_directory(busDir_);
        ::chmod(busDir_.c_str(), 0755);
        bus_.emplace(busDir_);
        ASSERT_FALSE(bus_->Address().empty()) << "dbus-daemon did not start";
    }

    const std::string& Bus() const { return bus_->Address(); }
    std::filesystem::path Folder() const { return dir_.path(); }

private:
    testing_support::TempDir dir_{"priority"};
    std::filesystem::path busDir_ = dir_.path() / "bus";
    std::optional<testing_support::TestBus> bus_;
};

struct Case {
    const char* name;
    bool stranger;
    rlim_t rtprio;
    enum Kit { Serving, NotOnBus, NoBus } kit;
    RealtimeKitStandIn::Options options;
    // What each thread gets: the policy, the real-time priority of a
    // Highest and a TimeCritical thread (0 for none), the nice value of an
    // ordinary one.
    const char* policy;
    int highest, critical, nice;
    // What RealtimeKit is asked: real time per thread, then a nice value.
    bool asksRealTime, asksNice;
    const char* said;  // a fragment of the one line of debug output
};

RealtimeKitStandIn::Options With(int maxPriority, int minNice, bool realTime)
{
    RealtimeKitStandIn::Options o;
    o.maxRealtimePriority = maxPriority;
    o.minNiceLevel = minNice;
    o.grantRealtime = realTime;
    return o;
}

} // namespace

TEST_F(PriorityTest, ThreadsGetTheBestPriorityTheProcessMayHaveAndSaySoOnce)
{
    const Case cases[] = {
        {"root: the scheduler's real time, RealtimeKit not asked", false, 0, Case::Serving, {}, "FIFO", 12, 20, 0,
         false, false, "real-time scheduling (SCHED_FIFO, priority 12)"},
        {"ordinary user: real time from RealtimeKit", true, 0, Case::Serving, {}, "RR", 12, 20, 0, true, false,
         "real-time scheduling granted by RealtimeKit (SCHED_RR, priority 12)"},
        {"ordinary user: RealtimeKit's highest priority is 5", true, 0, Case::Serving, With(5, -15, true), "RR", 5,
         5, 0, true, false, "granted by RealtimeKit (SCHED_RR, priority 5)"},
        {"ordinary user: real time refused, a nice value from RealtimeKit", true, 0, Case::Serving,
         With(20, -15, false), "OTHER", 0, 0, -10, true, true, "nice -10 instead, granted by RealtimeKit"},
        {"ordinary user: real time refused, RealtimeKit's lowest nice value is -4", true, 0, Case::Serving,
         With(20, -4, false), "OTHER", 0, 0, -4, true, true, "nice -4 instead, granted by RealtimeKit"},
        {"ordinary user with RLIMIT_RTPRIO 5: the scheduler's real time at 5", true, 5, Case::Serving, {}, "FIFO",
         5, 5, 0, false, false, "real-time scheduling (SCHED_FIFO, priority 5)"},
        {"ordinary user, nothing serves RealtimeKit", true, 0, Case::NotOnBus, {}, "OTHER", 0, 0, 0, false, false,
         "no real-time scheduling and no raised nice value"},
        {"ordinary user, no system bus", true, 0, Case::NoBus, {}, "OTHER", 0, 0, 0, false, false,
         "no system bus"},
    };
    const std::vector<std::string> threads{"highest", "timecritical", "highest"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<RealtimeKitStandIn> kit;
        if (c.kit == Case::Serving) {
            kit.emplace(Bus(), c.options);
            ASSERT_TRUE(kit->Ready());
        }
        const std::string bus = c.kit == Case::NoBus ? "unix:path=" + (Folder() / "no-bus").string() : Bus();
        const ProbeRun run = RunProbe(c.stranger, bus, c.rtprio, threads);
        if (run.limitRefused) {
            std::printf("[ SKIPPED  ] %s: this root may not raise RLIMIT_RTPRIO\n", c.name);
            continue;
        }
        ASSERT_EQ(run.exit, 0) << run.raw;
        ASSERT_EQ(run.threads.size(), threads.size()) << run.raw;
        for (std::size_t i = 0; i < threads.size(); ++i) {
            const ThreadGot& t = run.threads[i];
            EXPECT_EQ(t.policy, c.policy) << threads[i] << "\n" << run.raw;
            EXPECT_EQ(t.priority, threads[i] == "timecritical" ? c.critical : c.highest) << threads[i];
            if (std::string_view(c.policy) == "OTHER") {
                EXPECT_EQ(t.nice, c.nice) << threads[i];
            }
        }
        ASSERT_EQ(run.said.size(), 1u) << "said once for all three threads\n" << run.raw;
        EXPECT_NE(run.said[0].find(c.said), std::string::npos) << run.said[0];

        const auto requests = kit ? kit->Requests() : std::vector<RealtimeKitStandIn::Request>{};
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < threads.size(); ++i) {
            if (c.asksRealTime)
                expected.push_back("MakeThreadRealtime");
            if (c.asksNice)
                expected.push_back("MakeThreadHighPriority");
        }
        std::vector<std::string> methods;
        for (const auto& r : requests)
            methods.push_back(r.method);
        EXPECT_EQ(methods, expected);
        for (const auto& r : requests) {
            SCOPED_TRACE(r.method);
            // Each asks for a thread of the probe's, as that user.
            EXPECT_EQ(r.uid, testing_support::kOtherUid);
            EXPECT_TRUE(std::any_of(run.threads.begin(), run.threads.end(),
                                    [&](const ThreadGot& t) { return t.tid == r.thread; }));
            // Asked within the limits, with the time budget set as the daemon requires.
            EXPECT_GT(r.rtTimeMax, 0);
            EXPECT_LE(r.rtTimeMax, c.options.rtTimeUSecMax);
            if (r.method == "MakeThreadRealtime") {
                EXPECT_LE(r.priority, c.options.maxRealtimePriority);
                EXPECT_EQ(r.granted, c.options.grantRealtime) << r.error;
            } else {
                EXPECT_GE(r.priority, c.options.minNiceLevel);
                EXPECT_TRUE(r.granted) << r.error;
            }
        }
        if (c.asksRealTime) {
            EXPECT_GT(run.rtTimeHard, 0);
            EXPECT_LE(run.rtTimeHard, c.options.rtTimeUSecMax);
            EXPECT_LE(run.rtTimeSoft, run.rtTimeHard);
        } else if (c.kit != Case::Serving || !c.stranger) {
            EXPECT_EQ(run.rtTimeHard, -1) << "the time budget is left alone when RealtimeKit is not asked";
        }
    }
}

TEST_F(PriorityTest, RealtimeKitClientReadsTheLimitsAndTellsARefusalFromAnAbsentService)
{
    using Answer = platform::RealtimeKit::Answer;
    std::string why;
    platform::RealtimeKit::Limits limits;
    {
        // A bus on which nothing serves RealtimeKit: absent, not refused.
        auto client = platform::dbusRealtimeKit(Bus(), 2000);
        EXPECT_EQ(client->limits(limits, why), Answer::Absent);
        EXPECT_NE(why.find("RealtimeKit"), std::string::npos) << why;
        EXPECT_EQ(client->makeThreadRealtime(static_cast<std::uint64_t>(::gettid()), 1, why), Answer::Absent);
    }
    {
        auto client = platform::dbusRealtimeKit("unix:path=" + (Folder() / "no-bus").string(), 2000);
        EXPECT_EQ(client->limits(limits, why), Answer::Absent);
        EXPECT_NE(why.find("no system bus"), std::string::npos) << why;
    }
    RealtimeKitStandIn::Options options;
    options.maxRealtimePriority = 7;
    options.minNiceLevel = -11;
    options.rtTimeUSecMax = 5'000'000'000LL;  // beyond 32 bits: read as the 64-bit value it is
    options.grantRealtime = false;
    RealtimeKitStandIn kit(Bus(), options);
    ASSERT_TRUE(kit.Ready());
    auto client = platform::dbusRealtimeKit(Bus(), 2000);
    ASSERT_EQ(client->limits(limits, why), Answer::Granted) << why;
    EXPECT_EQ(limits.maxRealtimePriority, 7);
    EXPECT_EQ(limits.minNiceLevel, -11);
    EXPECT_EQ(limits.rtTimeUSecMax, 5'000'000'000LL);
    why.clear();
    EXPECT_EQ(client->makeThreadRealtime(static_cast<std::uint64_t>(::gettid()), 1, why), Answer::Refused);
    EXPECT_NE(why.find("real time refused"), std::string::npos) << why;
    // A nice value for a thread of this process: granted and applied.
    std::uint64_t tid = 0;
    Answer answer = Answer::Refused;
    int nice = 0;
    std::thread([&] {
        tid = static_cast<std::uint64_t>(::gettid());
        answer = client->makeThreadHighPriority(tid, -3, why);
        nice = ::getpriority(PRIO_PROCESS, 0);
    }).join();
    EXPECT_EQ(answer, Answer::Granted) << why;
    EXPECT_EQ(nice, -3);
    const auto requests = kit.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].thread, tid);
    EXPECT_EQ(requests[1].priority, -3);
    EXPECT_EQ(requests[1].pid, ::getpid());
}

// The program holds the priority layer twice (its own copy and the camera
// library's): threads started from either copy share one policy, which says
// once what the process got and asks RealtimeKit over one connection.
TEST_F(PriorityTest, EveryCopyOfTheLayerInAProcessSharesOnePolicy)
{
    for (const bool stranger : {false, true}) {
        SCOPED_TRACE(stranger ? "ordinary user, RealtimeKit" : "root");
        RealtimeKitStandIn kit(Bus());
        ASSERT_TRUE(kit.Ready());
        const ProbeRun run =
            RunProbe(stranger, Bus(), 0, {std::string("--module=") + PRIORITY_PROBE_MODULE, "highest", "highest"});
        ASSERT_EQ(run.exit, 0) << run.raw;
        ASSERT_EQ(run.said.size(), 1u) << run.raw;
        EXPECT_NE(run.said[0].find(stranger ? "granted by RealtimeKit" : "SCHED_FIFO"), std::string::npos);
        // Two threads from the probe's copy, one from the module's: all asked.
        EXPECT_EQ(kit.Requests().size(), stranger ? 3u : 0u);
        // The limits are read once, by the one policy.
        EXPECT_EQ(kit.PropertyReads(), stranger ? 3 : 0);
    }
}
