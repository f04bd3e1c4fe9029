// The game link's life as games meet it: the real vistrel and two games in
// C linked against the client library. Only the game that holds the link can
// end it; a game whose program went away hears so on every call until it
// registers again with the new one; a program profile id registered without
// a window is held only while its game lives.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/client_process.h"
#include "testing/vistrel_process.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ClientProcess;
using testing_support::Fields;
using testing_support::VistrelProcess;
using testing_support::WaitUntil;

VistrelProcess StartProgram()
{
    auto options = testing_support::ProgramOptions();
    options.scene = "motion still\n"; // every camera frame is a published frame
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
