// Windows games under Wine with the real program: a 32-bit stand-in game
// built with mingw-w64 (ovgame32.c), run by the 32-bit Wine in a prefix of
// the test's own on a private X server, finds the client library as the
// games do (the registry value the program wrote into that prefix), loads
// OVClient.dll and plays the game link's whole round: version, window,
// axes, program profile id (the program switches to the game's profile),
// start, the pose frame after frame, a re-centre, stop, unregister. Then
// what a link meets in its life: the program restarted under the game, a
// game started before the program, a game killed, a second game, the
// executable table, another Wine's prefix, and another local user at the
// channel's door.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/wine/wine_prefixes.h"
#include "client/ovclient.h"
#include "client/windows_channel.h"
#include "platform/registry.h"
#include "platform/session.h"
#include "testing/client_process.h"
#include "testing/other_user.h"
#include "testing/private_processes.h"
#include "testing/stranger_flood.h"
#include "testing/vistrel_process.h"

// Last: it brings in Xlib, whose macros (None, Status...) would clash with the names above.
#include "testing/wine_test.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ClientProcess;
using testing_support::Fields;
using testing_support::VistrelProcess;
using testing_support::WaitUntil;
using testing_support::WineGame;

constexpr const char* kStandIn = "ovgame32.exe";

std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Profile(const char* name, bool isDefault)
{
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n  <Name>" + std::string(name) + "</Name>\n";
    if (isDefault)
        x += "  <AssociatedGame Id=\"4294967295\"></AssociatedGame>\n";
    return x + "</Profile>\n";
}

// What the program's copy of the Windows folder is, as a Windows program
// names it.
std::string WindowsFolderOf(const fs::path& folder)
{
    std::string out = "Z:";
    for (const char c : (folder / "windows").lexically_normal().string())
        out += c == '/' ? '\\' : c;
    return out + "\\";
}

class WindowsGames : public testing_support::WineTest {
protected:
    WindowsGames() : WineTest(kStandIn) {}

    // The real program, told the test's prefix by WINEPREFIX; on the games'
    // display, or headless (then only the game's process can stand for its
    // window). Its games' profiles: Flying for id 2302, Trainz for 4701.
    std::unique_ptr<VistrelProcess> startProgram(bool onDisplay)
    {
        auto options = testing_support::ProgramOptions();
        if (onDisplay)
            options.display = xvfb.name();
        options.env = {{"WINEPREFIX", prefix->path().string()}, {"ORVANE_DEBUG", "1"}};
        options.files = {{"Profiles/Desk.xml", Profile("Desk", true)},
                         {"Profiles/Flying.xml", Profile("Flying", false)},
                         {"Profiles/Trainz.xml", Profile("Trainz", false)}};
        auto program = std::make_unique<VistrelProcess>(options);
        EXPECT_TRUE(program->ready()) << program->output();
        auto store = program->registry().store();
        const std::string map = "SOFTWARE\\Orvane\\Vistrel\\ProfileMap";
        EXPECT_EQ(store->createKey(platform::registry::Root::CurrentUser, map), platform::registry::kSuccess);
        store->setString(platform::registry::Root::CurrentUser, map, "2302", u"Flying.xml");
        store->setString(platform::registry::Root::CurrentUser, map, "4701", u"Trainz.xml");
        waitWritten(*program);
        return program;
    }

    // Waits until the program has written into the test's prefix (or said
    // it could not).
    void waitWritten(VistrelProcess& program)
    {
        EXPECT_TRUE(WaitUntil([&] { return !said(program, "the client library's location").empty(); }, 90s))
            << program.output();
    }

    // The program's lines about the test's prefix that say `text`.
    std::vector<std::string> said(VistrelProcess& program, const std::string& text)
    {
        std::vector<std::string> out;
        for (const std::string& line : program.lines("Wine prefix " + prefix->path().string() + ": "))
            if (line.find(text) != std::string::npos)
                out.push_back(line);
        return out;
    }

