// The game link's life as games meet it: the real vistrel and two games in
// C linked against the client library. Only the game that holds the link can
// end it or act on it; a game whose program went away hears so on every call
// until it registers again with the new one; a program profile id registered
// without a window is held only while its game lives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "testing/client_process.h"
#include "testing/vistrel_process.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ClientProcess;
using testing_support::Fields;
using testing_support::VistrelProcess;
using testing_support::WaitUntil;

VistrelProcess StartProgram(std::vector<std::pair<std::string, std::string>> env = {})
{
    auto options = testing_support::ProgramOptions();
    options.scene = "motion still\n"; // every camera frame is a published frame
    options.env = std::move(env);
    return VistrelProcess(options);
}

// A game that registers (its process stands for its window) and starts the
// stream; false when a step is refused.
bool Register(ClientProcess& game)
{
    return game.ask("regwin 0") == "0" && game.ask("request 119") == "0" &&
           WaitUntil([&] { return game.ask("profile 2302") == "0"; }, 20s) && game.ask("start") == "0";
}

// Whether the game's stream runs: `frames` new frames come within 20 s, the
// last read OK.
bool Streams(ClientProcess& game, int frames = 30)
{
    // frames, missed, lost, longest wait (ms), last result
    const std::vector<double> read = Fields(game.ask("read " + std::to_string(frames) + " 20000", 60s));
    return read.size() == 5u && read[0] >= frames && read[4] == 0;
}

TEST(LinkLifecycle, OnlyTheGameThatHoldsTheLinkCanEndIt)
{
    VistrelProcess program = StartProgram();
    ASSERT_TRUE(program.ready()) << program.output();
    ClientProcess first(OV_C_GAME, "");
    ClientProcess second(OV_C_GAME, "");
    ASSERT_TRUE(first.ready() && second.ready());
    ASSERT_TRUE(Register(first)) << program.output();
    ASSERT_TRUE(Streams(first)) << program.output();

    // The second game is refused, then tries to end the link: refused too,
    // and the first game's stream goes on.
    EXPECT_EQ(second.ask("regwin 0"), "7");
    EXPECT_EQ(second.ask("profile 2302"), "7");
    EXPECT_EQ(second.ask("unreg"), "7");
    EXPECT_TRUE(Streams(first)) << "the first game's stream after the second's unregister";
    EXPECT_EQ(second.ask("regwin 0"), "7") << "the link is still the first game's";

    // The holder ends it; then the second game gets it.
    EXPECT_EQ(first.ask("unreg"), "0");
    EXPECT_TRUE(Register(second));
    EXPECT_TRUE(Streams(second));
    EXPECT_EQ(first.ask("unreg"), "7");
    EXPECT_EQ(second.ask("unreg"), "0");
    EXPECT_EQ(program.stop(), 0) << program.output();
}

// What the holder reads in `ms` milliseconds: frames the counter moved on by,
// and those it saw (not missed).
struct Read {
    double advanced = 0, seen = 0;
    bool ok = false;
};
Read ReadFor(ClientProcess& game, int ms)
{
    const std::vector<double> r = Fields(game.ask("read 1000000 " + std::to_string(ms), 60s));
    Read out;
    if (r.size() == 5u) {
        out.advanced = r[0];
        out.seen = r[0] - r[1];
        out.ok = r[4] == 0;
    }
    return out;
}

