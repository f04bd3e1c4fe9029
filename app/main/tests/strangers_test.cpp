// The running program as another local user meets it: that user reaches
// none of its windows, cannot end it, cannot crowd out or slow down its
// games, and cannot keep it from starting without its saying why.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../../platform/ipc/src/wire.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/session.h"
#include "testing/child_spawn.h"
#include "testing/client_process.h"
#include "testing/other_user.h"
#include "testing/saved_env.h"
#include "testing/stranger_flood.h"
#include "testing/temp_dir.h"
#include "testing/vistrel_process.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testing_support::ClientProcess;
using testing_support::Fields;
using testing_support::VistrelProcess;
using testing_support::WaitUntil;

// The names of the AF_UNIX sockets process `pid` holds, as /proc/net/unix
// lists them for everyone ("@..." for an abstract name, "" for none).
std::vector<std::string> SocketNamesOf(int pid)
{
    std::vector<std::string> inodes;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (target.rfind("socket:[", 0) == 0)
            inodes.push_back(target.substr(8, target.size() - 9));
    }
    std::map<std::string, std::string> names; // inode -> name
    std::ifstream in("/proc/net/unix");
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::vector<std::string> field;
        std::size_t at = 0;
        while (at < line.size()) {
            const std::size_t start = line.find_first_not_of(' ', at);
            if (start == std::string::npos)
                break;
            const std::size_t end = line.find(' ', start);
            field.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
            at = end == std::string::npos ? line.size() : end;
        }
        if (field.size() >= 7)
            names[field[6]] = field.size() >= 8 ? field[7] : "";
    }
    std::vector<std::string> out;
    for (const std::string& inode : inodes)
        out.push_back(names.count(inode) != 0 ? names[inode] : "");
    return out;
}

TEST(Strangers, AnotherUserCannotEndTheProgramNorCrowdOutItsGames)
{
    ORVANE_REQUIRE_OTHER_USER();
    VistrelProcess program(testing_support::ProgramOptions());
    ASSERT_TRUE(program.ready()) << program.output();
    const platform::HWND frame = platform::findWindow("VistrelClass", nullptr);
    const platform::HWND command = platform::findWindow(nullptr, "Orvane");
    ASSERT_NE(frame, 0u);
    ASSERT_NE(command, 0u);
    const std::string folder = program.session().folder();
    const std::string socket = testing_support::messageSocketOf(program.pid(), folder);
    ASSERT_FALSE(socket.empty());

    // Its message socket is a file in the session folder, which only its
    // user may enter: no abstract name anyone could reach or take first.
    const std::vector<std::string> names = SocketNamesOf(program.pid());
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names)
        EXPECT_TRUE(name.empty() || name.rfind(folder + "/", 0) == 0) << "a socket named " << name;
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // The stranger knows where the socket is (/proc/net/unix shows every
    // path) and guesses the handles: it tries to post what would end the
    // program (WM_QUIT, WM_CLOSE, File > Exit), to send a game command, to
    // put a file of its own beside the socket, and then to keep a crowd of
    // idle connections open while a game of the user plays. Nothing reaches.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    int attack = -2;
    std::thread stranger([&] {
        attack = testing_support::runAsOtherUser(
            [&] {
                int reached = 0;
                for (const platform::HWND h : {frame, command}) {
                    const std::pair<std::uint32_t, std::uint32_t> frames[] = {
                        {platform::wire::kPost, platform::WM_QUIT},
                        {platform::wire::kPost, platform::WM_CLOSE},
                        {platform::wire::kPost, 0x0111}, // WM_COMMAND, with File > Exit below
                        {platform::wire::kSend, 0x0405},
                    };
                    for (const auto& [kind, message] : frames) {
                        const int fd = testing_support::connectToMessageSocket(socket, false);
                        if (fd < 0)
                            continue;
                        ++reached;
                        const platform::wire::Request r{platform::wire::kMagic, kind, h, message,
                                                        message == 0x0111 ? 57665u : 1021u, 0};
                        ::send(fd, &r, sizeof r, MSG_NOSIGNAL);
                        ::close(fd);
                    }
                }
                const std::string squat = folder + "/squat";
                if (const int fd = ::open(squat.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666); fd >= 0) {
                    ++reached;
                    ::close(fd);
                }
                // The child of a threaded process allocates nothing.
                static int crowd[1100];
                for (int& fd : crowd)
                    if ((fd = testing_support::connectToMessageSocket(socket, true)) >= 0)
                        ++reached;
                char c = 1;
                [[maybe_unused]] ssize_t n = ::write(ready[1], &c, 1);
                n = ::read(done[0], &c, 1);
                for (int fd : crowd)
                    if (fd >= 0)
                        ::close(fd);
                return reached == 0 ? 0 : 1;
            },
            60s);
    });
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    // A game of the user still gets every answer, at once.
    ClientProcess game(std::string(OVCLIENT_BIN) + "/Other.exe", OVCLIENT_LIBRARY);
    ASSERT_TRUE(game.ready());
    game.ask("window");
    EXPECT_EQ(game.ask("regwin", 3000ms), "0");
    EXPECT_EQ(game.ask("profile 2302", 3000ms), "0");
    EXPECT_EQ(game.ask("unreg", 3000ms), "0");
    [[maybe_unused]] ssize_t n = ::write(done[1], &c, 1);
    stranger.join();
    EXPECT_EQ(attack, 0) << "the stranger reached the socket or the folder";

    // Nothing the stranger tried reached the program: it runs on, and
    // ends cleanly when its own user asks.
    EXPECT_TRUE(platform::sendMessage(frame, platform::WM_NULL, 0, 0, 5000ms).has_value());
    EXPECT_FALSE(WaitUntil([&] { return !program.running(); }, 1500ms)) << program.output();
    EXPECT_EQ(program.stop(), 0) << program.output();
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        ::close(fd);
}

