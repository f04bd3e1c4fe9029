// The supported games' code at work: 32-bit stand-in games under the 32-bit
// Wine (tests/wine/standins/), with the real program and its game view
// library. Each stand-in holds one supported game's bytes at the game's
// addresses, and its loop runs the game's code there; once the program has
// patched it, its jumps and caves run in the stand-in, which tells the view
// it ends up with. For every writer that changes a game's code or camera:
// the view follows the published pose by that game's formulas, the view is
// the stand-in's own before the program takes the game and again once its
// window closes or the program stops, with every byte put back; a game with
// one of the checked bytes changed is never written and never runs our code;
// a game whose window closes while it runs on is not taken again until it
// shows a window; a thread running the patched code in a tight loop never
// runs a cave whose data is not in place; and a program of the same user
// running beside the test (as `script/run` does) leaves the test's games
// alone.
//
// Views are compared within 1e-5 (and 1e-5 of their size): the games compute
// in single precision, as the writers do.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linalg.h"
#include "platform/process.h"
#include "testing/client_process.h"
#include "testing/memory_holders.h"
#include "testing/private_processes.h"
#include "testing/vistrel_process.h"

#include "published_pose.h"
#include "standins/standin32.h"

// Last: it brings in Xlib, whose macros (None, Status...) would clash with the names above.
#include "testing/wine_test.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace platform::linalg;
using testing_support::ClientProcess;
using testing_support::OthersHoldingMemoryOf;
using testing_support::VistrelProcess;
using testing_support::WaitUntil;
using testing_support::WineGame;
using Bytes = std::vector<std::uint8_t>;
using Floats = std::vector<float>;
using Ranges = std::vector<std::pair<std::uint64_t, std::size_t>>;

constexpr float kS = 1.0f / 16384.0f;
constexpr float kPi = 3.14159265358979323846f;
constexpr float kPosition = 0.42f * kS;

// The six axes of a published pose record.
using views_wine_test::Pose;

// What a stand-in says of its loop ("view" or "spin").
struct Report {
    long runs = -1; // frames of its loop (or runs of its spinning thread)
    long ours = 0;  // runs through code the game does not hold
    long torn = 0;  // runs whose view shows a cave's data not in place
    Floats view;
};

Report reportOf(WineGame& game, const std::string& what = "view")
{
    std::istringstream in(game.ask(what));
    std::string word;
    Report r;
    if (!(in >> word) || word != what || !(in >> r.runs >> r.ours >> r.torn))
        return Report{};
    float v;
    while (in >> v)
        r.view.push_back(v);
    return r;
}

// The game's memory, as any program of the user reads it.
Bytes read(pid_t pid, std::uint64_t address, std::size_t size)
{
    Bytes out(size);
    auto process = platform::systemProcesses().open(pid);
    if (!process || !process->read(address, out))
        return {};
    return out;
}

std::uint32_t word(pid_t pid, std::uint64_t address)
{
    const Bytes b = read(pid, address, 4);
    std::uint32_t v = 0;
    if (b.size() == 4)
        std::memcpy(&v, b.data(), 4);
    return v;
}

Floats floats(pid_t pid, std::uint64_t address, std::size_t count)
{
    const Bytes b = read(pid, address, count * 4);
    Floats out(b.size() / 4);
    std::memcpy(out.data(), b.data(), out.size() * 4);
    return out;
}

