// The fixtures' children: started as posix_spawn starts them (files,
// folder, environment, search path, the exec's failure reported), and gone
// when the program that started them is killed, whichever of its threads
// asked for them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/child_spawn.h"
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

// The program in the middle: started by the test below, it starts a child
// from a thread of its own that then ends, reports the child's pid, and
// waits to be killed.
TEST(ChildSpawn, MiddleProcess)
{
    const char* report = std::getenv("ORVANE_CHILD_SPAWN_REPORT");
    if (report == nullptr)
        GTEST_SKIP() << "only as the program in the middle of ChildDiesWithTheProgramThatStartedIt";
    pid_t child = -1;
    std::thread([&] { testing_support::SpawnChild(child, "sleep", {"sleep", "60"}, {}, nullptr, true); }).join();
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
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    env.push_back("ORVANE_CHILD_SPAWN_REPORT=" + std::to_string(fds[1]));
    testing_support::ChildActions actions;
    actions.close(fds[0]).dup2(fds[1], fds[1]).open(1, "/dev/null", O_WRONLY);
    pid_t middle = -1;
    ASSERT_EQ(testing_support::SpawnChild(middle, "/proc/self/exe",
                                          {"middle", "--gtest_filter=ChildSpawn.MiddleProcess"}, actions, &env),
              0);
    ::close(fds[1]);
    pid_t child = -1;
    ASSERT_EQ(::read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(fds[0]);
    ASSERT_GT(child, 0);
    EXPECT_EQ(::kill(child, 0), 0) << "the child runs while the program in the middle does";

    ::kill(middle, SIGKILL);
    Reap(middle);
    // Bounded: a child that outlives its parent fails here instead of
    // running on.
    const auto until = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    pid_t r = 0;
    while ((r = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    if (r != child) {
        ::kill(child, SIGKILL);
        Reap(child);
        FAIL() << "the child outlived the program that started it";
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

} // namespace