// Twelve strangers try to connect to the program's message socket as fast
// as they can (and to the abstract names an older build used): the game's
// commands keep their pace. The strangers run at the lowest priority, so
// that what is measured is the socket's defence, not a share of the
// processor (which any user can take from any other).
TEST(Strangers, TwelveStrangersFloodingConnectsLeaveGameCommandsTheirPace)
{
    ORVANE_REQUIRE_OTHER_USER();
    VistrelProcess program(testing_support::ProgramOptions());
    ASSERT_TRUE(program.ready()) << program.output();
    const std::string socket = testing_support::messageSocketOf(program.pid(), program.session().folder());
    ASSERT_FALSE(socket.empty());
    const std::string oldName =
        program.session().name() + ".ipc." + std::to_string(program.pid()) + ".";

    ClientProcess game(std::string(OVCLIENT_BIN) + "/Other.exe", OVCLIENT_LIBRARY);
    ASSERT_TRUE(game.ready());
    game.ask("window");
    ASSERT_EQ(game.ask("regwin"), "0");

    // commands, failed, p99 us, slowest us. The program settles first (its
    // camera starts); the pace alone is taken before and after the flood.
    game.ask("rate 1000", 20s);
    const std::vector<double> base = Fields(game.ask("rate 2000", 20s));
    ASSERT_EQ(base.size(), 4u);

    constexpr int kFlooders = 12;
    // Each knock: the socket's path, then an abstract name of the old kind.
    testing_support::StrangerFlood flood(kFlooders, 4s, [&](unsigned tag) {
        bool through = false;
        if (const int fd = testing_support::connectToMessageSocket(socket, true); fd >= 0) {
            through = true;
            ::close(fd);
        }
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
        if (fd >= 0) {
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            char name[100];
            const int len = std::snprintf(name, sizeof name, "%s%x", oldName.c_str(), tag & 0xffffff);
            std::memcpy(addr.sun_path + 1, name, static_cast<std::size_t>(len));
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr),
                          static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len)) == 0)
                through = true;
            ::close(fd);
        }
        return through;
    });
    std::this_thread::sleep_for(300ms); // all at work
    const std::vector<double> flooded = Fields(game.ask("rate 2000", 20s));
    const testing_support::FloodCounts counts = flood.wait();
    ASSERT_EQ(flooded.size(), 4u);
    const std::vector<double> after = Fields(game.ask("rate 2000", 20s));
    ASSERT_EQ(after.size(), 4u);
    const double alone = (base[0] + after[0]) / 2;
    const long attempts = counts.attempts * 2;
    const long connected = counts.through;

    std::printf("game commands: %.0f/s alone before (p99 %.0f us, slowest %.0f us), %.0f/s after (p99 %.0f us); "
                "%.0f/s with %d strangers flooding (p99 %.0f us, slowest %.0f us); the strangers tried %ld "
                "connects, %ld got through\n",
                base[0] / 2, base[2], base[3], after[0] / 2, after[2], flooded[0] / 2, kFlooders, flooded[2],
                flooded[3], attempts, connected);
    EXPECT_EQ(counts.strangersFailed, 0);
    EXPECT_GT(attempts, 0);
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(base[1], 0);
    EXPECT_EQ(flooded[1], 0);
    EXPECT_EQ(after[1], 0);
    EXPECT_GE(flooded[0], alone / 2) << "the commands' rate with strangers at the door, against without";
    EXPECT_EQ(game.ask("unreg"), "0");
    EXPECT_EQ(program.stop(), 0) << program.output();
}

