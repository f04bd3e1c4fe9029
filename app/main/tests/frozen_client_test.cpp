// A game stopped (SIGSTOP) anywhere in its calls into the client library
// costs the other game and the program nothing: the real vistrel on the
// simulated camera, a game that reads the pose and sends a command every
// 10 ms, and a second client that makes every call in turn (or fills the
// record's slots and reads the pose) and is stopped at random moments, 100
// times, while the first measures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "testing/client_process.h"
#include "testing/temp_dir.h"
#include "testing/vistrel_process.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ClientProcess;
using testing_support::Fields;
using testing_support::VistrelProcess;

// What the measuring game answers (see "measure" in ov_test_client.cpp).
struct Measured {
    double frames = 0, reads = 0, failedReads = 0, slowestRead = 0, p99Read = 0, commands = 0, failedCommands = 0,
           slowestCommand = 0;
    explicit Measured(const std::string& line)
    {
        const std::vector<double> f = Fields(line);
        if (f.size() != 8)
            return;
        frames = f[0], reads = f[1], failedReads = f[2], slowestRead = f[3], p99Read = f[4], commands = f[5],
        failedCommands = f[6], slowestCommand = f[7];
    }
};

// The word the churning client writes before each call: where it is.
class WhereFile {
public:
    WhereFile() : path_(dir_.file("where"))
    {
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0 && ::ftruncate(fd, 4096) == 0) {
            void* map = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED)
                word_ = static_cast<const std::uint32_t*>(map);
        }
        if (fd >= 0)
            ::close(fd);
    }
    ~WhereFile()
    {
        if (word_ != nullptr)
            ::munmap(const_cast<std::uint32_t*>(word_), 4096);
    }
    const std::string& path() const { return path_; }
    std::uint32_t read() const
    {
        return word_ != nullptr ? std::atomic_ref<const std::uint32_t>(*word_).load(std::memory_order_relaxed) : 0;
    }

private:
    testing_support::TempDir dir_{"frozen-client"};
    std::string path_;
    const std::uint32_t* word_ = nullptr;
};

// Names of the churning client's calls, by the number it marks them with.
const char* const kCalls[] = {"between calls", "getdata",   "regwin",   "profile", "unreg", "request",
                              "start",         "cursoron",  "cursoroff", "recenter", "stop", "notify"};
constexpr std::size_t kCallCount = std::size(kCalls);

// What the measuring game saw while the other client was stopped again and
// again, and where the stops took that client.
struct Stops {
    Measured base{""};
    double baseFps = 0, frozenFps = 0, leastFps = 1e9, frames = 0, failedReads = 0, failedCommands = 0,
           slowestRead = 0, slowestCommand = 0, worstP99 = 0;
    std::array<int, kCallCount> stoppedIn{};
    std::string churned; // the stopped client's calls and unexpected answers
};

