// The real program on a camera reached through libusb, as a user with a
// real camera runs it (ORVANE_CAMERA=usb): the simulated camera is served as
// a USB device by the USB test bed (testing/usb_bed.h), the program runs
// under umockdev's preload with the camera's ids in ORVANE_USB_IDS, and a
// game reads the pose. The camera is pulled out and put back, slowly and at
// once; tracking comes back each time, within two seconds of the replug.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "testing/client_process.h"
#include "testing/usb_bed.h"
#include "testing/vistrel_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::ClientProcess;
using testing_support::UsbBed;
using testing_support::VistrelProcess;
using testing_support::WaitUntil;

constexpr const char* kPort = "1-2";
constexpr auto kBackBound = 2s;
constexpr auto kCountWindow = 3s;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

class CameraUsb : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bed = new UsbBed(USB_BED_PATH); }
    static void TearDownTestSuite()
    {
        delete bed;
        bed = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(bed->ready()) << "the USB test bed did not start"; }
    void TearDown() override
    {
        game.reset();
        if (program) {
            EXPECT_EQ(program->stop(), 0) << program->output();
        }
        program.reset();
        bed->command(std::string("remove ") + kPort);
    }

    // The program on `camera` ("usb" or "sim") and a game reading its pose;
    // false when tracking did not start.
    bool Start(const std::string& camera)
    {
        auto options = testing_support::ProgramOptions();
        options.scene = "motion still\n";
        options.env.emplace_back("ORVANE_CAMERA", camera);
        if (camera == "usb") {
            options.env.emplace_back("ORVANE_USB_IDS", testing_support::kBedCameraIds);
            for (const auto& variable : bed->environment())
                options.env.push_back(variable);
        }
        program = std::make_unique<VistrelProcess>(options);
        if (!program->ready())
            return false;
        game = std::make_unique<ClientProcess>(std::string(OVCLIENT_BIN) + "/Other.exe", OVCLIENT_LIBRARY);
        if (!game->ready())
            return false;
        game->ask("window");
        return game->ask("regwin") == "0" && game->ask("profile 2302") == "0" && game->ask("request 119") == "0" &&
               game->ask("start") == "0" && Resumes();
    }

    // Tracking runs: the game's frame counter moves on by `frames`.
    bool Resumes(int frames = 100) { return game->framesAdvance(frames, 30s); }
    // Frames the game saw in `window`.
    double FramesIn(Clock::duration window)
    {
        const double first = game->frame();
        std::this_thread::sleep_for(window);
        const double last = game->frame();
        return first < 0 || last < 0 ? -1 : ClientProcess::advance(first, last);
    }
    // How many times the program wrote `line`.
    int Lines(const std::string& line)
    {
        const auto rests = program->lines(line);
        return static_cast<int>(std::count(rests.begin(), rests.end(), std::string()));
    }
    // From `since`, until the game's counter moves on after the program
    // opened the camera's new plug (only the new plug can give frames then).
    std::optional<Clock::duration> TimeBack(Clock::time_point since)
    {
        double at = -1;
        while (Clock::now() - since < 30s) {
            if (at < 0) {
                if (bed->counters(kPort)["claims"] >= 1)
                    at = game->frame();
            } else {
                const double now = game->frame();
                if (now >= 0 && now != at)
                    return Clock::now() - since;
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    static UsbBed* bed;
    std::unique_ptr<VistrelProcess> program;
    std::unique_ptr<ClientProcess> game;
};

UsbBed* CameraUsb::bed = nullptr;

// How often `text` stands in `output`.
int Count(const std::string& output, const std::string& text)
{
    int n = 0;
    for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
        ++n;
    return n;
}

// A camera the program cannot have is told apart by its cause, once, with
// where the camera is and what the user can do; once the cause is mended
// (the node opened to the user, the other program gone) the running program
// takes the camera up and tracks, without a restart.
TEST_F(CameraUsb, ACameraThatCannotBeHadIsToldByItsCauseAndTakenUpOnceMended)
{
    struct Case {
        const char* what;
        std::function<bool()> refuse;
        std::function<bool()> mend;
        std::vector<std::string> told;  // each once
    };
    const std::string place = std::string("USB bus 1, port ") + (kPort + 2) + " (f0ca:0001)";
    const std::vector<Case> cases = {
        {"no access to its device node", [&] { return bed->setNodeMode(kPort, 0); },
         [&] { return bed->setNodeMode(kPort, 0600); },
         {"The camera at " + place + " cannot be opened: this user may not open its device node /dev/bus/usb/001/",
          "A udev rule gives the user at the seat access to it: the line 'SUBSYSTEM==\"usb\", "
          "ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"f0ca\", ATTR{idProduct}==\"0001\", "
          "TAG+=\"uaccess\"' in /etc/udev/rules.d/70-orvane-cameras.rules",
          "sudo udevadm control --reload-rules", "See \"Camera ids and udev\" in the README."}},
        {"held by another program", [&] { return bed->setBusy(kPort, true); },
         [&] { return bed->setBusy(kPort, false); },
         {"The camera at " + place + " is in use by another program"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(bed->add(kPort, "revision=8 scene=still"), 0);
        ASSERT_TRUE(c.refuse());
        auto options = testing_support::ProgramOptions();
        options.scene = "motion still\n";
        options.env = {{"ORVANE_CAMERA", "usb"}, {"ORVANE_USB_IDS", testing_support::kBedCameraIds}};
        for (const auto& variable : bed->environment())
            options.env.push_back(variable);
        // As a user who is not root: a node the user may not open is refused.
        options.heldToFileModes = true;
        program = std::make_unique<VistrelProcess>(options);
        ASSERT_TRUE(program->ready()) << program->output();
        ASSERT_TRUE(WaitUntil([&] { return Count(program->output(), c.told.front()) > 0; }, 30s))
            << program->output();
        // Tried again meanwhile (once a second), told no more.
        const int claims = bed->counters(kPort)["refused"];
        std::this_thread::sleep_for(3500ms);
        for (const std::string& text : c.told)
            EXPECT_EQ(Count(program->output(), text), 1) << text << "\n" << program->output();
        EXPECT_EQ(Lines("vistrel: camera running, head tracked"), 0);
        if (std::string(c.what) == "held by another program") {
            EXPECT_GT(bed->counters(kPort)["refused"], claims) << "the start is tried again";
        }

        ASSERT_TRUE(c.mend());
        game = std::make_unique<ClientProcess>(std::string(OVCLIENT_BIN) + "/Other.exe", OVCLIENT_LIBRARY);
        ASSERT_TRUE(game->ready());
        game->ask("window");
        ASSERT_TRUE(game->ask("regwin") == "0" && game->ask("profile 2302") == "0" && game->ask("request 119") == "0" &&
                    game->ask("start") == "0");
        EXPECT_TRUE(Resumes()) << program->output();
        EXPECT_TRUE(WaitUntil([&] { return Lines("vistrel: camera running, head tracked") > 0; }, 30s))
            << program->output();
        TearDown();
    }
}

// A build without camera ids, asked for real cameras, says that it looks
// for none and how to give it the ids, besides that no camera was found.
TEST_F(CameraUsb, WithoutCameraIdsTheProgramSaysHowToGiveThem)
{
    if (std::string(ORVANE_TEST_USB_IDS).size() > 0)
        GTEST_SKIP() << "this build has camera ids of its own: " << ORVANE_TEST_USB_IDS;
    auto options = testing_support::ProgramOptions();
    options.env = {{"ORVANE_CAMERA", "usb"}};
    options.unset = {"ORVANE_USB_IDS"};
    program = std::make_unique<VistrelProcess>(options);
    ASSERT_TRUE(program->ready()) << program->output();
    const std::string told = "vistrel: No camera ids are set, so no camera is looked for: this program was built "
                             "without ORVANE_USB_IDS. Give the cameras' USB ids (vendor:product in hexadecimal, as "
                             "lsusb lists them) in the environment, ORVANE_USB_IDS=vvvv:pppp vistrel, or build the "
                             "program with cmake -DORVANE_USB_IDS=vvvv:pppp. See \"Camera ids and udev\" in the README.";
    EXPECT_TRUE(WaitUntil([&] { return Count(program->output(), told) > 0; }, 30s)) << program->output();
    EXPECT_TRUE(WaitUntil([&] { return Lines("vistrel: no camera found; still looking for one") > 0; }, 30s))
        << program->output();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(Count(program->output(), told), 1) << program->output();
}

TEST_F(CameraUsb, TracksOverUsbAndComesBackAfterEveryKindOfReplug)
{
    ASSERT_GT(bed->add(kPort, "revision=8 scene=still"), 0);
    ASSERT_TRUE(Start("usb")) << (program ? program->output() : std::string());
    const double usbFrames = FramesIn(kCountWindow);
    EXPECT_GT(usbFrames, 0);

    struct Round {
        const char* what;
        bool quick;
    };
    std::string figures;
    for (const Round& round : {Round{"unplug and replug", false}, Round{"quick replug", true},
                               Round{"unplug and replug again", false}, Round{"quick replug again", true}}) {
        SCOPED_TRACE(round.what);
        const int stopped = Lines("vistrel: camera stopped");
        const int tracked = Lines("vistrel: camera running, head tracked");
        Clock::time_point replugged;
        if (round.quick) {
            replugged = Clock::now();
            ASSERT_GT(bed->quickReplug(kPort), 0);
        } else {
            ASSERT_TRUE(bed->unplug(kPort));
            ASSERT_TRUE(WaitUntil([&] { return Lines("vistrel: camera stopped") > stopped; }, 30s))
                << program->output();
            replugged = Clock::now();
            ASSERT_GT(bed->replug(kPort), 0);
        }
        const auto back = TimeBack(replugged);
        ASSERT_TRUE(back) << "tracking did not come back\n" << program->output();
        char line[128];
        std::snprintf(line, sizeof line, "  %-26s tracking back after %7.1f ms\n", round.what, Ms(*back));
        figures += line;
        EXPECT_LT(*back, kBackBound) << program->output();
        ASSERT_TRUE(Resumes(20)) << program->output();
        // The program says so too, where it told the stop (its lines are a
        // second apart at most: a stop shorter than that may go untold).
        if (Lines("vistrel: camera stopped") > stopped) {
            ASSERT_TRUE(WaitUntil([&] { return Lines("vistrel: camera running, head tracked") > tracked; }, 30s))
                << program->output();
        }
    }

    // The same program on the simulated camera, in the same run.
    game.reset();
    EXPECT_EQ(program->stop(), 0) << program->output();
    program.reset();
    ASSERT_TRUE(Start("sim")) << (program ? program->output() : std::string());
    const double simFrames = FramesIn(kCountWindow);
    std::printf("camera over USB: %.0f frames in %lld s against %.0f on the simulated path\n%s", usbFrames,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kCountWindow).count()),
                simFrames, figures.c_str());
}

} // namespace