    static std::string currentProfile(VistrelProcess& program)
    {
        const auto lines = program.lines("Current profile: ");
        return lines.empty() ? std::string() : lines.back();
    }

    // A stand-in game as `name` with the library loaded, as games load it.
    std::unique_ptr<WineGame> startGame(const std::string& name)
    {
        auto game = startStandIn(kStandIn, name);
        EXPECT_EQ(game->ask("load"), "0") << game->errors();
        return game;
    }

    // Whether the game's stream runs: its frame counter moves on.
    static bool streams(WineGame& game, int frames = 20)
    {
        const std::vector<double> m = Fields(game.ask("measure 1000", 30s));
        return m.size() == 6u && m[0] >= frames && m[2] == 0;
    }

    // The whole start of a game's link; the profile id is retried (a game
    // that went a moment ago frees the id by a posted message).
    static void registerGame(WineGame& game, int id = 2302, bool window = true)
    {
        if (window) {
            const std::string made = game.ask("window");
            ASSERT_FALSE(made.empty() || made[0] == '0') << made;
        }
        ASSERT_EQ(game.ask(window ? "regwin" : "regwin 0"), "0");
        ASSERT_EQ(game.ask("request 119"), "0");
        ASSERT_TRUE(WaitUntil([&] { return game.ask("profile " + std::to_string(id)) == "0"; }, 20s));
        ASSERT_EQ(game.ask("start"), "0");
    }
};

TEST_F(WindowsGames, AGameFindsTheLibraryThroughItsPrefixAndReadsThePoseAsANativeGameDoes)
{
    auto program = startProgram(true);
    ASSERT_TRUE(program->ready());
    EXPECT_EQ(said(*program, "could not be written").size(), 0u) << program->output();
    // No Wine server ran for the prefix: written into its user.reg, which
    // Wine reads as the game starts.
    EXPECT_FALSE(said(*program, "written in its user.reg").empty()) << program->output();

    auto game = startStandIn(kStandIn, "Game.exe");
    EXPECT_EQ(game->ask("path"), WindowsFolderOf(program->folder()));
    ASSERT_EQ(game->ask("load"), "0") << game->errors();
    EXPECT_EQ(game->ask("version"), "0 1024");
    ASSERT_TRUE(WaitUntil([&] { return currentProfile(*program) == "Desk"; })) << program->output();
    registerGame(*game);
    // Its profile, and the window it registered is watched on the display.
    EXPECT_TRUE(WaitUntil([&] { return currentProfile(*program) == "Flying"; })) << program->output();
    const auto registered = program->lines("game link: client ");
    ASSERT_FALSE(registered.empty());
    EXPECT_NE(registered.back().find("watched by an X11 window"), std::string::npos) << registered.back();
    EXPECT_FALSE(program->lines("game link: Windows game " + std::to_string(game->pid()) + " connected").empty())
        << "the game's commands come from its own process\n"
        << program->output();

    // The pose for 3 s, beside a native game reading at the same time.
    ClientProcess native(std::string(OVCLIENT_BIN) + "/Other.exe", OVCLIENT_LIBRARY);
    ASSERT_TRUE(native.ready());
    std::string nativeLine;
    std::thread nativeReads([&] { nativeLine = native.ask("measure 3000", 30s); });
    const std::vector<double> wine = Fields(game->ask("measure 3000", 60s));
    nativeReads.join();
    const std::vector<double> linux = Fields(nativeLine);
    ASSERT_EQ(wine.size(), 6u);
    ASSERT_EQ(linux.size(), 8u);
    std::printf("3 s of the pose: the Windows game read %.0f frames (%.0f reads, %.0f failed; a read %.0f ns at the "
                "median, %.0f ns at p99, %.1f ns each in a row), a native game %.0f frames (%.0f reads)\n",
                wine[0], wine[1], wine[2], wine[3], wine[4], wine[5], linux[0], linux[1]);
    EXPECT_GT(linux[0], 50) << "the program publishes frames";
    EXPECT_GE(wine[0], 0.95 * linux[0]) << "frames the Windows game read, against a native game in the same run";
    EXPECT_EQ(wine[2], 0);

    // Commands one after another: their round trip.
    const std::vector<double> rate = Fields(game->ask("rate 2000", 30s));
    ASSERT_EQ(rate.size(), 5u);
    std::printf("a Windows game's command: %.0f in 2 s, %.0f failed; round trip %.0f us at the median, %.0f us at "
                "p99, %.0f us the slowest\n",
                rate[0], rate[1], rate[2], rate[3], rate[4]);
    EXPECT_EQ(rate[1], 0);
    EXPECT_GT(rate[0], 100);

    // A re-centre, followed through parameter 2 and acknowledged.
    ASSERT_EQ(game->ask("setparam 2 0"), "0");
    EXPECT_EQ(game->ask("getparam 2"), "0 0");
    ASSERT_EQ(game->ask("recenter"), "0");
    EXPECT_TRUE(WaitUntil([&] { return game->ask("getparam 2") == "0 1"; })) << program->output();
    EXPECT_EQ(game->ask("setparam 2 0"), "0");
    EXPECT_EQ(game->ask("getparam 2"), "0 0");
    EXPECT_EQ(game->ask("getparam 0"), "0 1") << "tracking";
    EXPECT_EQ(game->ask("setparam 1 0"), "9");
    EXPECT_EQ(game->ask("getparam 3"), "3 -99");

    // Stop: the counter stands; unregister: the link is free for the next.
    ASSERT_EQ(game->ask("stop"), "0");
    const std::vector<double> stopped = Fields(game->ask("measure 500", 30s));
    ASSERT_EQ(stopped.size(), 6u);
    EXPECT_EQ(stopped[0], 0) << "frames after the stop";
    ASSERT_EQ(game->ask("unreg"), "0");
    // With no game registered nothing is published over it: a slot the
    // Windows game fills is seen there and by the native game.
    EXPECT_EQ(game->ask("notify 8 5"), "3");
    ASSERT_EQ(game->ask("notify 1024 7"), "0");
    EXPECT_EQ(game->ask("slot 9"), "0 1024 7");
    const std::vector<double> seen = Fields(native.ask("getdata"));
    ASSERT_EQ(seen.size(), 19u);
    EXPECT_EQ(seen[1], 1024) << "status word";
    EXPECT_EQ(seen[4 + 9], 7) << "slot 9";
    EXPECT_EQ(native.ask("regwin 0"), "0");
    EXPECT_EQ(native.ask("unreg"), "0");
    EXPECT_EQ(game->exit(), 0);
    EXPECT_EQ(program->stop(), 0) << program->output();
}