// A game that was refused the link and ignores it, as a careless shutdown
// path does, sends every command there is in every order: the game that
// holds the link reads its frames on, and not one of those commands answers
// anything but 7 ("another game holds the link").
TEST(LinkLifecycle, ARefusedGamesCommandsInEveryOrderLeaveTheHoldersStreamRunning)
{
    VistrelProcess program = StartProgram();
    ASSERT_TRUE(program.ready()) << program.output();
    ClientProcess holder(OV_C_GAME, "");
    ClientProcess refused(std::string(OVCLIENT_BIN) + "/Other.exe", OVCLIENT_LIBRARY);
    ASSERT_TRUE(holder.ready() && refused.ready());
    ASSERT_TRUE(Register(holder)) << program.output();
    ASSERT_TRUE(Streams(holder)) << program.output();
    refused.ask("window");
    ASSERT_EQ(refused.ask("regwin"), "7");

    constexpr int kSliceMs = 500;
    Read before;
    for (int i = 0; i < 4; ++i) {
        const Read r = ReadFor(holder, kSliceMs);
        before.advanced += r.advanced;
        before.seen += r.seen;
    }
    const double perSlice = before.seen / 4;
    ASSERT_GT(perSlice, 0) << program.output();

    // The six commands of a careless game's shutdown in each of their 720
    // orders, the cursor commands between them by turns; all orders again
    // and again for five seconds at least.
    std::array<std::string, 6> order{"profile 2303", "recenter", "request 119", "start", "stop", "unreg"};
    std::sort(order.begin(), order.end());
    std::atomic<bool> done{false};
    std::atomic<long> orders{0}, commands{0}, wrong{0};
    std::string firstWrong;
    std::thread careless([&] {
        const auto least = std::chrono::steady_clock::now() + 5s;
        do {
            do {
                const long n = orders.load();
                std::vector<std::string> sequence(order.begin(), order.end());
                sequence.insert(sequence.begin() + n % 7, n % 2 == 0 ? "cursoroff" : "cursoron");
                for (const std::string& command : sequence) {
                    const std::string answer = refused.ask(command);
                    commands.fetch_add(1);
                    if (answer != "7" && wrong.fetch_add(1) == 0)
                        firstWrong = command + " answered " + answer + " in order " + std::to_string(n);
                }
                orders.fetch_add(1);
            } while (std::next_permutation(order.begin(), order.end()));
        } while (std::chrono::steady_clock::now() < least);
        done = true;
    });
    Read during;
    int slices = 0;
    const auto start = std::chrono::steady_clock::now();
    while (!done.load()) {
        const Read r = ReadFor(holder, kSliceMs);
        during.advanced += r.advanced;
        during.seen += r.seen;
        ++slices;
        EXPECT_TRUE(r.ok);
    }
    careless.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Read after = ReadFor(holder, 4 * kSliceMs);

    const double share = during.seen / (perSlice * slices);
    std::printf("the holder read %.1f frames/s alone, %.1f frames/s (%.1f%% of that; the counter moved %.0f, "
                "%.0f seen) while the refused game sent %ld commands in %ld orders over %.1f s, %.1f frames/s "
                "after; answers other than 7: %ld\n",
                perSlice * 1000 / kSliceMs, during.seen * 1000 / (slices * kSliceMs), share * 100, during.advanced,
                during.seen, commands.load(), orders.load(), seconds, after.seen * 1000 / (4 * kSliceMs),
                wrong.load());
    EXPECT_GE(orders.load(), 720);
    EXPECT_EQ(orders.load() % 720, 0);
    EXPECT_EQ(wrong.load(), 0) << firstWrong;
    // The holder misses none of the frames published meanwhile...
    EXPECT_GE(during.seen, 0.95 * during.advanced) << "frames the holder missed";
    // ...and the program publishes them at its pace. Under the sanitizers
    // every command costs the program many times its work, on a machine
    // that runs other tests beside it: there a tenth of the pace may go.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr double kLeastShare = 0.85;
#else
    constexpr double kLeastShare = 0.95;
#endif
    EXPECT_GE(share, kLeastShare) << "the holder's frames while the refused game sent its commands";
    EXPECT_GT(after.seen, 0);
    // The link is still the holder's, whole: it ends it itself.
    EXPECT_EQ(refused.ask("regwin"), "7");
    EXPECT_EQ(holder.ask("stop"), "0");
    EXPECT_EQ(holder.ask("unreg"), "0");
    EXPECT_EQ(program.stop(), 0) << program.output();
}

