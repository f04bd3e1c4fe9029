// The supported games as they run on Linux, under Wine, with the real
// program and its game view library: stand-in games built with mingw-w64
// (testing/wine/), each with a window of a row's class and title and the
// bytes one writer checks at the game's own addresses, run under wine64 in
// a prefix of the test's own on a private X server. The program finds each
// game by its window (Wine names the window by the game's program), writes
// the pose the engine publishes as the row's writer does, and puts back
// every byte it replaced when the game's window closes or the program
// stops; a game without the checked code is left as it was.
//
// The test program keeps to processes of its own: the program's view
// library looks for games among every process it sees, and other tests run
// stand-in games named like these at the same time.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linalg.h"
#include "platform/process.h"
#include "testing/client_process.h"
#include "testing/private_processes.h"
#include "testing/vistrel_process.h"
#include "views/game_details.h"

#include "published_pose.h"

// Last: it brings in Xlib, whose macros (None, Status...) would clash with the names above.
#include "testing/wine_test.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace platform::linalg;
using testing_support::ClientProcess;
using testing_support::VistrelProcess;
using testing_support::WaitUntil;
using testing_support::WineGame;
using Bytes = std::vector<std::uint8_t>;

constexpr float kS = 1.0f / 16384.0f;
constexpr float kPi = 3.14159265358979323846f;
constexpr float kPosition = 0.42f * kS;

// The six axes of a published pose record.
using views_wine_test::Pose;

// What the stand-in image holds at the games' addresses.
const Bytes kF1Site{0x8B, 0x54, 0x24, 0x70, 0x8B, 0x44, 0x24, 0x74, 0x8D, 0x8B, 0xF0, 0x0F, 0x00,
                    0x00, 0x89, 0x11, 0x8B, 0x54, 0x24, 0x78, 0x89, 0x41, 0x04, 0x89, 0x51, 0x08};
