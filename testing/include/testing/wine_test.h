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
#include <vector>

#include "testing/temp_dir.h"
#include "testing/wine.h"
#include "testing/xvfb_server.h"

namespace testing_support {

class WineTest : public ::testing::Test {
protected:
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
    // those of the 64-bit stand-in.
    virtual std::string refusal() const { return WineTestRefusal(WINE_STANDINS); }

    // The stand-in game as `name` (a supported game's program file), in a
    // folder of its own with the stand-in DLLs beside it, started on the
    // test's X server; it is ready, or the test has failed.
    std::unique_ptr<WineGame> startGame(const std::string& name, const std::vector<std::string>& args)
    {
        namespace fs = std::filesystem;
        const fs::path dir = games.file(name + ".dir");
        fs::create_directories(dir);
        for (const char* file : {"WINDOW.DLL", "CONTROLS.DLL"})
            fs::copy_file(fs::path(WINE_STANDINS) / file, dir / file);
        fs::copy_file(fs::path(WINE_STANDINS) / "standin.exe", dir / name);
        auto game = std::make_unique<WineGame>(*prefix, xvfb.name(), dir / name, args);
        // The first program in the prefix starts Wine's server and services.
        EXPECT_TRUE(game->ready()) << name << ": " << game->errors();
        return game;
    }

    XvfbServer xvfb;
    TempDir games{"wine-games"};
    std::unique_ptr<WinePrefix> prefix;
};

} // namespace testing_support
