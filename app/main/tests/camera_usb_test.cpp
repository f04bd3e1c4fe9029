// The real program on a camera reached through libusb, as a user with a
// real camera runs it (ORVANE_CAMERA=usb): the simulated camera is served as
// a USB device by the USB test bed (testing/usb_bed.h), the program runs
// under umockdev's preload with the camera's ids in ORVANE_USB_IDS, and a
// game reads the pose. The camera is pulled out and put back, slowly and at
// once; tracking comes back each time, within two seconds of the replug.
#include <gtest/gtest.h>

#include <algorithm>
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