const Bytes kF1Data{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const Bytes kF1CaveHead{0xD9, 0x44, 0x24, 0x70, 0xD8, 0x05, 0x00, 0x47, 0x5E, 0x00, 0xD9, 0x5C, 0x24, 0x70};
constexpr std::uint64_t kF1SiteAt = 0x4F0A2A, kF1CaveAt = 0x59D5F0, kF1DataAt = 0x5E4700;
constexpr std::uint64_t kWowSiteAt = 0x40A266, kWowCamera = 0x4E5C00;

class WineGames : public testing_support::WineTest {
protected:
    // The real program with its view library, on the games' display. The
    // worker's pauses of a second last `pauseMs` (its wait after a session
    // five of them); the head moves after five seconds, the way the
    // simulated camera's default scene goes.
    std::unique_ptr<VistrelProcess> startProgram(int pauseMs = 50)
    {
        auto options = testing_support::ProgramOptions();
        options.display = xvfb.name();
        options.viewLibrary = true;
        options.env = {{"ORVANE_VIEWS_PAUSE_MS", std::to_string(pauseMs)}, {"ORVANE_DEBUG", "1"}};
        auto program = std::make_unique<VistrelProcess>(options);
        EXPECT_TRUE(program->ready()) << program->output();
        return program;
    }

    // The game's memory, as any program of the user reads it.
    static Bytes read(pid_t pid, std::uint64_t address, std::size_t size)
    {
        Bytes out(size);
        auto process = platform::systemProcesses().open(pid);
        if (!process || !process->read(address, out))
            return {};
        return out;
    }
    static std::vector<float> floats(pid_t pid, std::uint64_t address, std::size_t count)
    {
        const Bytes b = read(pid, address, count * 4);
        std::vector<float> out(b.size() / 4);
        std::memcpy(out.data(), b.data(), out.size() * 4);
        return out;
    }
    static std::uint32_t word(pid_t pid, std::uint64_t address)
    {
        const Bytes b = read(pid, address, 4);
        std::uint32_t v = 0;
        if (b.size() == 4)
            std::memcpy(&v, b.data(), 4);
        return v;
    }

    // Lines of the view library's debug output that say `text`.
    static int said(VistrelProcess& program, const std::string& text) { return views_wine_test::ViewsSaid(program, text); }

    // The published pose, read as a game reads it.
    static std::optional<Pose> published(ClientProcess& client) { return views_wine_test::Published(client); }

    // Whether the game holds what the writer makes of a pose the program
    // published just before or just after the game's bytes were read, with
    // the head turned (yaw and pitch past a tenth of their range). Tried
    // until `limit`: the head moves once the scene's first still seconds
    // are over.
    static ::testing::AssertionResult writesThePose(ClientProcess& client,
                                                    const std::function<std::vector<float>(const Pose&)>& expected,
                                                    const std::function<std::vector<float>()>& written,
                                                    std::chrono::seconds limit = 40s)
    {
        std::string last = "no pose published";
        const bool found = WaitUntil(
            [&] {
                const auto before = published(client);
                const std::vector<float> now = written();
                const auto after = published(client);
                if (!before || !after)
                    return false;
                for (const Pose& p : {*before, *after}) {
                    if (std::abs(p.yaw) < 1638 || std::abs(p.pitch) < 1638)
                        continue;
                    const std::vector<float> want = expected(p);
                    bool same = want.size() == now.size();
                    for (std::size_t i = 0; same && i < want.size(); ++i)
                        same = std::abs(want[i] - now[i]) <= 1e-5f + 1e-5f * std::abs(want[i]);
                    if (same)
                        return true;
                    last = "frame " + std::to_string(p.frame) + " (yaw " + std::to_string(p.yaw) + ", pitch " +
                           std::to_string(p.pitch) + "): wanted " + std::to_string(want.empty() ? 0 : want[0]) +
                           "..., the game holds " + std::to_string(now.empty() ? 0 : now[0]) + "...";
                }
                return false;
            },
            limit);
        if (found)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the game never held the pose as written from it; last: " << last;
    }
};

// F1 Challenge 99-02: its code replaced by a jump to a cave, and the view
// offsets written from pitch and yaw; everything put back when its window
// closes (the worker's wait after a session shortened, and lengthened
// enough to see the game as it was before the next round takes it again:
// its process still runs under the row's program name).
TEST_F(WineGames, F1ChallengeIsPatchedFollowsTheHeadAndIsPutBackWhenItsWindowCloses)
{
    auto game = startGame("F1C.exe", {"--class", "CUBEApp", "--title", "F1 Challenge '99-'02"});
    ASSERT_EQ(read(game->pid(), kF1SiteAt, kF1Site.size()), kF1Site);
    const Bytes cave = read(game->pid(), kF1CaveAt, 75);
    ASSERT_EQ(cave, Bytes(75, 0));
    auto program = startProgram(200);
    ASSERT_TRUE(program->ready());
    ClientProcess client(std::string(OVCLIENT_BIN) + "/Other.exe", OVCLIENT_LIBRARY);
    ASSERT_TRUE(client.ready());

    // Found by its window, and patched: the jump, then the cave.
    ASSERT_TRUE(WaitUntil([&] { return read(game->pid(), kF1SiteAt, 5) == Bytes{0xE9, 0xC1, 0xCB, 0x0A, 0x00}; }, 60s))
        << program->output();
    const Bytes patchedCave = read(game->pid(), kF1CaveAt, 75);
    EXPECT_EQ(Bytes(patchedCave.begin(), patchedCave.begin() + 14), kF1CaveHead);
    EXPECT_EQ(Bytes(patchedCave.begin() + 42, patchedCave.begin() + 68), kF1Site);
    EXPECT_EQ(said(*program, "F1 Challenge 99-02: process " + std::to_string(game->pid()) + " found"), 1);

    // (pitch * -s * pi/3, no lower than -0.11; yaw * -s * 5pi/12; 0).
    EXPECT_TRUE(writesThePose(
        client,
        [](const Pose& p) {
            float a = p.pitch * -kS * kPi / 3;
            if (a < -0.11f)
                a = -0.11f;
            return std::vector<float>{a, p.yaw * -kS * 5 * kPi / 12, 0.0f};
        },
        [&] { return floats(game->pid(), kF1DataAt, 3); }));

    EXPECT_EQ(game->ask("close"), "closed");
    EXPECT_TRUE(WaitUntil([&] { return said(*program, "F1 Challenge 99-02: game gone") == 1; }, 30s))
        << program->output();
    EXPECT_TRUE(WaitUntil(
        [&] {
            return read(game->pid(), kF1SiteAt, kF1Site.size()) == kF1Site &&
                   read(game->pid(), kF1CaveAt, 75) == cave && read(game->pid(), kF1DataAt, 12) == kF1Data;
        },
        30s));
    EXPECT_EQ(program->stop(), 0) << program->output();
}

// Wings of War: its jump turned while the game flies, the camera record
// written; the jump put back when the program stops. The camera record is
// the game's live object, which the game itself writes every frame: it is
// not put back.
TEST_F(WineGames, WingsOfWarIsPatchedAndPutBackWhenTheProgramStops)
{
    auto game = startGame("WingsOfWar.exe", {"--class", "LS3D", "--title", "Wings of War"});
    ASSERT_EQ(read(game->pid(), kWowSiteAt, 2), (Bytes{0x74, 0x74}));
    ASSERT_EQ(word(game->pid(), 0x4E5B14), kWowCamera);
    auto program = startProgram();
    ASSERT_TRUE(program->ready());
    ClientProcess client(std::string(OVCLIENT_BIN) + "/Other.exe", OVCLIENT_LIBRARY);
    ASSERT_TRUE(client.ready());

    ASSERT_TRUE(WaitUntil([&] { return read(game->pid(), kWowSiteAt, 2) == Bytes{0xEB, 0x74}; }, 60s))
        << program->output();
    // The rotation's three rows at camera + 108, 124 and 140, the position
    // at + 156.
    EXPECT_TRUE(writesThePose(
        client,
        [](const Pose& p) {
            const auto m =
                MatrixUpper3x3(MatrixRotationYawPitchRoll(p.yaw * kS * -kPi, p.pitch * kS * kPi, p.roll * kS * -kPi));
            return std::vector<float>{m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8],
                                      -p.x * kPosition, p.y * kPosition, -p.z * kPosition};
        },
        [&] {
            std::vector<float> out;
            for (std::uint64_t row : {108, 124, 140}) {
                const auto r = floats(game->pid(), kWowCamera + row, 3);
                out.insert(out.end(), r.begin(), r.end());
            }
            const auto position = floats(game->pid(), kWowCamera + 156, 3);
            out.insert(out.end(), position.begin(), position.end());
            return out;
        }));

    EXPECT_EQ(program->stop(), 0) << program->output();
    EXPECT_EQ(read(game->pid(), kWowSiteAt, 2), (Bytes{0x74, 0x74}));
    // The game runs on with its window.
    EXPECT_EQ(game->ask("close"), "closed");
    EXPECT_EQ(game->exit(), 0);
}

