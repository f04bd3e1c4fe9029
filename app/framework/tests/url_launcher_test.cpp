// Opening addresses without a shell, and the hyperlink error texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include "app/url_launcher.h"
#include "testing/temp_dir.h"

namespace {

using namespace app;

TEST(HyperlinkErrorText, Table)
{
    const std::u16string head = u"Unable to open hyperlink:\n\n";
    const struct {
        int code;
        std::u16string text;
    } cases[] = {
        {0, u"The operating system is out\nof memory or resources."},
        {2, u"The specified file was not found."},
        {5, u"The operating system denied\naccess to the specified file."},
        {26, u"Unknown Error (26) occurred."},
        {31, u"There is no application associated\nwith the given filename extension."},
        {32, u"The specified dynamic-link library was not found."},
        {4, u"Unknown Error (4) occurred."},
        {-1, u"Unknown Error (-1) occurred."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HyperlinkErrorText(c.code), head + c.text) << c.code;
}

TEST(BrowserArguments, TheAddressStaysOneArgument)
{
    const std::string url = "http://example.org/a b\"c;rm -rf ~";
    using V = std::vector<std::string>;
    EXPECT_EQ(BrowserArguments("firefox", url), (V{"firefox", url}));
    EXPECT_EQ(BrowserArguments("  firefox  --new-tab ", url), (V{"firefox", "--new-tab", url}));
    EXPECT_EQ(BrowserArguments("browser \"%1\" --x", url), (V{"browser", url, "--x"}));
    EXPECT_EQ(BrowserArguments("browser %1", url), (V{"browser", url}));
    EXPECT_TRUE(BrowserArguments("   ", url).empty());
}

TEST(SpawnUrlLauncher, StartFailuresGiveShellCodes)
{
    SpawnUrlLauncher launcher;
    EXPECT_EQ(launcher.Spawn({"/nonexistent/orvane-no-such-program"}), 2);
    EXPECT_EQ(launcher.Spawn({}), 2);
    EXPECT_EQ(launcher.Spawn({"true"}), kLaunchSucceeded);
    EXPECT_EQ(ShellCodeForErrno(EACCES), 5);
    EXPECT_EQ(ShellCodeForErrno(ENOMEM), 8);
}

// Whatever stops a start, the result is a failure code (0-32): callers take
// anything above 32 for success and would skip the error and the fallback.
TEST(SpawnUrlLauncher, EveryStartFailureIsAFailure)
{
    for (int e : {ENAMETOOLONG, ELOOP, E2BIG, ETXTBSY, EISDIR, EIO, EINVAL, 200})
        EXPECT_LE(ShellCodeForErrno(e), 32) << e;

    testing_support::TempDir dir;
    const std::filesystem::path loop = dir.path() / "loop";
    std::filesystem::create_symlink(loop, loop);
    SpawnUrlLauncher launcher;
    EXPECT_EQ(launcher.Spawn({loop.string()}), 3);
    EXPECT_EQ(launcher.Spawn({(dir.path() / std::string(300, 'a')).string()}), 3);
}

// A start that fails falls back to $BROWSER: seen here with a PATH that
// holds no xdg-open and a browser that records what it was given.
TEST(SpawnUrlLauncher, FallsBackToTheBrowserVariable)
{
    testing_support::TempDir dir;
    const auto script = dir.path() / "browser";
    const auto seen = dir.path() / "seen";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nprintf '%s' \"$1\" > '" << seen.string() << "'\n";
    }
    ::chmod(script.c_str(), 0700);
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath != nullptr ? oldPath : "";
    ::setenv("PATH", dir.path().c_str(), 1);
    ::setenv("BROWSER", script.c_str(), 1);
    int result = 0;
    {
        SpawnUrlLauncher launcher;
        result = launcher.Open("http://example.org/x", 5);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (launcher.Pending() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::setenv("PATH", savedPath.c_str(), 1);
    ::unsetenv("BROWSER");
    EXPECT_EQ(result, kLaunchSucceeded);
    std::ifstream in(seen);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "http://example.org/x");
}

// PATH and BROWSER as a test sets them, put back when it ends.
class LauncherEnvironment {
public:
    LauncherEnvironment(const std::filesystem::path& path, const char* browser)
    {
        if (const char* p = std::getenv("PATH"))
            path_ = p;
        if (const char* b = std::getenv("BROWSER"))
            browser_ = b;
        ::setenv("PATH", path.c_str(), 1);
        if (browser != nullptr)
            ::setenv("BROWSER", browser, 1);
        else
            ::unsetenv("BROWSER");
    }
    ~LauncherEnvironment()
    {
        ::setenv("PATH", path_.c_str(), 1);
        if (browser_)
            ::setenv("BROWSER", browser_->c_str(), 1);
        else
            ::unsetenv("BROWSER");
    }

private:
    std::string path_;
    std::optional<std::string> browser_;
};

// With no xdg-open on PATH and no browser named, the user is told that
// xdg-open is missing and which package brings it, never "The specified
// file was not found." about a page that is there; the help page says the
// same.
TEST(SpawnUrlLauncher, NoXdgOpenSaysSoAndNamesThePackage)
{
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir.path() / "Help");
    std::ofstream(dir.path() / "Help" / "vsl4-index.html") << "<html></html>";
    std::u16string help;
    int result = 0;
    {
        LauncherEnvironment env(dir.path(), nullptr);
        SpawnUrlLauncher launcher;
        result = launcher.Open("http://example.org/", 5);
        help = OpenHelpPage(dir.path(), launcher);
    }
    EXPECT_EQ(result, kNoUrlOpener);
    EXPECT_LE(result, 32) << "a failure, not a success";
    const std::u16string text = HyperlinkErrorText(result);
    for (const std::u16string_view said : {u"xdg-open is not installed", u"xdg-utils", u"BROWSER"}) {
        EXPECT_NE(text.find(said), std::u16string::npos) << std::string(said.begin(), said.end());
        EXPECT_NE(help.find(said), std::u16string::npos) << std::string(said.begin(), said.end());
    }
    EXPECT_EQ(text.find(u"file was not found"), std::u16string::npos);
    EXPECT_EQ(help.find(u"file was not found"), std::u16string::npos);
}

// xdg-open that starts and then fails (no browser, or the browser did not
// start) is told by the late-failure handler with the reason; an opener
// that succeeds is not.
TEST(SpawnUrlLauncher, AnOpenerThatFailsAfterItsStartIsTold)
{
    testing_support::TempDir dir;
    const auto opener = dir.path() / "xdg-open";
    const auto write = [&](int status) {
        std::filesystem::remove(opener);
        std::ofstream(opener) << "#!/bin/sh\nexit " << status << "\n";
        ::chmod(opener.c_str(), 0700);
    };
    const struct {
        int status;
        const char16_t* said; // empty: nothing is told
    } cases[] = {{3, u"no browser or other program to open it with was found"},
                 {4, u"the program chosen to open it failed"},
                 {0, u""}};
    LauncherEnvironment env(dir.path().string() + ":/usr/bin:/bin", nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        write(c.status);
        std::mutex m;
        std::vector<std::u16string> told;
        {
            SpawnUrlLauncher launcher;
            launcher.SetLateFailureHandler([&](const std::u16string& t) {
                std::lock_guard lock(m);
                told.push_back(t);
            });
            ASSERT_EQ(launcher.Open("http://example.org/page", 5), kLaunchSucceeded);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (launcher.Pending() != 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (*c.said == u'\0') {
            EXPECT_TRUE(told.empty());
            continue;
        }
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find(c.said), std::u16string::npos);
        EXPECT_NE(told[0].find(u"http://example.org/page"), std::u16string::npos);
        EXPECT_EQ(told[0].rfind(u"Unable to open hyperlink:", 0), 0u);
    }
}

// A browser that has ended is collected at once, not left as a zombie until
// the next launch.
TEST(SpawnUrlLauncher, EndedChildrenAreReapedWithoutAnotherLaunch)
{
    SpawnUrlLauncher launcher;
    ASSERT_EQ(launcher.Spawn({"true"}), kLaunchSucceeded);
    ASSERT_EQ(launcher.Spawn({"sh", "-c", "exit 3"}), kLaunchSucceeded);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (launcher.Pending() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(launcher.Pending(), 0u);
}

} // namespace

namespace {

struct RecordingLauncher : app::UrlLauncher {
    int result = app::kLaunchSucceeded;
    std::vector<std::string> opened;
    int Open(std::string_view url, int) override
    {
        opened.emplace_back(url);
        return result;
    }
};

} // namespace

// Help: the page of the program folder opens as a file address; a missing
// page or a browser that cannot be started is said, never passed over.
TEST(HelpPage, OpensThePageOrSaysWhyNot)
{
    testing_support::TempDir dir;
    const std::filesystem::path folder = dir.path() / "prog dir";
    RecordingLauncher launcher;
    const std::u16string missing = app::OpenHelpPage(folder, launcher);
    EXPECT_TRUE(launcher.opened.empty());
    EXPECT_EQ(missing.rfind(u"Unable to open the help page ", 0), 0u);
    EXPECT_NE(missing.find(u"vsl4-index.html"), std::u16string::npos);
    EXPECT_NE(missing.find(u"The specified file was not found."), std::u16string::npos);

    std::filesystem::create_directories(folder / "Help");
    std::ofstream(folder / "Help" / "vsl4-index.html") << "<html></html>";
    EXPECT_EQ(app::OpenHelpPage(folder, launcher), u"");
    ASSERT_EQ(launcher.opened.size(), 1u);
    EXPECT_EQ(launcher.opened[0], app::FileUrl(folder / "Help" / "vsl4-index.html"));
    EXPECT_NE(launcher.opened[0].find("/prog%20dir/Help/vsl4-index.html"), std::string::npos);
    EXPECT_EQ(launcher.opened[0].rfind("file:///", 0), 0u);

    launcher.result = 31;
    const std::u16string failed = app::OpenHelpPage(folder, launcher);
    EXPECT_NE(failed.find(u"There is no application associated"), std::u16string::npos);
}

// The page itself ships in the program folder of the build.
TEST(HelpPage, ShipsInTheProgramFolder)
{
    const std::filesystem::path page = app::HelpPagePath(ORVANE_BIN_DIR);
    ASSERT_TRUE(std::filesystem::is_regular_file(page)) << page;
    std::ifstream in(page);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* topic : {"id=\"camera\"", "id=\"profiles\"", "id=\"curves\"", "id=\"hotkeys\"", "id=\"games\"",
                              "id=\"files\""})
        EXPECT_NE(text.find(topic), std::string::npos) << topic;
}
