// A process of the same user that opens thousands of connections to the
// program's message socket at once (a game gone wrong, a script) takes no
// command of another game with it: the real vistrel, a game that holds the
// link and sends data requests back to back, and bursts of 3000 connects,
// left idle or each carrying a request, from a third process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../../../platform/ipc/src/wire.h"
#include "platform/messages.h"
#include "testing/client_process.h"
#include "testing/other_user.h"
#include "testing/vistrel_process.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ClientProcess;
using testing_support::Fields;
using testing_support::VistrelProcess;

constexpr int kConnects = 3000;

// Enough descriptors for a burst held open at once.
void AllowDescriptors(rlim_t wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// One burst: `kConnects` connections as fast as they go, each idle or
// carrying a send to `window` whose answer nobody reads; all held open for a
// moment, then closed. Returns how many connected.
int Burst(const std::string& socket, platform::HWND window, bool withRequests)
{
    std::vector<int> fds;
    fds.reserve(kConnects);
    int connected = 0;
    for (int i = 0; i < kConnects; ++i) {
        const int fd = testing_support::connectToMessageSocket(socket, true);
        if (fd < 0)
            continue;
        ++connected;
        if (withRequests) {
            const platform::wire::Request r{platform::wire::kMagic, platform::wire::kSend, window, platform::WM_NULL,
                                            0, 0};
            [[maybe_unused]] ssize_t n = ::send(fd, &r, sizeof r, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        fds.push_back(fd);
    }
    std::this_thread::sleep_for(200ms);
    for (int fd : fds)
        ::close(fd);
    return connected;
}

TEST(ConnectBurst, ThreeThousandConnectsFromAnotherProcessFailNoCommandOfAGame)
{
    AllowDescriptors(kConnects + 256);
    VistrelProcess program(testing_support::ProgramOptions());
    ASSERT_TRUE(program.ready()) << program.output();
    const std::string socket = testing_support::messageSocketOf(program.pid(), program.session().folder());
    ASSERT_FALSE(socket.empty());
    const platform::HWND command = platform::findWindow(nullptr, "Orvane");
    ASSERT_NE(command, 0u);

    ClientProcess game(std::string(OVCLIENT_BIN) + "/Other.exe", OVCLIENT_LIBRARY);
    ASSERT_TRUE(game.ready());
    game.ask("window");
    ASSERT_EQ(game.ask("regwin"), "0");

    // commands, failed, p99 us, slowest us. The program settles first.
    game.ask("rate 1000", 20s);
    const std::vector<double> before = Fields(game.ask("rate 2000", 20s));
    ASSERT_EQ(before.size(), 4u);

    // Bursts, idle and with requests by turns, for as long as the game
    // measures.
    std::atomic<bool> measuring{true};
    std::atomic<int> bursts{0}, connected{0};
    std::thread burster([&] {
        for (int n = 0; measuring.load(); ++n) {
            connected.fetch_add(Burst(socket, command, n % 2 == 1));
            bursts.fetch_add(1);
        }
    });
    std::this_thread::sleep_for(50ms);
    const std::vector<double> during = Fields(game.ask("rate 4000", 30s));
    measuring = false;
    burster.join();
    ASSERT_EQ(during.size(), 4u);
    const std::vector<double> after = Fields(game.ask("rate 2000", 20s));
    ASSERT_EQ(after.size(), 4u);

    std::printf("game commands: %.0f/s before (p99 %.0f us, slowest %.0f us), %.0f/s during %d bursts of %d "
                "connects (%d connected; p99 %.0f us, slowest %.0f us), %.0f/s after; failed: %.0f before, %.0f "
                "during, %.0f after\n",
                before[0] / 2, before[2], before[3], during[0] / 4, bursts.load(), kConnects, connected.load(),
                during[2], during[3], after[0] / 2, before[1], during[1], after[1]);
    EXPECT_GE(bursts.load(), 2);
    EXPECT_EQ(before[1], 0);
    EXPECT_EQ(during[1], 0) << "game commands failed during the bursts";
    EXPECT_EQ(after[1], 0);
    // A loose bound for a loaded machine: the game's pace at least half
    // what it was.
    EXPECT_GE(during[0] / 4, before[0] / 2 / 2) << "the game's commands per second during the bursts";
    // The program lives on and ends cleanly.
    EXPECT_TRUE(platform::sendMessage(command, platform::WM_NULL, 0, 0, 5000ms).has_value());
    EXPECT_EQ(game.ask("unreg"), "0");
    EXPECT_EQ(program.stop(), 0) << program.output();
}

} // namespace
