// The test program in processes of its own, and a program started as the
// first process of a namespace of its own.
#include "testing/private_processes.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/vistrel_process.h"

extern char** environ;

namespace {

using testing_support::WaitUntil;

std::vector<int> Pids()
{
    std::vector<int> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        int pid = 0;
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec == std::errc{} && pid > 0)
            out.push_back(pid);
    }
    return out;
}

#define SKIP_OUTSIDE()                                                                                      \
    if (!testing_support::InPrivateProcesses())                                                             \
    GTEST_SKIP() << "no processes of its own: " << testing_support::PrivateProcessesRefusal()

TEST(PrivateProcesses, TheTestProgramSeesItsOwnProcessesAlone)
{
    SKIP_OUTSIDE();
    // The namespace's first process waits for this one, its only child.
    EXPECT_EQ(::getpid(), 2);
    EXPECT_EQ(::getppid(), 1);
    std::string first;
    std::getline(std::ifstream("/proc/1/comm"), first);
    std::string self;
    std::getline(std::ifstream("/proc/self/comm"), self);
    EXPECT_EQ(first, self); // a copy of this program
    for (int pid : Pids())
        EXPECT_LE(pid, 2) << "a process of the machine is seen: " << pid;
}

// What the test program leaves running ends with it: a child whose parent
// has ended is reaped inside, by the namespace's first process.
TEST(PrivateProcesses, AnOrphanIsReapedInside)
{
    SKIP_OUTSIDE();
    const pid_t middle = ::fork();
    if (middle == 0) {
        if (::fork() == 0) {
            ::pause();
            ::_exit(0);
        }
        ::_exit(0);
    }
    ASSERT_GT(middle, 0);
    ::waitpid(middle, nullptr, 0);
    std::vector<int> left;
    ASSERT_TRUE(WaitUntil([&] {
        left = Pids();
        return left.size() == 3; // the first process, this one and the orphan
    }));
    const int orphan = left.back();
    std::string parent;
    std::ifstream status("/proc/" + std::to_string(orphan) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("PPid:"))
            parent = line.substr(5);
    EXPECT_EQ(std::atoi(parent.c_str()), 1);
    ::kill(orphan, SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return Pids().size() == 2; }));
}

} // namespace

int main(int argc, char** argv)
{
    testing_support::EnterPrivateProcesses(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