// The real vistrel on a still head, a game that holds the link and measures,
// and a second client that churns ("churn" or "notifychurn") and is stopped
// at random moments, `count` times, each stop held while the game measures
// `frozenMs`.
void RunStops(const std::string& churn, int count, long frozenMs, Stops& out)
{
    auto options = testing_support::ProgramOptions();
    options.scene = "motion still\n"; // every camera frame is a published frame
    VistrelProcess program(options);
    ASSERT_TRUE(program.ready()) << program.output();

    ClientProcess game(std::string(OVCLIENT_BIN) + "/Other.exe", OVCLIENT_LIBRARY);
    ClientProcess other(std::string(OVCLIENT_BIN) + "/Other.exe", OVCLIENT_LIBRARY);
    ASSERT_TRUE(game.ready() && other.ready());
    game.ask("window");
    ASSERT_EQ(game.ask("regwin"), "0");
    ASSERT_EQ(game.ask("request 119"), "0");
    ASSERT_TRUE(testing_support::WaitUntil([&] { return game.ask("profile 2302") == "0"; }, 20s));
    ASSERT_EQ(game.ask("start"), "0");

    WhereFile where;
    ASSERT_EQ(other.ask(churn + " " + where.path()), "churning");

    // The baseline: both clients running.
    out.base = Measured(game.ask("measure 2000", 20s));
    ASSERT_GT(out.base.frames, 0) << program.output();
    out.baseFps = out.base.frames / 2.0;

    std::mt19937 random(20240611u);
    std::uniform_int_distribution<int> gapUs(0, 20000);
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random)));
        ASSERT_EQ(::kill(other.pid(), SIGSTOP), 0);
        // The word as the client left it when the stop took it.
        std::this_thread::sleep_for(1ms);
        ++out.stoppedIn[std::min<std::size_t>(where.read(), kCallCount - 1)];
        const Measured m(game.ask("measure " + std::to_string(frozenMs), 20s));
        ASSERT_EQ(::kill(other.pid(), SIGCONT), 0);
        out.frames += m.frames;
        out.failedReads += m.failedReads;
        out.failedCommands += m.failedCommands;
        out.slowestRead = std::max(out.slowestRead, m.slowestRead);
        out.slowestCommand = std::max(out.slowestCommand, m.slowestCommand);
        out.worstP99 = std::max(out.worstP99, m.p99Read);
        out.leastFps = std::min(out.leastFps, m.frames * 1000.0 / static_cast<double>(frozenMs));
    }
    out.churned = other.ask("unchurn", 20s);
    out.frozenFps = out.frames * 1000.0 / (count * static_cast<double>(frozenMs));

    std::printf("baseline: %.1f frames/s, reads p99 %.2f us, slowest read %.1f us, slowest command %.0f us, "
                "%.0f failed reads, %.0f failed commands\n",
                out.baseFps, out.base.p99Read, out.base.slowestRead, out.base.slowestCommand, out.base.failedReads,
                out.base.failedCommands);
    std::printf("stopped %d times for %ld ms: %.1f frames/s (least %.1f in one stop), %.0f failed reads, "
                "%.0f failed commands, worst reads p99 %.2f us, slowest read %.1f us, slowest command %.0f us\n",
                count, frozenMs, out.frozenFps, out.leastFps, out.failedReads, out.failedCommands, out.worstP99,
                out.slowestRead, out.slowestCommand);
    std::printf("stopped");
    for (std::size_t c = 0; c < kCallCount; ++c)
        if (out.stoppedIn[c] > 0)
            std::printf("%s %s %d", c == 0 ? "" : ",", kCalls[c], out.stoppedIn[c]);
    std::printf("; the stopped client's calls and unexpected answers: %s\n", out.churned.c_str());

    EXPECT_EQ(game.ask("stop"), "0");
    EXPECT_EQ(game.ask("unreg"), "0");
    EXPECT_EQ(program.stop(), 0) << program.output();
}

// What every run of stops must show: nothing failed while the other client
// was stopped, its own calls were answered as expected, and the program
// published on (loose bounds for a loaded machine). A read never waits for
// anything (25 ms is the record's wait), a command never for the stopped
// client (a second was the table's).
void ExpectNothingHeldUp(const Stops& s)
{
    EXPECT_EQ(s.failedReads, 0);
    EXPECT_EQ(s.failedCommands, 0);
    const std::vector<double> churned = Fields(s.churned);
    EXPECT_EQ(churned.size(), 2u);
    if (churned.size() == 2u) {
        EXPECT_EQ(churned[1], 0) << "answers the stopped client did not expect";
    }
    EXPECT_GE(s.frozenFps, s.baseFps * 0.5);
    EXPECT_LT(s.slowestRead, 25000.0);
    EXPECT_LT(s.slowestCommand, 500000.0);
}

TEST(FrozenClient, AClientStoppedAnywhereCostsTheOtherGameAndTheProgramNothing)
{
#if defined(__SANITIZE_THREAD__)
    // The figures mean nothing at the thread checker's speed; its runs of
    // the layers below check what runs at once.
    GTEST_SKIP() << "timing figures are not taken under the thread checker";
#endif
    Stops s;
    ASSERT_NO_FATAL_FAILURE(RunStops("churn", 100, 100, s));
    ExpectNothingHeldUp(s);
    // The stops fell into reads and into commands.
    EXPECT_GT(s.stoppedIn[1], 0);
    EXPECT_GT(100 - s.stoppedIn[0] - s.stoppedIn[1], 0);
}

// A client that fills the record's extra slots (OVPriv_ClientNotify) and
// reads the pose, stopped inside those calls: the other game's frames and
// calls go on as before, and the program publishes every frame.
TEST(FrozenClient, AClientStoppedInsideItsNotifyOrPoseCallsHoldsUpNobody)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing figures are not taken under the thread checker";
#endif
    Stops s;
    ASSERT_NO_FATAL_FAILURE(RunStops("notifychurn", 100, 100, s));
    ExpectNothingHeldUp(s);
    // At full speed, not at half: no stop cost a frame.
    EXPECT_GE(s.frozenFps, s.baseFps * 0.9);
    EXPECT_GE(s.leastFps, s.baseFps * 0.5);
    // The stops fell into both calls.
    EXPECT_GT(s.stoppedIn[1], 0);
    EXPECT_GT(s.stoppedIn[11], 0);
}

} // namespace