// Starts the program with `options`, which put in its way what it must
// refuse: it ends with 1, having said `said` on its error output.
void ExpectRefusedStart(testing_support::VistrelOptions options, const std::function<std::string()>& said)
{
    options.waitReady = false;
    options.separateErrors = true;
    VistrelProcess program(options);
    ASSERT_TRUE(WaitUntil([&] { return !program.running(); }, 60s)) << program.output();
    EXPECT_EQ(program.stop(), 1) << program.output();
    const std::string text = said();
    ASSERT_FALSE(text.empty()) << "nothing was put in the program's way";
    EXPECT_NE(program.errors().find(text), std::string::npos) << program.errors();
}

// The client library's section and mutex made first by a stranger (who
// would read and forge the pose games get), or placed in the session's
// folder for one: the program names the object and does not start.
TEST(Strangers, TheProgramDoesNotStartOnAnotherUsersClientObjects)
{
    ORVANE_REQUIRE_OTHER_USER();
    for (const std::string object : {"OVClient", "mutex.OVClientMutex"}) {
        SCOPED_TRACE(object);
        auto options = testing_support::ProgramOptions();
        std::string made;
        options.beforeStart = [&](const std::string&) {
            const auto folder = platform::SessionFolder::open();
            if (folder && testing_support::placeObjectOfOtherUser(folder->objectPath(object)))
                made = folder->objectPath(object);
        };
        ExpectRefusedStart(options, [&] {
            return made.empty() ? made
                                : "vistrel: Vistrel cannot start. The shared object " + made + " belongs to user 65534";
        });
    }
}