Bytes memory(pid_t pid, const Ranges& ranges)
{
    Bytes all;
    for (const auto& [at, size] : ranges) {
        const Bytes b = read(pid, at, size);
        if (b.empty())
            return {};
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

std::uint64_t moduleBase(pid_t pid, const char* name)
{
    auto process = platform::systemProcesses().open(pid);
    if (!process)
        return 0;
    const auto module = platform::findMappedModule(*process, name);
    return module ? module->base : 0;
}

Floats join(Floats a, const Floats& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool near(const Floats& want, const Floats& got)
{
    if (want.size() != got.size())
        return false;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (!(std::abs(want[i] - got[i]) <= 1e-5f + 1e-5f * std::abs(want[i])))
            return false;
    return true;
}

std::string text(const Floats& v)
{
    std::string out;
    for (float f : v)
        out += (out.empty() ? "" : " ") + std::to_string(f);
    return out;
}

// One supported game as its stand-in plays it.
struct Game {
    const char* standin; // the stand-in program
    const char* program; // the game's program file
    const char* cls;
    const char* title;
    const char* row; // the row's name in the program's debug output
    Floats own;      // the stand-in's own view
    bool ours;       // whether the patched game runs code of the writer's
    // The bytes the writer changes (the game's, put back at the end).
    std::function<Ranges(pid_t)> ranges;
    // What the writer makes of a pose, and where it is seen: the stand-in's
    // view, unless `written` reads it elsewhere.
    std::function<Floats(const Pose&)> expected;
    std::function<Floats(pid_t)> written = nullptr;
};

Floats own(const float* v, std::size_t n)
{
    return Floats(v, v + n);
}

// The rows, by the formulas of their writers.
Game f1()
{
    return {"f1.exe", "F1C.exe", "CUBEApp", "F1 Challenge '99-'02", "F1 Challenge 99-02", own(STANDIN_F1_OWN, 3), true,
            [](pid_t) { return Ranges{{0x4F0A2A, 26}, {0x59D5F0, 75}, {0x5E4700, 12}}; },
            [](const Pose& p) {
                // Pitch * -s * pi/3, no lower than -0.11; yaw * -s * 5pi/12.
                const float a = std::max(p.pitch * -kS * kPi / 3, -0.11f);
                return Floats{STANDIN_F1_OWN[0] + a, STANDIN_F1_OWN[1] + p.yaw * -kS * 5 * kPi / 12,
                              STANDIN_F1_OWN[2]};
            }};
}

Game wingsOfWar()
{
    return {"wow.exe", "WingsOfWar.exe", "LS3D", "Wings of War", "Wings of War", own(STANDIN_WOW_OWN, 12), true,
            [](pid_t) { return Ranges{{0x40A266, 2}, {0x4E5C00, 0xB0}}; },
            [](const Pose& p) {
                const auto m =
                    MatrixUpper3x3(MatrixRotationYawPitchRoll(p.yaw * kS * -kPi, p.pitch * kS * kPi, p.roll * kS * -kPi));
                return join(Floats(m.begin(), m.end()), {-p.x * kPosition, p.y * kPosition, -p.z * kPosition});
            }};
}

Game flightSimulator2004()
{
    return {"fs2004.exe", "fs9.exe", "FS98Main", "Microsoft Flight Simulator 2004", "Flight Simulator 2004",
            join({static_cast<float>(STANDIN_FS9_EYE[0]), static_cast<float>(STANDIN_FS9_EYE[1]),
                  static_cast<float>(STANDIN_FS9_EYE[2])},
                 own(STANDIN_FS9_MATRIX, 16)),
            true,
            [](pid_t pid) {
                const std::uint64_t window = moduleBase(pid, "window.dll");
                const std::uint64_t controls = moduleBase(pid, "controls.dll");
                const std::uint32_t view = word(pid, word(pid, controls + 0x1C05C) + 0x118C);
                return Ranges{{window + 0x2686, 11}, {window + 0xCE3D, 58}, {window + 0xCFEE, 12},
                              {word(pid, view + 24) + 80, 64}};
            },
            [](const Pose& p) {
                // The eye moved by the offsets the cave adds; the view matrix written whole.
                const Matrix m = MatrixRotationZ(p.roll * kS * kPi) *
                                 (MatrixRotationX(p.pitch * kS * kPi) * MatrixRotationY(p.yaw * kS * -kPi));
                const Floats eye{static_cast<float>(STANDIN_FS9_EYE[0]) - p.x * kPosition,
                                 static_cast<float>(STANDIN_FS9_EYE[1]) + p.y * kPosition,
                                 static_cast<float>(STANDIN_FS9_EYE[2]) - p.z * kPosition};
                return join(eye, Floats(m.m.begin(), m.m.end()));
            }};
}

Game graveltonRally()
{
    return {"gravelton.exe", "GraveltonRally.exe", "D3D Window", "Gravelton Rally - DirectX9",
            "Gravelton Rally (patch v102)", own(STANDIN_GR_OWN[0], 14), false,
            [](pid_t pid) { return Ranges{{word(pid, 0x7EA67C) + 904, 3 * 56}}; },
            [](const Pose& p) {
                // The three points of view 3's record turned; the rest as it was.
                const Matrix m = MatrixRotationX(p.pitch * kS * 1.2667712f) * MatrixRotationZ(p.yaw * kS * 1.586663f);
                Floats out = own(STANDIN_GR_OWN[0], 14);
                for (std::size_t t = 0; t < 3; ++t) {
                    const Vec3 v = Vec3TransformCoord({out[t * 3], out[t * 3 + 1], out[t * 3 + 2]}, m);
                    out[t * 3] = v.x;
                    out[t * 3 + 1] = v.y;
                    out[t * 3 + 2] = v.z;
                }
                return out;
            }};
}

// The camera of the Combat Flight Simulator 3 stand-in, as its writer
// follows the game's pointers to it.
std::uint32_t cfs3Camera(pid_t pid)
{
    std::uint32_t p = word(pid, 0x8AFD18);
    for (std::uint32_t offset : {20u, 8u, 28u, 20u, 8u, 0u})
        p = word(pid, p + offset);
    return word(pid, p + 272);
}

Game combatFlightSimulator3()
{
    return {"cfs3.exe", "CFS3.exe", "CFS3_MainWnd", "Combat Flight Simulator 3", "Combat Flight Simulator 3",
            own(STANDIN_CFS3_OWN, 5), false, [](pid_t pid) { return Ranges{{cfs3Camera(pid) + 400, 20}}; },
            [](const Pose& p) {
                return Floats{p.yaw * -kS * kPi, p.pitch * kS * kPi, p.x * -kS * 0.2f, p.y * kS * 0.2f,
                              p.z * -kS * 0.25f};
            }};
}

// ToCA Race Driver 2 and its siblings, and Dustline Rally 04: what their
// caves hold (the game's view is its own, as their caves carry no code of
// the game's that would read them): the matrix, and the position from a
// base of 0 (the stand-in's camera never moves).
Game raceGame(const char* program, const char* title, const char* row, bool dustline)
{
    const std::uint32_t matrix = dustline ? 0x4000A4 : 0x400394;
    const std::uint32_t z = dustline ? 0x400088 : 0x400378;
    return {dustline ? "dustline.exe" : "toca.exe", program, title, title, row, own(STANDIN_RACE_OWN, 12), true,
            [dustline](pid_t) {
                return dustline ? Ranges{{0x41A5FC, 5}, {0x400080, 1113}} : Ranges{{0x4B784F, 5}, {0x400370, 1113}};
            },
            [dustline](const Pose& p) {
                const float yaw = p.yaw * kS * -kPi + (dustline ? kPi / 2 : 0.0f);
                const auto m = MatrixUpper3x3(MatrixRotationYawPitchRoll(yaw, p.pitch * kS * kPi, p.roll * kS * kPi));
                const float x = p.x * kPosition, y = p.y * kPosition, zz = p.z * kPosition;
                const Floats position = dustline ? Floats{x + 0.35f, y + 0.475f, 0.025f - zz} : Floats{x, y, -zz};
                return join(Floats(m.begin(), m.end()), position);
            },
            [matrix, z](pid_t pid) {
                const Floats zyx = floats(pid, z, 3);
                return zyx.size() == 3 ? join(floats(pid, matrix, 9), {zyx[2], zyx[1], zyx[0]}) : Floats{};
            }};
}

Game nascarRacing2003()
{
    return {"nascar.exe", "NR2003.exe", "PapyWin", "NR2003", "NASCAR Racing Season 2003",
            join(own(STANDIN_NR_ANGLES, 3), own(STANDIN_NR_EYE, 3)), true,
            [](pid_t) { return Ranges{{0x56AB9D, 6}, {0x4002F0, 12 + 51}, {0x74EBBC, 12}}; },
            [](const Pose& p) {
                // The angles the cave adds; the eye the writer puts in place.
                return Floats{STANDIN_NR_ANGLES[0] + p.yaw * kS * kPi, STANDIN_NR_ANGLES[1] + p.pitch * kS * kPi,
                              STANDIN_NR_ANGLES[2] + p.roll * kS * kPi, 0.1f - p.z * kPosition, p.x * kPosition,
                              p.y * kPosition + 0.1f};
            }};
}

class WineGames32 : public testing_support::WineTest {
protected:
    std::string refusal() const override { return testing_support::WineTestRefusal(WINE_STANDINS32, "f1.exe"); }

    // The stand-in of `game` under the game's program name, in a folder of
    // its own with the Flight Simulator 2004 DLLs beside it, its window of
    // the game's class and title made only at "show".
    std::unique_ptr<WineGame> start(const Game& game, std::vector<std::string> args = {})
    {
        const fs::path dir = games.file(std::to_string(++started_) + "-" + game.program);
        fs::create_directories(dir);
        for (const char* file : {"WINDOW.DLL", "CONTROLS.DLL"})
            fs::copy_file(fs::path(WINE_STANDINS32) / file, dir / file);
        fs::copy_file(fs::path(WINE_STANDINS32) / game.standin, dir / game.program);
        args.insert(args.begin(), {"--class", game.cls, "--title", game.title, "--hidden"});
        auto stand = std::make_unique<WineGame>(*prefix, xvfb.name(), dir / game.program, args);
        EXPECT_TRUE(stand->ready()) << game.program << ": " << stand->errors();
        return stand;
    }

    // The real program with its view library, on the games' display (or on
    // `display`), its pauses of a second 50 ms long.
    static std::unique_ptr<VistrelProcess> startProgram(const std::string& display)
    {
        auto options = testing_support::ProgramOptions();
        options.display = display;
        options.viewLibrary = true;
        options.env = {{"ORVANE_VIEWS_PAUSE_MS", "50"}, {"ORVANE_DEBUG", "1"}};
        auto program = std::make_unique<VistrelProcess>(options);
        EXPECT_TRUE(program->ready()) << program->output();
        return program;
    }

    // Lines of the view library's debug output that say `text`.
    static int said(const VistrelProcess& program, const std::string& text) { return views_wine_test::ViewsSaid(program, text); }

    static std::optional<Pose> published(ClientProcess& client) { return views_wine_test::Published(client); }

    // Whether the game shows what its writer makes of a pose the program
    // published just before or just after the game was looked at, with the
    // head turned (yaw and pitch past a tenth of their range) and moved
    // (x past a tenth). Tried until `limit`: the head moves once the
    // simulated camera's first still seconds are over.
    static ::testing::AssertionResult follows(ClientProcess& client, WineGame& stand, const Game& game,
                                              std::chrono::seconds limit = 40s)
    {
        std::string last = "no pose published";
        const bool found = WaitUntil(
            [&] {
                const auto before = published(client);
                const Floats now = game.written ? game.written(stand.pid()) : reportOf(stand).view;
                const auto after = published(client);
                if (!before || !after)
                    return false;
                for (const Pose& p : {*before, *after}) {
                    if (std::abs(p.yaw) < 1638 || std::abs(p.pitch) < 1638 || std::abs(p.x) < 1638)
                        continue;
                    const Floats want = game.expected(p);
                    if (near(want, now))
                        return true;
                    last = "frame " + std::to_string(p.frame) + ": wanted " + text(want) + "; the game shows " +
                           text(now);
                }
                return false;
            },
            limit);
        if (found)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the game never showed the pose as its writer makes it; last: "
                                             << last;
    }

    // The stand-in's loop goes on with its own view and no code of ours:
    // looked at over some more frames.
    static ::testing::AssertionResult ownAgain(WineGame& stand, const Game& game)
    {
        const Report first = reportOf(stand);
        Report now;
        WaitUntil([&] {
            now = reportOf(stand);
            return now.runs >= first.runs + 20;
        });
        if (now.runs < first.runs + 20)
            return ::testing::AssertionFailure() << "the game's loop stopped at frame " << now.runs;
        if (now.view != game.own)
            return ::testing::AssertionFailure() << "the view is " << text(now.view) << ", not the game's own "
                                                 << text(game.own);
        if (now.ours != first.ours)
            return ::testing::AssertionFailure()
                   << "our code ran " << now.ours - first.ours << " more times after the bytes came back";
        return ::testing::AssertionSuccess();
    }

    // The game as it starts: its own view, no code of ours.
    static void expectOwn(WineGame& stand, const Game& game)
    {
        const Report r = reportOf(stand);
        EXPECT_EQ(r.view, game.own) << text(r.view);
        EXPECT_EQ(r.ours, 0);
    }

    // The program takes the game by its window, and its code is at work
    // there (or, without code of the writer's, its view follows the head).
    void expectTaken(ClientProcess& client, WineGame& stand, const Game& game, VistrelProcess& program, int times = 1)
    {
        const std::string found = std::string(game.row) + ": process " + std::to_string(stand.pid()) + " found";
        EXPECT_TRUE(WaitUntil([&] { return said(program, found) >= times; }, 60s))
            << program.output() << "\n" << game.program << ": " << OthersHoldingMemoryOf(stand.pid(), {program.pid()});
        if (game.ours) {
            const long before = reportOf(stand).ours;
            EXPECT_TRUE(WaitUntil([&] { return reportOf(stand).ours > before; }, 30s))
                << game.program << " never ran the writer's code; " << stand.errors() << "\n" << program.output();
        }
        EXPECT_TRUE(follows(client, stand, game)) << game.program << "; " << stand.errors();
        // Nobody but the test's program has been at it.
        EXPECT_FALSE(testing_support::OthersHoldMemoryOf(stand.pid(), {program.pid()}))
            << game.program << ": " << OthersHoldingMemoryOf(stand.pid(), {program.pid()});
    }

    // The game's window closes, the game runs on: its session ends and every
    // byte comes back.
    void expectPutBackWhenTheWindowCloses(WineGame& stand, const Game& game, const Bytes& before,
                                          VistrelProcess& program, int times = 1)
    {
        EXPECT_EQ(stand.ask("close"), "closed");
        EXPECT_TRUE(WaitUntil([&] { return said(program, std::string(game.row) + ": game gone") >= times; }, 30s))
            << program.output();
        EXPECT_TRUE(WaitUntil([&] { return memory(stand.pid(), game.ranges(stand.pid())) == before; }, 30s))
            << game.program << ": " << OthersHoldingMemoryOf(stand.pid(), {program.pid()});
        EXPECT_TRUE(ownAgain(stand, game)) << game.program;
    }

    int started_ = 0;
};

// Every row that changes a game's code or camera, one game after the other
// with one program: the game is taken by its window, its view follows the
// head by its writer's formulas, and when its window closes every byte comes
// back and the view is its own again (the last game's when the program
// stops). The F1 Challenge stand-in runs on without a window meanwhile: it
// is not taken again until it shows one.
TEST_F(WineGames32, EveryWritersCodeRunsInItsGameAndEveryByteComesBack)
{
    auto program = startProgram(xvfb.name());
    ASSERT_TRUE(program->ready());
    // A game reading the pose, registered after the program's start.
    ClientProcess client(std::string(OVCLIENT_BIN) + "/Other.exe", OVCLIENT_LIBRARY);
    ASSERT_TRUE(client.ready());

    auto play = [&](const Game& game, const std::function<void(WineGame&)>& more = nullptr) {
        SCOPED_TRACE(game.row);
        auto stand = start(game);
        expectOwn(*stand, game);
        const Bytes before = memory(stand->pid(), game.ranges(stand->pid()));
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(stand->ask("show"), "shown");
        expectTaken(client, *stand, game, *program);
        if (more)
            more(*stand);
        expectPutBackWhenTheWindowCloses(*stand, game, before, *program);
        return stand;
    };

    play(flightSimulator2004())->exit();

    // F1 Challenge runs on without its window.
    const Game f1Game = f1();
    auto f1Stand = play(f1Game);
    const Bytes f1Before = memory(f1Stand->pid(), f1Game.ranges(f1Stand->pid()));
    const Report f1Closed = reportOf(*f1Stand);

    // Gravelton Rally: switching to view 4 puts view 3's record back first.
    play(graveltonRally(), [&](WineGame& stand) {
        const std::uint32_t object = word(stand.pid(), 0x7EA67C);
        EXPECT_EQ(stand.ask("camera 4"), "ok");
        EXPECT_TRUE(WaitUntil([&] { return floats(stand.pid(), object + 904, 14) == own(STANDIN_GR_OWN[0], 14); }));
        EXPECT_EQ(stand.ask("camera 3"), "ok");
    })->exit();

    // The windowless F1 Challenge was passed over, and is taken again once
    // it shows a window.
    EXPECT_EQ(reportOf(*f1Stand).ours, f1Closed.ours);
    EXPECT_EQ(memory(f1Stand->pid(), f1Game.ranges(f1Stand->pid())), f1Before);
    EXPECT_EQ(said(*program, "F1 Challenge 99-02: process " + std::to_string(f1Stand->pid()) + " found"), 1)
        << program->output();
    EXPECT_EQ(f1Stand->ask("show"), "shown");
    expectTaken(client, *f1Stand, f1Game, *program, 2);
    expectPutBackWhenTheWindowCloses(*f1Stand, f1Game, f1Before, *program, 2);

    play(combatFlightSimulator3())->exit();
    play(raceGame("RD2.exe", "ToCA Race Driver 2", "ToCA Race Driver 2", false))->exit();
    play(raceGame("DTMRD2.exe", "DTM Race Driver 2", "DTM Race Driver 2", false))->exit();
    play(raceGame("V8S2.exe", "V8 Supercars 2", "V8 Supercars 2", false))->exit();
    play(raceGame("DLR4.exe", "PC_DLR4", "Dustline Rally 04", true))->exit();

    // NASCAR Racing 2003: out of the race the jump comes out (and the cave
    // no longer runs), back in the race it goes in again.
    const Game nascar = nascarRacing2003();
    play(nascar, [&](WineGame& stand) {
        EXPECT_EQ(stand.ask("state 0"), "ok");
        EXPECT_TRUE(WaitUntil([&] { return read(stand.pid(), 0x56AB9D, 6) == Bytes{0x50, 0xE8, 0x7D, 0xC3, 0x08, 0x00}; }));
        const long ours = reportOf(stand).ours;
        EXPECT_TRUE(WaitUntil([&] { return reportOf(stand).runs > 0 && reportOf(stand).ours == ours; }));
        EXPECT_EQ(stand.ask("state 1"), "ok");
        EXPECT_TRUE(WaitUntil([&] { return reportOf(stand).ours > ours + 10; }));
    })->exit();

    // Wings of War, last: put back when the program stops.
    const Game wow = wingsOfWar();
    auto wowStand = start(wow);
    expectOwn(*wowStand, wow);
    const Bytes wowBefore = memory(wowStand->pid(), wow.ranges(wowStand->pid()));
    EXPECT_EQ(wowStand->ask("show"), "shown");
    expectTaken(client, *wowStand, wow, *program);
    EXPECT_EQ(program->stop(), 0) << program->output();
    EXPECT_EQ(memory(wowStand->pid(), wow.ranges(wowStand->pid())), wowBefore);
    EXPECT_TRUE(ownAgain(*wowStand, wow));
    EXPECT_EQ(wowStand->exit(), 0);

    // The F1 Challenge stand-in was left alone since.
    EXPECT_TRUE(ownAgain(*f1Stand, f1Game));
    EXPECT_EQ(memory(f1Stand->pid(), f1Game.ranges(f1Stand->pid())), f1Before);
    EXPECT_EQ(f1Stand->exit(), 0);
}

// Games whose code differs from the supported build's in one byte the writer
// checks: looked at, refused, and left exactly as they were; none of them
// ever runs code of ours. One at a time: a game refused in its row is looked
// at again from the table's first row on, so the rows after it wait while it
// runs. (Gravelton Rally's writer checks no code of the game.)
TEST_F(WineGames32, GamesWithAChangedCheckedByteAreNeverWrittenNorRunOurCode)
{
    auto program = startProgram(xvfb.name());
    ASSERT_TRUE(program->ready());
    for (const Game& game : {f1(), wingsOfWar(), flightSimulator2004(), combatFlightSimulator3(),
                             raceGame("RD2.exe", "ToCA Race Driver 2", "ToCA Race Driver 2", false),
                             raceGame("DLR4.exe", "PC_DLR4", "Dustline Rally 04", true), nascarRacing2003()}) {
        SCOPED_TRACE(game.row);
        auto decoy = start(game, {"--decoy"});
        const Bytes before = memory(decoy->pid(), game.ranges(decoy->pid()));
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(decoy->ask("show"), "shown");
        const std::string found = std::string(game.row) + ": process " + std::to_string(decoy->pid());
        if (std::string(game.standin) == "cfs3.exe") {
            // This writer looks at the game's code with every pose and writes
            // nothing while it differs: watched for a second of poses.
            EXPECT_TRUE(WaitUntil([&] { return said(*program, found + " found") >= 1; }, 60s)) << program->output();
            std::this_thread::sleep_for(1s);
        } else {
            // Refused more than once: the worker tries it every round.
            EXPECT_TRUE(WaitUntil([&] { return said(*program, found + " not written (0x8000000") >= 2; }, 60s))
                << program->output();
        }
        EXPECT_EQ(memory(decoy->pid(), game.ranges(decoy->pid())), before)
            << OthersHoldingMemoryOf(decoy->pid(), {program->pid()});
        const Report r = reportOf(*decoy);
        EXPECT_GT(r.runs, 0);
        EXPECT_EQ(r.ours, 0);
        EXPECT_EQ(decoy->exit(), 0);
    }
    EXPECT_EQ(program->stop(), 0) << program->output();
}

// A thread of the game runs its patched code in a tight loop, while the
// program patches and puts back twice: no run of a cave finds the data it
// reads not yet written, or already put back.
TEST_F(WineGames32, ACaveNeverRunsWithoutItsData)
{
    auto program = startProgram(xvfb.name());
    ASSERT_TRUE(program->ready());
    // A game reading the pose, registered after the program's start.
    ClientProcess client(std::string(OVCLIENT_BIN) + "/Other.exe", OVCLIENT_LIBRARY);
    ASSERT_TRUE(client.ready());
    for (const Game& game : {flightSimulator2004(), f1(), nascarRacing2003()}) {
        SCOPED_TRACE(game.row);
        auto stand = start(game, {"--spin"});
        const Bytes before = memory(stand->pid(), game.ranges(stand->pid()));
        for (int round = 1; round <= 2; ++round) {
            EXPECT_EQ(stand->ask("show"), "shown");
            expectTaken(client, *stand, game, *program, round);
            expectPutBackWhenTheWindowCloses(*stand, game, before, *program, round);
        }
        const Report spin = reportOf(*stand, "spin");
        EXPECT_GT(spin.ours, 0) << "the spinning thread never ran the cave";
        EXPECT_EQ(spin.torn, 0) << "of " << spin.ours << " runs of the cave in " << spin.runs << " runs";
        std::printf("%s: the cave ran %ld times in %ld runs of the game's code, %ld of them without its data\n",
                    game.row, spin.ours, spin.runs, spin.torn);
        EXPECT_EQ(stand->exit(), 0);
    }
    EXPECT_EQ(program->stop(), 0) << program->output();
}

// A program of the same user running beside the test, with its game view
// library, on a display of its own (as `script/run` runs on the user's
// desktop): the test's game is taken by the test's program alone.
TEST_F(WineGames32, AUsersOwnProgramBesideTheTestLeavesItsGamesAlone)
{
    testing_support::XvfbServer desktop;
    ASSERT_TRUE(desktop.ready());
    auto user = startProgram(desktop.name());
    ASSERT_TRUE(user->ready());
    auto headless = startProgram({});
    ASSERT_TRUE(headless->ready());

    for (const Game& game : {f1(), nascarRacing2003()}) {
        SCOPED_TRACE(game.row);
        auto stand = start(game);
        const Bytes before = memory(stand->pid(), game.ranges(stand->pid()));
        EXPECT_EQ(stand->ask("show"), "shown");
        auto program = startProgram(xvfb.name());
        ASSERT_TRUE(program->ready());
        ClientProcess client(std::string(OVCLIENT_BIN) + "/Other.exe", OVCLIENT_LIBRARY);
        ASSERT_TRUE(client.ready());
        expectTaken(client, *stand, game, *program);
        expectPutBackWhenTheWindowCloses(*stand, game, before, *program);
        EXPECT_EQ(program->stop(), 0);
        EXPECT_EQ(stand->exit(), 0);
    }
    for (VistrelProcess* other : {user.get(), headless.get()}) {
        EXPECT_EQ(said(*other, " found"), 0) << other->output();
        EXPECT_EQ(other->stop(), 0);
    }
}

// The fixture starts each program with the Wine loader of its bitness.
TEST(WineLoaders, EachStandInHasTheLoaderOfItsBitness)
{
    using testing_support::PeKind;
    using testing_support::PeKindOf;
    using testing_support::WineLoaderFor;
    const fs::path game32 = fs::path(WINE_STANDINS32) / "f1.exe";
    const fs::path game64 = fs::path(WINE_STANDINS) / "standin.exe";
    if (!fs::exists(game32) || !fs::exists(game64))
        GTEST_SKIP() << "the stand-in games were not built (no mingw-w64 when the build was configured)";
    EXPECT_EQ(PeKindOf(game32), PeKind::Pe32);
    EXPECT_EQ(PeKindOf(fs::path(WINE_STANDINS32) / "WINDOW.DLL"), PeKind::Pe32);
    EXPECT_EQ(PeKindOf(game64), PeKind::Pe32Plus);
    // Neither (PeKind's first value: Xlib's None stands in the way of its name).
    EXPECT_EQ(PeKindOf("/proc/self/exe"), PeKind{});
    EXPECT_EQ(PeKindOf(fs::path(WINE_STANDINS32) / "none.exe"), PeKind{});
    if (fs::exists("/usr/lib/wine/wine")) {
        EXPECT_EQ(WineLoaderFor(game32), fs::path("/usr/lib/wine/wine"));
    }
    if (!testing_support::WineLoader().empty()) {
        EXPECT_EQ(WineLoaderFor(game64), testing_support::WineLoader());
    }
    EXPECT_EQ(WineLoaderFor("/proc/self/exe"), fs::path());
}

} // namespace

int main(int argc, char** argv)
{
    testing_support::EnterPrivateProcesses(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