// The link through a game's life: the program is started, stopped and
// started again under a game that runs on; the game is refused where
// another holds the link; it is killed; the executable table registers a
// game by its name. The program runs headless here: only the game's
// process stands for its window.
TEST_F(WindowsGames, TheLinkFollowsTheProgramAndTheGamesComingAndGoing)
{
    // The program wrote the location once, and is not running: a game
    // started now loads the library and hears "no program" on every call.
    auto program = startProgram(false);
    ASSERT_EQ(program->stop(), 0) << program->output();
    auto game = startGame("Game.exe");
    ASSERT_NE(game->ask("window"), "0");
    EXPECT_EQ(game->ask("version"), "1 0");
    EXPECT_EQ(game->ask("regwin"), "1");
    EXPECT_EQ(game->ask("get").substr(0, 2), "1 ");

    // The program comes: the same game, without reloading anything, is served.
    ASSERT_TRUE(program->restart()) << program->output();
    EXPECT_TRUE(WaitUntil([&] { return game->ask("version") == "0 1024"; }, 5s));
    registerGame(*game, 2302, false);
    EXPECT_TRUE(streams(*game)) << program->output();
    const auto registered = program->lines("game link: client ");
    ASSERT_FALSE(registered.empty());
    EXPECT_NE(registered.back().find("watched by its process"), std::string::npos) << registered.back();

    // Restarted under it: the game hears "no program" until it registers
    // again, then is served by the new one.
    ASSERT_TRUE(program->restart()) << program->output();
    EXPECT_TRUE(WaitUntil([&] { return game->ask("get").substr(0, 2) == "1 "; }, 5s));
    EXPECT_EQ(game->ask("request 119"), "1");
    EXPECT_EQ(game->ask("start"), "1");
    registerGame(*game, 2302, false);
    EXPECT_TRUE(streams(*game)) << program->output();

    // A second game is refused; its stop, start and unregister leave the
    // first game's stream running: only the holder's commands act.
    auto second = startGame("Other.exe");
    ASSERT_NE(second->ask("window"), "0");
    EXPECT_EQ(second->ask("regwin"), "7");
    EXPECT_EQ(second->ask("profile 2302"), "7");
    EXPECT_EQ(second->ask("stop"), "7");
    EXPECT_TRUE(streams(*game)) << "the first game's stream after the second's stop\n" << program->output();
    EXPECT_EQ(second->ask("start"), "7");
    EXPECT_EQ(second->ask("unreg"), "7");
    EXPECT_TRUE(streams(*game)) << "the first game's stream after the second's commands\n" << program->output();
    EXPECT_EQ(second->ask("regwin"), "7") << "the link is still the first game's";

    // The first game is killed without unregistering: dropped, and the
    // second gets the link within a second or so.
    ::kill(game->pid(), SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    std::string answer;
    EXPECT_TRUE(WaitUntil([&] { return (answer = second->ask("regwin")) == "0"; }, 20s)) << answer;
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 3s);
    game.reset();
    EXPECT_EQ(second->ask("unreg"), "0");
    EXPECT_EQ(second->exit(), 0);

    // "Trainz.exe" starts its transmission: the executable table registers
    // its program profile id, 4701, and the program switches to its profile.
    auto trainz = startGame("Trainz.exe");
    ASSERT_NE(trainz->ask("window"), "0");
    ASSERT_EQ(trainz->ask("regwin"), "0");
    EXPECT_TRUE(WaitUntil([&] { return trainz->ask("start") == "0" && currentProfile(*program) == "Trainz"; }, 20s))
        << program->output();
    EXPECT_EQ(trainz->ask("profile 2302"), "7") << "an id is registered already";
    EXPECT_TRUE(streams(*trainz));
    EXPECT_EQ(trainz->ask("unreg"), "0");
    EXPECT_EQ(trainz->exit(), 0);
    EXPECT_EQ(program->stop(), 0) << program->output();
}