// A user without XDG_RUNTIME_DIR keeps the session in /tmp/orvane-<uid>. A
// stranger who made that first (a folder of theirs, or a link to one) does
// not get the user's objects: the program says what it found there and does
// not start. Played with the program run as a third user (the test's own
// /tmp/orvane-<uid> is shared with every other test running).
TEST(Strangers, AFolderAStrangerMadeInTmpKeepsTheProgramFromStartingAndItSaysWhy)
{
    ORVANE_REQUIRE_OTHER_USER();
    if (::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "setpriv (util-linux) is not installed";
    testing_support::TempSession session;
    struct Case {
        const char* what;
        bool link;
        const char* said;
    };
    for (const Case& c : {Case{"a folder of the stranger's", false, " belongs to user 65534"},
                          Case{"a link to the stranger's folder", true, " is a symbolic link to "}}) {
        SCOPED_TRACE(c.what);
        // A user with no folder in /tmp yet, and the stranger's own folder.
        unsigned uid = 65533;
        while (uid > 60000 && (::access(("/tmp/orvane-" + std::to_string(uid)).c_str(), F_OK) == 0 ||
                               ::access(("/tmp/orvane-stranger-" + std::to_string(uid)).c_str(), F_OK) == 0))
            --uid;
        const std::string squatted = "/tmp/orvane-" + std::to_string(uid);
        const std::string theirs = "/tmp/orvane-stranger-" + std::to_string(uid);
        ASSERT_EQ(testing_support::runAsOtherUser([&] {
                      if (!c.link)
                          return ::mkdir(squatted.c_str(), 0777) == 0 && ::chmod(squatted.c_str(), 0777) == 0 ? 0 : 1;
                      return ::mkdir(theirs.c_str(), 0777) == 0 && ::chmod(theirs.c_str(), 0777) == 0 &&
                                     ::symlink(theirs.c_str(), squatted.c_str()) == 0
                                 ? 0
                                 : 1;
                  }),
                  0);

        // The program as that user, headless, without XDG_RUNTIME_DIR.
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("HOME=", 0) != 0 &&
                entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("HOME=/nonexistent");
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("ORVANE_CAMERA=sim");
        const std::string ids = std::to_string(uid);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        testing_support::ChildActions actions;
        actions.open(0, "/dev/null", O_RDONLY).dup2(out[1], 1).dup2(out[1], 2).close(out[0]).chdir("/").user(uid, uid);
        pid_t pid = -1;
        ASSERT_EQ(testing_support::SpawnChild(pid, VISTREL_PATH, {VISTREL_PATH}, actions, &env), 0);
        ::close(out[1]);
        std::string said;
        char buffer[4096];
        const auto end = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            pollfd p{out[0], POLLIN, 0};
            if (std::chrono::steady_clock::now() > end || ::poll(&p, 1, 100) < 0)
                break;
            if ((p.revents & (POLLIN | POLLHUP)) == 0)
                continue;
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            said.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        // Nothing of the user's went into the stranger's folder.
        const bool leaked = std::filesystem::exists((c.link ? theirs : squatted) + "/" + session.name());
        std::error_code ec;
        for (const std::string& left : {squatted, theirs, "/tmp/runtime-" + ids})
            std::filesystem::remove_all(left, ec);
        EXPECT_FALSE(leaked);

        ASSERT_TRUE(WIFEXITED(status)) << said;
        EXPECT_EQ(WEXITSTATUS(status), 1) << said;
        EXPECT_NE(said.find("vistrel: Vistrel cannot start. The folder " + squatted + c.said), std::string::npos)
            << said;
    }
}

// A registry file of another user, open to all (one made first in a shared
// folder, where that user rewrote the client library's location): refused,
// never used; the program says so and does not start.
TEST(Strangers, TheProgramDoesNotStartOnAnotherUsersRegistry)
{
    ORVANE_REQUIRE_OTHER_USER();
    auto options = testing_support::ProgramOptions();
    std::string file;
    options.beforeStart = [&](const std::string&) {
        file = platform::registry::defaultPath().string();
        {
            platform::registry::Store store(file);
            store.createKey(platform::registry::Root::CurrentUser, "Software\\Orvane\\ORVANE\\OVClient Location");
            store.setString(platform::registry::Root::CurrentUser, "Software\\Orvane\\ORVANE\\OVClient Location",
                            "Path", u"/tmp/the-strangers-library\\");
        }
        platform::registry::resetDefaultStore();
        ::chown(file.c_str(), testing_support::kOtherUid, testing_support::kOtherUid);
        ::chmod(file.c_str(), 0666);
    };
    ExpectRefusedStart(options, [&] {
        return file.empty() ? file : "vistrel: Vistrel cannot start. The registry file " + file + " belongs to user 65534";
    });
}

// A user without HOME (nor XDG_CONFIG_HOME): the registry is kept in the
// user's runtime folder, where no one else may reach it, and the program
// runs on it.
TEST(Strangers, WithoutHomeTheRegistryIsKeptInTheRuntimeFolder)
{
    testing_support::TempDir runtime{"no-home-runtime"};
    ::chmod(runtime.path().c_str(), 0700);
    testing_support::SavedEnv saved("XDG_RUNTIME_DIR");
    // The test looks for the program's windows in the same session folder.
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    {
        auto options = testing_support::ProgramOptions();
        options.unset = {"HOME", "XDG_CONFIG_HOME", "ORVANE_REGISTRY"};
        VistrelProcess program(options);
        ASSERT_TRUE(program.ready()) << program.output();
        EXPECT_EQ(program.session().folder(), (runtime.path() / "orvane" / program.session().name()).string());
        platform::registry::Store store(runtime.path() / "orvane" / "registry.db");
        std::u16string location;
        EXPECT_EQ(store.queryString(platform::registry::Root::CurrentUser,
                                    "Software\\Orvane\\ORVANE\\OVClient Location", "Path", location),
                  platform::registry::kSuccess);
        EXPECT_EQ(std::filesystem::path(location.substr(0, location.size() - 1)), program.folder()) << program.output();
        EXPECT_EQ(program.stop(), 0) << program.output();
    }
}

} // namespace