// Flight Simulator 2004: the writer finds the game's window.dll and
// controls.dll among its modules by name (here "WINDOW.DLL" and
// "CONTROLS.DLL"); most of a Windows image under Wine is anonymous memory
// its sections were read into, and the site is found there. When the game
// ends, the program goes on and takes the next game.
TEST_F(WineGames, FlightSimulator2004IsFoundInItsModulesAndTheProgramGoesOnWhenTheGameEnds)
{
    auto game = startGame("fs9.exe", {"--fs2004", "--class", "FS98Main", "--title", "Microsoft Flight Simulator 2004"});
    auto process = platform::systemProcesses().open(game->pid());
    ASSERT_TRUE(process);
    const auto window = platform::findMappedModule(*process, "window.dll");
    const auto controls = platform::findMappedModule(*process, "controls.dll");
    ASSERT_TRUE(window && controls);
    const std::uint64_t site = window->base + 0x2686, cave = window->base + 0xCE3D, offsets = window->base + 0xCFEE;
    ASSERT_EQ(read(game->pid(), site, 6), (Bytes{0xFF, 0x92, 0x18, 0x01, 0x00, 0x00}));
    // The camera, as the writer follows the game's pointers to it.
    const std::uint32_t view = word(game->pid(), word(game->pid(), controls->base + 0x1C05C) + 0x118C);
    const std::uint32_t camera = word(game->pid(), view + 24);
    ASSERT_NE(camera, 0u);
    auto program = startProgram();
    ASSERT_TRUE(program->ready());
    ClientProcess client(std::string(OVCLIENT_BIN) + "/Other.exe", OVCLIENT_LIBRARY);
    ASSERT_TRUE(client.ready());

    ASSERT_TRUE(
        WaitUntil([&] { return read(game->pid(), site, 6) == Bytes{0xE9, 0xB2, 0xA7, 0x00, 0x00, 0x90}; }, 60s))
        << program->output();
    EXPECT_EQ(read(game->pid(), cave, 58), fs2004CaveImage(static_cast<std::uint32_t>(window->base)));
    // In the virtual cockpit: the offsets the cave adds, and the whole view
    // matrix at camera + 80.
    EXPECT_TRUE(writesThePose(
        client,
        [](const Pose& p) {
            const Matrix m = MatrixRotationZ(p.roll * kS * kPi) *
                             (MatrixRotationX(p.pitch * kS * kPi) * MatrixRotationY(p.yaw * kS * -kPi));
            std::vector<float> out{-p.x * kPosition, p.y * kPosition, -p.z * kPosition};
            out.insert(out.end(), m.m.begin(), m.m.end());
            return out;
        },
        [&] {
            auto out = floats(game->pid(), offsets, 3);
            const auto matrix = floats(game->pid(), camera + 80, 16);
            out.insert(out.end(), matrix.begin(), matrix.end());
            return out;
        }));

    // The game ends while patched: its session ends, and the next game is
    // taken.
    EXPECT_EQ(game->exit(), 0);
    EXPECT_TRUE(WaitUntil([&] { return said(*program, "Flight Simulator 2004: game gone") == 1; }, 30s))
        << program->output();
    auto next = startGame("WingsOfWar.exe", {"--class", "LS3D", "--title", "Wings of War"});
    EXPECT_TRUE(WaitUntil([&] { return read(next->pid(), kWowSiteAt, 2) == Bytes{0xEB, 0x74}; }, 60s))
        << program->output();
    EXPECT_EQ(program->stop(), 0) << program->output();
    EXPECT_EQ(read(next->pid(), kWowSiteAt, 2), (Bytes{0x74, 0x74}));
}