// While a Wine server runs for the prefix (a game plays) the location is
// written through it, and a game that runs reads it at once. A prefix this
// machine's Wine does not serve (another Wine's) is left alone while its
// server runs: the server's lock, where Debian's Wine keeps it, is seen.
TEST_F(WindowsGames, WhileAWineServerRunsTheLocationIsWrittenThroughItOrNotAtAll)
{
    auto early = startStandIn(kStandIn, "Early.exe");
    EXPECT_EQ(early->ask("path"), "error 2") << "nothing written yet";
    auto program = startProgram(false);
    EXPECT_FALSE(said(*program, "written through its Wine server (/usr/lib/wine/wine").empty()) << program->output();
    EXPECT_EQ(early->ask("path"), WindowsFolderOf(program->folder()));
    EXPECT_EQ(early->ask("load"), "0");

    const std::atomic<bool> stop{false};
    const std::string before = ReadFile(prefix->path() / "user.reg");
    const app_wine::Written other = app_wine::WriteLocation(prefix->path(), u"Z:\\elsewhere\\", app_wine::WineInstall{}, stop);
    EXPECT_FALSE(other.ok);
    EXPECT_NE(other.how.find("a Wine server runs for it"), std::string::npos) << other.how;
    EXPECT_EQ(ReadFile(prefix->path() / "user.reg"), before);
    EXPECT_EQ(early->ask("path"), WindowsFolderOf(program->folder()));
    EXPECT_EQ(early->exit(), 0);
    EXPECT_EQ(program->stop(), 0);
}

