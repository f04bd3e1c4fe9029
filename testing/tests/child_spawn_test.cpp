// The fixtures' children: started as posix_spawn starts them (files,
// folder, environment, search path, the exec's failure reported), or as
// another user, and gone when the program that started them is killed,
// whichever of its threads asked for them, and after it ran itself again in
// place.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/child_spawn.h"
#include "testing/other_user.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;

std::string Read(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int Reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

TEST(ChildSpawn, StartsAProgramAsPosixSpawnWould)
{
    testing_support::TempDir dir("child-spawn");
    testing_support::ChildActions actions;
    actions.open(1, dir.file("out").string(), O_WRONLY | O_CREAT | O_TRUNC, 0600).dup2(1, 2).chdir(dir.path().string());
    const std::vector<std::string> env{"ORVANE_SPAWN_TEST=seen"};
    pid_t pid = -1;
    ASSERT_EQ(testing_support::SpawnChild(pid, "sh", {"sh", "-c", "echo $ORVANE_SPAWN_TEST; pwd; echo err >&2"},
                                          actions, &env, true),
              0);
    const int status = Reap(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Read(dir.file("out")), "seen\n" + dir.path().string() + "\nerr\n");

    // A program that cannot be run is the caller's error, not a child's exit.
    EXPECT_EQ(testing_support::SpawnChild(pid, "/no/such/program", {"x"}), ENOENT);
    EXPECT_EQ(pid, -1);
    EXPECT_EQ(testing_support::SpawnChild(pid, "no-such-program-anywhere", {"x"}, {}, nullptr, true), ENOENT);
    actions = {};
    actions.chdir((dir.path() / "missing").string());
    EXPECT_EQ(testing_support::SpawnChild(pid, "/bin/true", {"true"}, actions), ENOENT);
    int status2 = 0;
    EXPECT_EQ(::waitpid(-1, &status2, WNOHANG), -1) << "a failed start left a child";

    const testing_support::ShellResult shell = testing_support::RunShell("echo out; echo err >&2; exit 3");
    EXPECT_EQ(shell.exit, 3);
    EXPECT_EQ(shell.output, "out\nerr\n");
}

// A user's ids, from `id`, in a file of `dir` that the child opens before it
// changes user.
TEST(ChildSpawn, StartsAProgramAsAnotherUser)
{
    ORVANE_REQUIRE_OTHER_USER();
    testing_support::TempDir dir("child-spawn-user");
    testing_support::ChildActions actions;
    actions.open(1, dir.file("ids").string(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
        .user(testing_support::kOtherUid, testing_support::kOtherUid);
    pid_t pid = -1;
    ASSERT_EQ(testing_support::SpawnChild(pid, "/bin/sh", {"sh", "-c", "id -u; id -g; id -G; id -ru; id -rg"}, actions),
              0);
    const int status = Reap(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string other = std::to_string(testing_support::kOtherUid) + "\n";
    EXPECT_EQ(Read(dir.file("ids")), other + other + other + other + other) << "not the other user alone";
}

// Whether process `pid` runs (it exists and is no zombie).
bool Runs(pid_t pid)
{
    const std::string stat = Read("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The program in the middle: started by the test below, it starts a child
// (a `sleep`) as ORVANE_CHILD_SPAWN_HOW says, reports the child's pid and
// waits to be killed:
//   thread       from a thread of its own that then ends;
//   user         as another user;
//   exec-spawner by SpawnChild, then runs itself again in place (an exec);
//   exec-here    by SpawnChildOnThisThread, then runs itself again in place.
TEST(ChildSpawn, MiddleProcess)
{
    const char* report = std::getenv("ORVANE_CHILD_SPAWN_REPORT");
    if (report == nullptr)
        GTEST_SKIP() << "only as the program in the middle of AChildDiesWithTheProgramThatStartedIt";
    const char* asked = std::getenv("ORVANE_CHILD_SPAWN_HOW");
    const std::string how = asked != nullptr ? asked : "thread";
    pid_t child = -1;
    if (const char* before = std::getenv("ORVANE_CHILD_SPAWN_CHILD")) {
        child = std::atoi(before); // started before the exec
    } else if (how == "thread") {
        std::thread([&] { testing_support::SpawnChild(child, "sleep", {"sleep", "60"}, {}, nullptr, true); }).join();
    } else if (how == "user") {
        testing_support::ChildActions actions;
        actions.user(testing_support::kOtherUid, testing_support::kOtherUid);
        testing_support::SpawnChild(child, "sleep", {"sleep", "60"}, actions, nullptr, true);
    } else {
        if (how == "exec-here")
            testing_support::SpawnChildOnThisThread(child, "sleep", {"sleep", "60"}, {}, nullptr, true);
        else
            testing_support::SpawnChild(child, "sleep", {"sleep", "60"}, {}, nullptr, true);
        ::setenv("ORVANE_CHILD_SPAWN_CHILD", std::to_string(child).c_str(), 1);
        char name[] = "middle";
        char filter[] = "--gtest_filter=ChildSpawn.MiddleProcess";
        char* argv[] = {name, filter, nullptr};
        ::execv("/proc/self/exe", argv);
        child = -1;
    }
    const int fd = std::atoi(report);
    [[maybe_unused]] const ssize_t n = ::write(fd, &child, sizeof child);
    ::pause();
}

TEST(ChildSpawn, AChildDiesWithTheProgramThatStartedIt)
{
    // Orphans come back to this test, which can then see how they ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Unreap {
        ~Unreap() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } unreap;
    struct Case {
        const char* how;
        bool runsAfterTheExec; // the cases without an exec: true
    };
    for (const Case& c : {Case{"thread", true}, Case{"user", true}, Case{"exec-here", true},
                          Case{"exec-spawner", false}}) {
        SCOPED_TRACE(c.how);
        if (std::string_view(c.how) == "user" && !testing_support::canRunAsOtherUser())
            continue;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back(*e);
        env.push_back("ORVANE_CHILD_SPAWN_REPORT=" + std::to_string(fds[1]));
        env.push_back(std::string("ORVANE_CHILD_SPAWN_HOW=") + c.how);
        testing_support::ChildActions actions;
        actions.close(fds[0]).dup2(fds[1], fds[1]).open(1, "/dev/null", O_WRONLY);
        pid_t middle = -1;
        ASSERT_EQ(testing_support::SpawnChild(middle, "/proc/self/exe",
                                              {"middle", "--gtest_filter=ChildSpawn.MiddleProcess"}, actions, &env),
                  0);
        ::close(fds[1]);
        pid_t child = -1;
        const ssize_t n = ::read(fds[0], &child, sizeof child);
        ::close(fds[0]);
        if (n != static_cast<ssize_t>(sizeof child) || child <= 0) {
            ::kill(middle, SIGKILL);
            Reap(middle);
            FAIL() << "the program in the middle started no child";
        }
        // Bounded: a child that outlives its parent fails here instead of
        // running on.
        const auto until = std::chrono::steady_clock::now() + 10s;
        if (c.runsAfterTheExec) {
            EXPECT_TRUE(Runs(child)) << "the child runs while the program in the middle does";
        } else {
            // Killed as the exec ended the thread that started it; a zombie
            // of the program in the middle, which does not reap it.
            while (Runs(child) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(5ms);
            EXPECT_FALSE(Runs(child)) << "the child of an ended thread runs on";
        }

        ::kill(middle, SIGKILL);
        Reap(middle);
        int status = 0;
        pid_t r = 0;
        while ((r = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        if (r != child) {
            ::kill(child, SIGKILL);
            Reap(child);
            ADD_FAILURE() << "the child outlived the program that started it";
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    }
}

} // namespace
