// The flight-simulator module as the simulator loads it under Wine: a
// 32-bit stand-in simulator built with mingw-w64 (fssim32.c) loads
// Vistrel-2002.dll from its modules folder, finds `Linkage` and
// `ImportTable`, gives it its function table and calls its init, beside the
// real program, which wrote the client library's location into the test's
// prefix. The module binds OVClient.dll through that value, registers, and
// its view thread sends the simulator view events that follow the head;
// another Windows program that loads the module sets the view through the
// module's exports, which reach the simulator's process through the
// module's shared section.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "testing/client_process.h"
#include "testing/private_processes.h"
#include "testing/vistrel_process.h"

// Last: it brings in Xlib, whose macros (None, Status...) would clash with the names above.
#include "testing/wine_test.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ClientProcess;
using testing_support::Fields;
using testing_support::VistrelProcess;
using testing_support::WaitUntil;
using testing_support::WineGame;

constexpr const char* kStandIn = "fssim32.exe";
constexpr int kEventA = 66504;     // view value a: the yaw
constexpr int kEventReset = 66530;

class WindowsSimulator : public testing_support::WineTest {
protected:
    WindowsSimulator() : WineTest(kStandIn) {}

    // The simulator with the module in its modules folder.
    std::unique_ptr<WineGame> startSimulator(const std::string& name)
    {
        auto sim = startStandIn(kStandIn, name, {},
                                {{"Modules/Vistrel-2002.dll", std::string(WINDOWS_CLIENTS_DIR) + "/Vistrel-2002.dll"}});
        EXPECT_EQ(sim->ask("load"), "0") << sim->errors();
        return sim;
    }
    // Another program that loads the module `simulator` loaded (the same
    // file, as a program that sets the simulator's view does).
    std::unique_ptr<WineGame> startViewTool(WineGame& simulator)
    {
        std::error_code ec;
        const std::string folder =
            std::filesystem::read_symlink("/proc/" + std::to_string(simulator.pid()) + "/cwd", ec).string();
        std::string file = "Z:" + folder + "/Modules/Vistrel-2002.dll";
        for (char& c : file)
            if (c == '/')
                c = '\\';
        auto tool = startStandIn(kStandIn, "viewtool.exe");
        EXPECT_EQ(tool->ask("load " + file), "0") << file;
        return tool;
    }
};

TEST_F(WindowsSimulator, TheModuleTurnsTheViewWithTheHeadAndTakesViewsFromAnotherProgram)
{
    auto options = testing_support::ProgramOptions();
    options.env = {{"WINEPREFIX", prefix->path().string()}, {"ORVANE_DEBUG", "1"}};
    VistrelProcess program(options);
    ASSERT_TRUE(program.ready()) << program.output();
    ASSERT_TRUE(WaitUntil([&] { return !program.lines("Wine prefix ").empty(); }, 90s)) << program.output();
    ClientProcess native(std::string(OVCLIENT_BIN) + "/Other.exe", OVCLIENT_LIBRARY);
    ASSERT_TRUE(native.ready());

    auto sim = startSimulator("fs2002.exe");
    // Before init the exports answer 2.
    EXPECT_EQ(sim->ask("set 1 2"), "2");
    ASSERT_EQ(sim->ask("init"), "0");
    // The module registered its window and the simulator's id, 2302.
    EXPECT_TRUE(WaitUntil([&] { return native.ask("regwin 0") == "7"; }, 10s)) << program.output();
    EXPECT_TRUE(WaitUntil([&] { return native.ask("profile 2302") == "7"; }, 10s));
    EXPECT_FALSE(program.lines("game link: Windows game ").empty()) << program.output();

    // The view follows the head: the last view event a (the yaw) sent
    // against the yaw a native game reads the moment after.
    struct Sample {
        double yaw, view, events;
    };
    auto yaw = [&] {
        const std::vector<double> pose = Fields(native.ask("getdata"));
        return pose.size() == 19u && pose[0] == 0 ? pose[6] : 0.0;
    };
    // The simulated head holds still for its first seconds.
    const double first = yaw();
    ASSERT_TRUE(WaitUntil([&] { return std::fabs(yaw() - first) > 100; }, 30s)) << program.output();
    std::vector<Sample> samples;
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(100ms);
        const std::vector<double> view = Fields(sim->ask("last " + std::to_string(kEventA)));
        const std::vector<double> pose = Fields(native.ask("getdata"));
        if (view.size() == 2u && pose.size() == 19u && pose[0] == 0)
            samples.push_back({std::trunc(pose[6]), view[1], view[0]});
    }
    ASSERT_GE(samples.size(), 30u);
    int close = 0, moved = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const double step = std::fabs(samples[i].yaw - samples[i - 1].yaw);
        moved += step >= 1;
        // The view is at most a period or two behind the head.
        close += std::fabs(samples[i].view - samples[i].yaw) <= step / 2 + 200;
    }
    std::printf("the view: %d of %zu samples within a period of the head's yaw; the head moved in %d; %.0f view "
                "events a sent\n",
                close, samples.size() - 1, moved, samples.back().events);
    EXPECT_GE(moved, 10) << "the head moves";
    EXPECT_GE(close, static_cast<int>(0.8 * static_cast<double>(samples.size() - 1)));
    EXPECT_GT(samples.back().events, samples.front().events + 10);

    // The module's function table forwards to the simulator's, with the
    // context word.
    const char* forwards[] = {"24 24 c0de", "25 25 c0de", "26 26 c0de", "27 27 c0de",
                              "28 28 c0de", "29 29 c0de", "31 31 c0de"};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(sim->ask("forward " + std::to_string(i) + " 5 6"), forwards[i]) << i;

    // Another program sets the view through the exports: the simulator's
    // module sends it.
    auto other = startViewTool(*sim);
    EXPECT_EQ(other->ask("set 16384 0"), "1");
    EXPECT_EQ(other->ask("set -16383 16383"), "0") << "the section says the module is initialised";
    EXPECT_EQ(other->ask("custom 7 100"), "0"); // a new id's first value: not sent
    std::string custom;
    std::thread waitCustom([&] { custom = sim->ask("wait 7 5000", 20s); });
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(other->ask("custom 7 120"), "0");
    waitCustom.join();
    EXPECT_EQ(custom, "120");
    EXPECT_EQ(sim->ask("last 7"), "1 120");
    std::string reset;
    std::thread waitReset([&] { reset = sim->ask("wait " + std::to_string(kEventReset) + " 5000", 20s); });
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(other->ask("reset"), "0");
    waitReset.join();
    EXPECT_EQ(reset, "0");

    // Deinit: the module unregisters, and the view is closed to others.
    EXPECT_EQ(sim->ask("deinit"), "0");
    EXPECT_EQ(other->ask("set 1 2"), "2");
    EXPECT_TRUE(WaitUntil([&] { return native.ask("regwin 0") == "0"; }, 10s)) << program.output();
    EXPECT_EQ(native.ask("unreg"), "0");
    EXPECT_EQ(other->exit(), 0);
    EXPECT_EQ(sim->exit(), 0);
    EXPECT_EQ(program.stop(), 0) << program.output();
}

} // namespace

int main(int argc, char** argv)
{
    testing_support::EnterPrivateProcesses(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
