// A game stopped (SIGSTOP) anywhere in its calls into the client library
// costs the other game and the program nothing: the real vistrel on the
// simulated camera, a game that reads the pose and sends a command every
// 10 ms, and a second client that makes every call in turn and is stopped
// at random moments, 100 times, while the first measures.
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

TEST(FrozenClient, AClientStoppedAnywhereCostsTheOtherGameAndTheProgramNothing)
{
#if defined(__SANITIZE_THREAD__)
    // The figures mean nothing at the thread checker's speed; its runs of
    // the layers below check what runs at once.
    GTEST_SKIP() << "timing figures are not taken under the thread checker";
#endif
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
    ASSERT_EQ(other.ask("churn " + where.path()), "churning");

    // The baseline: both clients running.
    const Measured base(game.ask("measure 2000", 20s));
    ASSERT_GT(base.frames, 0) << program.output();
    const double baseFps = base.frames / 2.0;

    // 100 stops at random moments, each held while the game measures 100 ms.
    constexpr int kStops = 100;
    constexpr long kFrozenMs = 100;
    std::mt19937 random(20240611u);
    std::uniform_int_distribution<int> gapUs(0, 20000);
    std::array<int, 11> stoppedIn{}; // 0: between calls; 1..10 the churning client's calls
    double frames = 0, failedReads = 0, failedCommands = 0, slowestRead = 0, slowestCommand = 0, worstP99 = 0;
    double leastFps = 1e9;
    for (int i = 0; i < kStops; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random)));
        ASSERT_EQ(::kill(other.pid(), SIGSTOP), 0);
        // The word as the client left it when the stop took it.
        std::this_thread::sleep_for(1ms);
        ++stoppedIn[std::min<std::uint32_t>(where.read(), 10)];
        const Measured m(game.ask("measure " + std::to_string(kFrozenMs), 20s));
        ASSERT_EQ(::kill(other.pid(), SIGCONT), 0);
        frames += m.frames;
        failedReads += m.failedReads;
        failedCommands += m.failedCommands;
        slowestRead = std::max(slowestRead, m.slowestRead);
        slowestCommand = std::max(slowestCommand, m.slowestCommand);
        worstP99 = std::max(worstP99, m.p99Read);
        leastFps = std::min(leastFps, m.frames * 1000.0 / kFrozenMs);
    }
    const std::string churned = other.ask("unchurn", 20s);
    const double frozenFps = frames * 1000.0 / (kStops * kFrozenMs);

    std::printf("baseline: %.1f frames/s, reads p99 %.2f us, slowest read %.1f us, slowest command %.0f us\n", baseFps,
                base.p99Read, base.slowestRead, base.slowestCommand);
    std::printf("stopped %d times for %ld ms: %.1f frames/s (least %.1f in one stop), %.0f failed reads, "
                "%.0f failed commands, worst reads p99 %.2f us, slowest read %.1f us, slowest command %.0f us\n",
                kStops, kFrozenMs, frozenFps, leastFps, failedReads, failedCommands, worstP99, slowestRead,
                slowestCommand);
    std::printf("stopped between calls %d times", stoppedIn[0]);
    static const char* const kCalls[] = {"getdata",  "regwin",   "profile",   "unreg",    "request",
                                         "start",    "cursoron", "cursoroff", "recenter", "stop"};
    for (int c = 1; c <= 10; ++c)
        std::printf(", in %s %d", kCalls[c - 1], stoppedIn[static_cast<std::size_t>(c)]);
    std::printf("; the stopped client's calls and unexpected answers: %s\n", churned.c_str());

    // Nothing failed while the other client was stopped.
    EXPECT_EQ(failedReads, 0);
    EXPECT_EQ(failedCommands, 0);
    EXPECT_EQ(Fields(churned).size(), 2u);
    if (Fields(churned).size() == 2u) {
        EXPECT_EQ(Fields(churned)[1], 0) << "answers the stopped client did not expect";
    }
    // The program publishes on: loose bounds for a loaded machine. A read
    // never waits for anything (25 ms is the record's mutex wait), a
    // command never for the stopped client (a second was the table's).
    EXPECT_GE(frozenFps, baseFps * 0.5);
    EXPECT_LT(slowestRead, 25000.0);
    EXPECT_LT(slowestCommand, 500000.0);
    // The stops fell into reads and into commands.
    EXPECT_GT(stoppedIn[1], 0);
    EXPECT_GT(kStops - stoppedIn[0] - stoppedIn[1], 0);

    EXPECT_EQ(game.ask("stop"), "0");
    EXPECT_EQ(game.ask("unreg"), "0");
    EXPECT_EQ(program.stop(), 0) << program.output();
}

} // namespace
