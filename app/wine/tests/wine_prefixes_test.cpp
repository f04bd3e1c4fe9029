// Where the program writes the client library's location for Windows games:
// which prefixes, which way, and what user.reg becomes. Wine itself reads
// what is written here in client/tests/wine/ (the games' tests).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/wine/wine_prefixes.h"
#include "platform/debug.h"
#include "testing/temp_dir.h"
#include "testing/temp_registry.h"

namespace {

namespace fs = std::filesystem;
using namespace app_wine;

std::string Read(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A prefix as wineboot leaves it, for the parts these tests look at.
fs::path MakePrefix(const fs::path& at, const std::string& arch, const std::string& stamp)
{
    Write(at / "system.reg", "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=" + arch +
                                 "\n\n[Software\\\\Wine] 1700000000\n");
    Write(at / "user.reg", "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
                           "#arch=" + arch + "\n\n[Control Panel\\\\Desktop] 1700000000\n#time=1da0\n\"Wallpaper\"=\"\"\n\n");
    if (!stamp.empty())
        Write(at / ".update-timestamp", stamp);
    return at;
}

TEST(WinePrefixes, TheFolderIsNamedAsAWindowsProgramReachesIt)
{
    EXPECT_EQ(WindowsPathOf("/opt/orvane/lib/orvane/windows"), u"Z:\\opt\\orvane\\lib\\orvane\\windows\\");
    EXPECT_EQ(WindowsPathOf("/opt/orvane/lib/orvane/windows/"), u"Z:\\opt\\orvane\\lib\\orvane\\windows\\");
    EXPECT_EQ(WindowsPathOf("/home/a b/./x/../Spiele"), u"Z:\\home\\a b\\Spiele\\");
    EXPECT_EQ(WindowsPathOf("/home/j\xC3\xB6rg"), u"Z:\\home\\j\u00F6rg\\");
}

TEST(WinePrefixes, UserRegGetsTheValueInItsKeyWhateverWasThere)
{
    const std::string head = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1\n\n#arch=win64\n\n";
    const std::string other = "[Control Panel\\\\Desktop] 1700000000\n#time=1da0\n\"Wallpaper\"=\"\"\n\n";
    const std::string stamp = "] 1800000000\n#time=1dda4c66b338000\n";
    const std::string ours = "[Software\\\\Orvane\\\\Orvane\\\\OVClient Location" + stamp;
    const std::string path = "\"Path\"=\"Z:\\\\opt\\\\w\\\\\"\n";
    struct Case {
        const char* what;
        std::string before, after;
    };
    const Case cases[] = {
        {"no such key yet", head + other, head + other + ours + path + "\n"},
        {"only the header, no newline at its end", "WINE REGISTRY Version 2",
         "WINE REGISTRY Version 2\n\n" + ours + path + "\n"},
        {"the key spelt otherwise, with an old value and another",
         head + "[software\\\\ORVANE\\\\orvane\\\\ovclient location] 1600000000\n#time=1d00\n\"Other\"=dword:00000001\n"
                "\"path\"=\"Z:\\\\old\\\\\"\n\n" + other,
         head + ours + "\"Other\"=dword:00000001\n" + path + "\n" + other},
        {"the key last, without a blank line after it",
         head + other + "[Software\\\\Orvane\\\\Orvane\\\\OVClient Location] 1\n\"Path\"=\"x\"",
         head + other + ours + path + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SetUserRegString(c.before, kLocationKey, kLocationValue, u"Z:\\opt\\w\\", 1800000000), c.after);
    }
    // Quotes and characters beyond ASCII are escaped as Wine reads them.
    const std::string odd = SetUserRegString(head, kLocationKey, kLocationValue, u"Z:\\a\"b\\\u00E4\u20AC\\", 1800000000);
    EXPECT_NE(odd.find("\"Path\"=\"Z:\\\\a\\\"b\\\\\\x00e4\\x20ac\\\\\"\n"), std::string::npos) << odd;
}

TEST(WinePrefixes, ThePrefixesServedAreWineprefixElseHomesWineThenTheRemembered)
{
    testing_support::TempDir dir{"wine-prefixes"};
    const fs::path home = dir.path() / "home";
    const fs::path dotWine = MakePrefix(home / ".wine", "win64", "");
    const fs::path games = MakePrefix(dir.path() / "games", "win64", "");
    const fs::path steam = MakePrefix(dir.path() / "steam" / "pfx", "win64", "");
    std::map<std::string, std::string> env;
    auto get = [&](const char* name) -> const char* {
        auto it = env.find(name);
        return it != env.end() ? it->second.c_str() : nullptr;
    };
    env["HOME"] = home.string();
    EXPECT_EQ(PrefixesToServe(get, {}), std::vector<fs::path>{dotWine});
    EXPECT_EQ(PrefixesToServe(get, {steam, dotWine}), (std::vector<fs::path>{dotWine, steam}));
    env["WINEPREFIX"] = games.string() + "/";
    EXPECT_EQ(PrefixesToServe(get, {steam}), (std::vector<fs::path>{games, steam}));
    env.erase("WINEPREFIX");
    fs::remove_all(dotWine);
    EXPECT_TRUE(PrefixesToServe(get, {}).empty());
    env.erase("HOME");
    EXPECT_EQ(PrefixesToServe(get, {steam}), std::vector<fs::path>{steam});
}

TEST(WinePrefixes, NamedPrefixesAreRememberedUntilForgotten)
{
    testing_support::TempDir dir{"wine-prefixes"};
    testing_support::TempRegistry registry;
    auto store = registry.store();
    const fs::path a = MakePrefix(dir.path() / "a", "win64", "");
    const fs::path b = MakePrefix(dir.path() / "b", "win32", "");

    auto options = ReadPrefixOptions({{"wine-prefix", "a"}, {"wine-prefix", b.string()}}, dir.path());
    EXPECT_TRUE(options.error.empty()) << options.error;
    EXPECT_EQ(options.named, (std::vector<fs::path>{a, b}));
    ASSERT_TRUE(ApplyPrefixOptions(*store, options));
    EXPECT_EQ(RememberedPrefixes(*store), (std::vector<fs::path>{a, b}));
    // Named again: still once.
    ASSERT_TRUE(ApplyPrefixOptions(*store, ReadPrefixOptions({{"wine-prefix", a.string() + "/"}}, "/")));
    EXPECT_EQ(RememberedPrefixes(*store), (std::vector<fs::path>{a, b}));

    options = ReadPrefixOptions({{"forget-wine-prefix", "a"}, {"forget-wine-prefix", "/never/named"}}, dir.path());
    ASSERT_TRUE(ApplyPrefixOptions(*store, options));
    EXPECT_EQ(RememberedPrefixes(*store), std::vector<fs::path>{b});

    // A folder that is no prefix is refused, saying which.
    options = ReadPrefixOptions({{"wine-prefix", "nowhere"}}, dir.path());
    EXPECT_NE(options.error.find((dir.path() / "nowhere").string() + " is not a Wine prefix"), std::string::npos);
}

TEST(WinePrefixes, OnlyAPrefixThisWineServesAsItIsIsWrittenThroughItsServer)
{
    testing_support::TempDir dir{"wine-prefixes"};
    const fs::path inf = dir.path() / "share" / "wine.inf";
    Write(inf, "; wine.inf\n");
    struct stat st{};
    ASSERT_EQ(::stat(inf.c_str(), &st), 0);
    const std::string stamp = std::to_string(static_cast<long long>(st.st_mtime));
    WineInstall wine{"/opt/wine/bin/wine", "/opt/wine/bin/wine64", inf};

    EXPECT_EQ(LoaderServing(MakePrefix(dir.path() / "w64", "win64", stamp), wine), wine.loader64);
    EXPECT_EQ(LoaderServing(MakePrefix(dir.path() / "w32", "win32", stamp + "\n"), wine), wine.loader32);
    EXPECT_EQ(LoaderServing(MakePrefix(dir.path() / "off", "win64", "disable"), wine), wine.loader64);
    // Another Wine's (Proton's, say), or one never set up: this Wine would
    // convert it first.
    EXPECT_EQ(LoaderServing(MakePrefix(dir.path() / "other", "win64", "1234567"), wine), fs::path());
    EXPECT_EQ(LoaderServing(MakePrefix(dir.path() / "none", "win64", ""), wine), fs::path());
    // A 64-bit prefix with the 32-bit Wine alone.
    wine.loader64.clear();
    EXPECT_EQ(LoaderServing(dir.path() / "w64", wine), wine.loader32);

    EXPECT_EQ(PrefixBitness(dir.path() / "w32"), Bitness::Win32);
    EXPECT_EQ(PrefixBitness(dir.path() / "w64"), Bitness::Win64);
    EXPECT_EQ(PrefixBitness(dir.path() / "nothing"), Bitness::Unknown);
}

// A prefix gets the value in user.reg while no Wine server runs for it; one
// that runs holds the lock in its folder (/tmp/.wine-<uid>/server-<dev>-
// <inode>/lock, here taken by another process), and another Wine's prefix
// (which this Wine would convert) is then left alone.
TEST(WinePrefixes, APrefixIsWrittenInUserRegWhileNoServerRunsAndAnotherWinesIsLeftAloneWhileOneDoes)
{
    testing_support::TempDir dir{"wine-prefixes"};
    const fs::path prefix = MakePrefix(dir.path() / "proton" / "pfx", "win64", "1234567");
    const WineInstall wine{}; // no Wine here at all
    const std::string before = Read(prefix / "user.reg");
    std::atomic<bool> stop{false};

    struct stat st{};
    ASSERT_EQ(::stat(prefix.c_str(), &st), 0);
    char server[64];
    std::snprintf(server, sizeof server, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    const fs::path lock = fs::path("/tmp/.wine-" + std::to_string(::geteuid())) / server / "lock";
    {
        // A server runs: its lock is held.
        int ready[2], done[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(done), 0);
        fs::create_directories(lock.parent_path());
        ::chmod(lock.parent_path().parent_path().c_str(), 0700);
        ::chmod(lock.parent_path().c_str(), 0700);
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
            struct flock fl{};
            fl.l_type = F_WRLCK;
            const bool held = fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0;
            char c = held ? 1 : 0;
            [[maybe_unused]] ssize_t n = ::write(ready[1], &c, 1);
            n = ::read(done[0], &c, 1);
            ::_exit(0);
        }
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ASSERT_EQ(c, 1);
        const Written w = WriteLocation(prefix, u"Z:\\opt\\w\\", wine, stop);
        EXPECT_FALSE(w.ok);
        EXPECT_NE(w.how.find("a Wine server runs for it"), std::string::npos) << w.how;
        EXPECT_NE(w.how.find("another Wine's prefix"), std::string::npos) << w.how;
        EXPECT_EQ(Read(prefix / "user.reg"), before) << "nothing written while the server runs";
        [[maybe_unused]] ssize_t n = ::write(done[1], &c, 1);
        ::waitpid(holder, nullptr, 0);
        for (int fd : {ready[0], ready[1], done[0], done[1]})
            ::close(fd);
    }
    // None runs: written, and the lock is free again afterwards.
    const Written w = WriteLocation(prefix, u"Z:\\opt\\w\\", wine, stop);
    EXPECT_TRUE(w.ok) << w.how;
    EXPECT_NE(Read(prefix / "user.reg").find("\"Path\"=\"Z:\\\\opt\\\\w\\\\\""), std::string::npos);
    const int fd = ::open(lock.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    EXPECT_EQ(::fcntl(fd, F_GETLK, &fl), 0);
    EXPECT_EQ(fl.l_type, F_UNLCK);
    ::close(fd);
    fs::remove_all(lock.parent_path());

    // Not a prefix at all: told so.
    const Written none = WriteLocation(dir.path() / "nothing", u"Z:\\opt\\w\\", wine, stop);
    EXPECT_FALSE(none.ok);
    EXPECT_NE(none.how.find("not a Wine prefix"), std::string::npos);
}

TEST(WinePrefixes, ThePublisherTellsEachPrefixAndNeedsTheWindowsLibrary)
{
    testing_support::TempDir dir{"wine-prefixes"};
    const fs::path prefix = MakePrefix(dir.path() / "other", "win64", "1234567");
    const fs::path libraries = dir.path() / "lib";
    platform::debug::Capture debug;
    {
        // Without OVClient.dll there is nothing to tell.
        LocationPublisher nothing({prefix}, libraries, WineInstall{});
        nothing.Wait();
    }
    EXPECT_TRUE(debug.contains("no Windows client library in " + (libraries / "windows").string())) << ::testing::PrintToString(debug.lines());
    EXPECT_EQ(Read(prefix / "user.reg").find("OVClient"), std::string::npos);

    Write(libraries / "windows" / "OVClient.dll", "MZ");
    std::vector<std::pair<fs::path, bool>> reported;
    LocationPublisher publisher({dir.path() / "gone", prefix}, libraries, WineInstall{},
                                [&](const fs::path& p, const Written& w) { reported.emplace_back(p, w.ok); });
    publisher.Wait();
    EXPECT_EQ(reported, (std::vector<std::pair<fs::path, bool>>{{dir.path() / "gone", false}, {prefix, true}}));
    EXPECT_TRUE(debug.contains("Wine prefix " + (dir.path() / "gone").string() +
                               ": the client library's location could not be written: it is not a Wine prefix"));
    EXPECT_NE(Read(prefix / "user.reg").find("\"Path\"=\"" + [&] {
        std::string s;
        for (char16_t c : WindowsPathOf(libraries / "windows"))
            s += c == u'\\' ? std::string("\\\\") : std::string(1, static_cast<char>(c));
        return s;
    }() + "\""),
              std::string::npos);
}

} // namespace
