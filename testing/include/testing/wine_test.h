#pragma once
// The fixture of a test with stand-in games under Wine (a test program made
// by orvane_add_wine_test, which defines WINE_STANDINS and
// WINE_PREFIX_TEMPLATE): skips where the games cannot run, else gives a
// private X server, a copy of the run's Wine prefix and a way to start the
// stand-in game under a supported game's program name.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_dir.h"
#include "testing/wine.h"
#include "testing/xvfb_server.h"

namespace testing_support {

class WineTest : public ::testing::Test {
protected:
    // `standin`: the stand-in program the test needs most (its bitness's
    // Wine must be there).
    explicit WineTest(std::string standin = "standin.exe") : standin_(std::move(standin)) {}

    void SetUp() override
    {
        if (const std::string why = refusal(); !why.empty())
            GTEST_SKIP() << why;
        if (!xvfb.ready())
            GTEST_SKIP() << "Xvfb is not available";
        // Made once per test run (the ctest fixture wine_prefix), copied here.
        prefix = std::make_unique<WinePrefix>(WINE_PREFIX_TEMPLATE);
        ASSERT_TRUE(prefix->ready()) << prefix->error();
    }

    // Why this test's games cannot run here (empty: they can): by default
    // those of the stand-in it was made with, from the stand-ins' folder.
    virtual std::string refusal() const { return WineTestRefusal(WINE_STANDINS, standin_); }

    // The stand-in game as `name` (a supported game's program file), in a
    // folder of its own with the stand-in DLLs beside it, started on the
    // test's X server; it is ready, or the test has failed.
    std::unique_ptr<WineGame> startGame(const std::string& name, const std::vector<std::string>& args)
    {
        return startStandIn("standin.exe", name, args, {{"WINDOW.DLL", WINE_STANDINS "/WINDOW.DLL"},
                                                         {"CONTROLS.DLL", WINE_STANDINS "/CONTROLS.DLL"}});
    }

    // The stand-in `standin` (a program in the stand-ins' folder) as `name`,
    // in a folder of its own with `files` copied into it (its name there, the
    // file), started on the test's X server; it is ready, or the test has
    // failed. Each start of a name has a folder of its own.
    std::unique_ptr<WineGame> startStandIn(const std::string& standin, const std::string& name,
                                           const std::vector<std::string>& args = {},
                                           const std::vector<std::pair<std::string, std::string>>& files = {})
    {
        namespace fs = std::filesystem;
        const fs::path dir = games.file(name + "." + std::to_string(++starts_) + ".dir");
        fs::create_directories(dir);
        for (const auto& [there, file] : files) {
            fs::create_directories((dir / there).parent_path());
            fs::copy_file(file, dir / there);
        }
        fs::copy_file(fs::path(WINE_STANDINS) / standin, dir / name);
        auto game = std::make_unique<WineGame>(*prefix, xvfb.name(), dir / name, args);
        // The first program in the prefix starts Wine's server and services.
        EXPECT_TRUE(game->ready()) << name << ": " << game->errors();
        return game;
    }

    XvfbServer xvfb;
    TempDir games{"wine-games"};
    std::unique_ptr<WinePrefix> prefix;

private:
    std::string standin_;
    int starts_ = 0;
};

} // namespace testing_support