// Games named and shown like supported games whose code is another
// program's: looked at, refused, and left exactly as they were. One at a
// time: a game refused in its row is looked at again from the table's first
// row on, so the rows after it wait while it runs.
TEST_F(WineGames, GamesWithoutTheCheckedCodeAreLeftUntouched)
{
    // Every section at the games' addresses, as the games hold them.
    const std::pair<std::uint64_t, std::size_t> sections[] = {
        {0x40A000, 0x268}, {0x4E5000, 0xCB0}, {0x4F0000, 0xA44}, {0x59D000, 0x63B}, {0x5E4000, 0x70C}};
    auto memory = [&](pid_t pid) {
        Bytes all;
        for (const auto& [at, size] : sections) {
            const Bytes b = read(pid, at, size);
            all.insert(all.end(), b.begin(), b.end());
        }
        return all;
    };
    std::unique_ptr<VistrelProcess> program;
    const struct {
        const char* program;
        const char* cls;
        const char* title;
        const char* row;
    } decoys[] = {{"F1C.exe", "CUBEApp", "F1 Challenge '99-'02", "F1 Challenge 99-02"},
                  {"WingsOfWar.exe", "LS3D", "Wings of War", "Wings of War"}};
    for (const auto& d : decoys) {
        SCOPED_TRACE(d.row);
        auto decoy = startGame(d.program, {"--decoy", "--class", d.cls, "--title", d.title});
        const Bytes before = memory(decoy->pid());
        ASSERT_FALSE(before.empty());
        if (!program) {
            program = startProgram();
            ASSERT_TRUE(program->ready());
        }
        // Refused more than once: the worker tries it every round.
        const std::string refused =
            std::string(d.row) + ": process " + std::to_string(decoy->pid()) + " not written (0x80000001)";
        EXPECT_TRUE(WaitUntil([&] { return said(*program, refused) >= 2; }, 60s)) << program->output();
        EXPECT_EQ(memory(decoy->pid()), before);
        EXPECT_EQ(decoy->exit(), 0);
    }
    EXPECT_EQ(program->stop(), 0) << program->output();
}

} // namespace

int main(int argc, char** argv)
{
    testing_support::EnterPrivateProcesses(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