// A game that holds the link with its window but has not yet registered its
// program profile id: a refused game's id, re-centre and data commands change
// nothing (no active game, no profile switch, no re-centre request), and the
// holder's own id is accepted afterwards.
TEST(LinkLifecycle, ARefusedGamesProfileIdChangesNothing)
{
    VistrelProcess program = StartProgram({{"ORVANE_DEBUG", "1"}});
    ASSERT_TRUE(program.ready()) << program.output();
    ClientProcess holder(std::string(OVCLIENT_BIN) + "/Other.exe", OVCLIENT_LIBRARY);
    ClientProcess refused(std::string(OVCLIENT_BIN) + "/Other.exe", OVCLIENT_LIBRARY);
    ASSERT_TRUE(holder.ready() && refused.ready());
    ASSERT_EQ(holder.ask("regwin 0"), "0");
    ASSERT_EQ(refused.ask("regwin 0"), "7");
    // The program's own first re-centre is done (the camera started).
    ASSERT_TRUE(WaitUntil([&] { return !program.lines("Re-centre after the camera's first start").empty(); }, 20s))
        << program.output();
    // Its re-centre request is cleared and stays so for half a second.
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (holder.ask("setparam 2 0") != "0")
                return false;
            std::this_thread::sleep_for(500ms);
            return holder.ask("getparam 2") == "0 0";
        },
        20s))
        << program.output();
    const std::size_t profiles = program.lines("Current profile: ").size();

    EXPECT_EQ(refused.ask("profile 2302"), "7");
    EXPECT_EQ(refused.ask("recenter"), "7");
    EXPECT_EQ(refused.ask("start"), "7");
    EXPECT_FALSE(WaitUntil([&] { return holder.ask("getparam 2") != "0 0"; }, 500ms))
        << "the refused game's re-centre re-centred";
    EXPECT_EQ(program.lines("Current profile: ").size(), profiles) << program.output();
    EXPECT_EQ(holder.ask("getdata").substr(0, 4), "0 0 ") << "published for the refused game's id";
    const std::vector<double> nothing = Fields(holder.ask("getdata"));
    ASSERT_EQ(nothing.size(), 19u);
    EXPECT_EQ(nothing[2], 0) << "a frame counter that the refused game's start moved";

    // The id is still free for the holder.
    EXPECT_EQ(holder.ask("profile 2302"), "0");
    EXPECT_EQ(holder.ask("unreg"), "0");
    EXPECT_EQ(program.stop(), 0) << program.output();
}

TEST(LinkLifecycle, AGameWhoseProgramWentAwayHearsSoUntilItRegistersAgain)
{
    VistrelProcess program = StartProgram();
    ASSERT_TRUE(program.ready()) << program.output();
    ClientProcess game(OV_C_GAME, "");
    ClientProcess reader(OV_C_GAME, ""); // reads without registering
    ASSERT_TRUE(game.ready() && reader.ready());
    ASSERT_TRUE(Register(game)) << program.output();
    ASSERT_TRUE(Streams(game)) << program.output();

    // The program ends: every call says there is no program.
    ASSERT_EQ(program.stop(), 0) << program.output();
    EXPECT_TRUE(WaitUntil([&] { return game.ask("get") == "1 0"; }, 5s)) << game.ask("get");
    for (const char* command : {"request 119", "start", "stop", "unreg"})
        EXPECT_EQ(game.ask(command), "1") << command;

    // It comes back: the game is not served by the new program until it
    // registers again, and is told so on every call meanwhile.
    ASSERT_TRUE(program.restart()) << program.output();
    std::string got;
    EXPECT_FALSE(WaitUntil([&] { return (got = game.ask("get")).rfind("0 ", 0) == 0; }, 1500ms))
        << "the game of the program that ended read " << got;
    EXPECT_EQ(got.substr(0, 2), "1 ");
    for (const char* command : {"request 119", "start", "stop"})
        EXPECT_EQ(game.ask(command), "1") << command;
    // A client that never registered reads the new program's record.
    EXPECT_TRUE(WaitUntil([&] { return reader.ask("get").rfind("0 ", 0) == 0; }, 5s)) << reader.ask("get");

    // Registered again, it is served.
    ASSERT_TRUE(Register(game)) << program.output();
    EXPECT_TRUE(Streams(game)) << program.output();
    EXPECT_EQ(game.ask("unreg"), "0");
    EXPECT_EQ(program.stop(), 0) << program.output();
}

TEST(LinkLifecycle, AProfileIdWithoutAWindowIsHeldOnlyWhileItsGameLives)
{
    VistrelProcess program = StartProgram();
    ASSERT_TRUE(program.ready()) << program.output();
    ClientProcess first(OV_C_GAME, "");
    ClientProcess second(OV_C_GAME, "");
    ASSERT_TRUE(first.ready() && second.ready());
    ASSERT_TRUE(WaitUntil([&] { return first.ask("profile 2302") == "0"; }, 20s)) << program.output();
    EXPECT_EQ(second.ask("profile 2302"), "7");
    EXPECT_EQ(second.ask("unreg"), "7");
    EXPECT_EQ(second.ask("profile 2302"), "7") << "the id is still the first game's";

    // The first game is killed: the id is free within a second.
    first.kill();
    const auto killed = std::chrono::steady_clock::now();
    std::string answer;
    EXPECT_TRUE(WaitUntil([&] { return (answer = second.ask("profile 2302")) == "0"; }, 10s)) << answer;
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 1000ms);
    EXPECT_EQ(second.ask("unreg"), "0");
    EXPECT_EQ(program.stop(), 0) << program.output();
}

} // namespace