// Another local user at the Windows games' door: anyone may connect to a
// TCP port, but the stranger's connections are closed unread, the file that
// holds the keys is out of reach, and twelve strangers connecting as fast as
// they can leave a Windows game's commands their pace.
TEST_F(WindowsGames, AnotherUserCanNeitherCommandNorSlowAWindowsGame)
{
    ORVANE_REQUIRE_OTHER_USER();
    auto program = startProgram(false);
    ASSERT_TRUE(program->ready());
    const std::string file = program->session().folder() + "/" + ovclient::channel::kFileName;
    std::string text;
    std::getline(std::ifstream(file), text);
    const auto contact = ovclient::channel::ParseContact(text + "\n");
    ASSERT_TRUE(contact.has_value()) << text;

    auto game = startGame("Game.exe");
    registerGame(*game, 2302, false);
    game->ask("rate 1000", 30s); // the program settles first
    const std::vector<double> base = Fields(game->ask("rate 2000", 30s));
    ASSERT_EQ(base.size(), 5u);

    // The stranger with the keys (as if it had them), and without the file.
    const std::uint16_t port = contact->port;
    const auto knownKey = contact->clientKey;
    auto connectTo = [port](bool wait) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        if (fd >= 0 && wait) {
            const timeval t{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        }
        return fd;
    };
    const int tried = testing_support::runAsOtherUser([&] {
        if (::access(file.c_str(), R_OK) == 0)
            return 1; // the keys are readable
        const int fd = connectTo(true);
        if (fd < 0)
            return 2;
        const auto hello = ovclient::channel::Hello(ovclient::channel::kClientHello, knownKey);
        ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        const ovclient::channel::Request unregister{OV_CMD_UNREGISTER_WINDOW, 0};
        ::send(fd, &unregister, sizeof unregister, MSG_NOSIGNAL);
        char b[64];
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        ::close(fd);
        return n > 0 ? 3 : 0;
    });
    EXPECT_EQ(tried, 0) << "1: the keys were readable, 3: the program answered";
    EXPECT_EQ(game->ask("regwin 0"), "7") << "the game still holds the link";

    testing_support::StrangerFlood flood(12, 4s, [&](unsigned tag) {
        // Most knocks only connect and leave; every 64th waits to see
        // whether anything comes back.
        const bool look = tag % 64 == 0;
        const int fd = connectTo(look);
        if (fd < 0)
            return false;
        char b[8];
        const bool through = look && ::recv(fd, b, sizeof b, 0) > 0;
        ::close(fd);
        return through;
    });
    std::this_thread::sleep_for(300ms); // all at work
    const std::vector<double> flooded = Fields(game->ask("rate 2000", 30s));
    const testing_support::FloodCounts counts = flood.wait();
    const std::vector<double> after = Fields(game->ask("rate 2000", 30s));
    ASSERT_EQ(flooded.size(), 5u);
    ASSERT_EQ(after.size(), 5u);
    std::printf("a Windows game's commands: %.0f/s alone before (p50 %.0f us, p99 %.0f us), %.0f/s after (p99 %.0f "
                "us); %.0f/s with 12 strangers flooding the channel's port (p50 %.0f us, p99 %.0f us, slowest %.0f "
                "us); the strangers connected %ld times, %ld got anything back\n",
                base[0] / 2, base[2], base[3], after[0] / 2, after[3], flooded[0] / 2, flooded[2], flooded[3],
                flooded[4], counts.attempts, counts.through);
    EXPECT_EQ(counts.strangersFailed, 0);
    EXPECT_GT(counts.attempts, 0);
    EXPECT_EQ(counts.through, 0);
    EXPECT_EQ(flooded[1], 0);
    EXPECT_GE(flooded[0], (base[0] + after[0]) / 2 / 2) << "the commands' rate with strangers at the door";
    EXPECT_EQ(game->ask("unreg"), "0");
    EXPECT_EQ(game->exit(), 0);
    EXPECT_EQ(program->stop(), 0) << program->output();
}

} // namespace

int main(int argc, char** argv)
{
    testing_support::EnterPrivateProcesses(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
