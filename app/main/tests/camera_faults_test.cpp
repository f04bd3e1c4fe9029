// The camera comes back by itself, as a player sees it: the real program on
// the simulated camera, a game reading the pose, and the camera pulled out,
// put back, and made to fail its reads while the program runs. Tracking
// resumes every time without anyone touching the program, and quitting
// ends in time also while the camera leaves its replies unanswered.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "testing/client_process.h"
#include "testing/vistrel_process.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ClientProcess;
using testing_support::VistrelProcess;
using testing_support::WaitUntil;

class CameraFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto options = testing_support::ProgramOptions();
        options.scene = "motion still\n";
        options.cameraControl = true;
        program = std::make_unique<VistrelProcess>(options);
        ASSERT_TRUE(program->ready()) << program->output();
        game = std::make_unique<ClientProcess>(std::string(OVCLIENT_BIN) + "/Other.exe", OVCLIENT_LIBRARY);
        ASSERT_TRUE(game->ready());
        game->ask("window");
        ASSERT_EQ(game->ask("regwin"), "0");
        // A game the catalogue knows (its program profile id).
        ASSERT_EQ(game->ask("profile 2302"), "0");
        ASSERT_EQ(game->ask("request 119"), "0");
        ASSERT_EQ(game->ask("start"), "0");
        ASSERT_TRUE(Resumes()) << "the camera never ran\n" << program->output();
    }
    void TearDown() override
    {
        game.reset();
        if (program) {
            EXPECT_EQ(program->stop(), 0) << program->output();
        }
    }

    // Tracking runs: the game's frame counter moves on by `frames`.
    bool Resumes(int frames = 100) { return game->framesAdvance(frames, 30s); }
    // How many times the program wrote `line`.
    int Lines(const std::string& line)
    {
        const auto rests = program->lines(line);
        return static_cast<int>(std::count(rests.begin(), rests.end(), std::string()));
    }

    std::unique_ptr<VistrelProcess> program;
    std::unique_ptr<ClientProcess> game;
};

TEST_F(CameraFaults, UnplugAndReplugResumeTrackingEveryTime)
{
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const int stopped = Lines("vistrel: camera stopped");
        const int tracked = Lines("vistrel: camera running, head tracked");
        ASSERT_TRUE(program->camera("unplug"));
        ASSERT_TRUE(WaitUntil([&] { return Lines("vistrel: camera stopped") > stopped; }, 30s)) << program->output();
        // Pulled out again the moment it is back, now and then.
        ASSERT_TRUE(program->camera("replug"));
        if (i % 2 == 1) {
            ASSERT_TRUE(program->camera("unplug"));
            ASSERT_TRUE(program->camera("replug"));
        }
        ASSERT_TRUE(Resumes()) << program->output();
        EXPECT_TRUE(WaitUntil([&] { return Lines("vistrel: camera running, head tracked") > tracked; }, 30s))
            << program->output();
    }
}

// A reader gives up after a few failed reads in a row: the camera counts as
// lost and the program starts it again.
TEST_F(CameraFaults, TrackingResumesAfterFailedReadsOfEveryLength)
{
    for (const char* fault : {"fail-image-reads", "fail-reads"})
        for (int n : {1, 4, 5, 20}) {
            SCOPED_TRACE(std::string(fault) + " " + std::to_string(n));
            ASSERT_TRUE(program->camera(std::string(fault) + " " + std::to_string(n)));
            ASSERT_TRUE(Resumes()) << program->output();
        }
}

// The camera answers nothing any more, and the program has just asked it
// for its configuration as it starts it again: quitting still ends in time.
TEST_F(CameraFaults, QuittingEndsInTimeWhileTheCameraAnswersNothing)
{
    ASSERT_TRUE(program->camera("drop-replies 1000000"));
    ASSERT_TRUE(program->camera("unplug"));
    ASSERT_TRUE(program->camera("replug"));
    game.reset();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(program->stop(30s), 0) << program->output();
    // About a second here; generous for the sanitizer builds. Before, the
    // start waited out its configuration wait first (over 11 s).
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 8s) << program->output();
    program.reset();
}

} // namespace
