// The allocation counter preloaded into a measured program: a program that
// allocates a known number of times on its main thread and on another one
// is seen from outside with both counts, each in its place.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>

#include "testing/alloc_count.h"
#include "testing/child_spawn.h"
#include "testing/temp_dir.h"

namespace {

constexpr int kMainAllocations = 1000;
constexpr int kOtherAllocations = 700;

// Kept, so that no allocation is optimised away.
void Allocate(std::vector<void*>& kept, int count)
{
    for (int i = 0; i < count; ++i)
        kept.push_back(std::malloc(16 + static_cast<std::size_t>(i % 7)));
}

// The measured program: started by the test below under the counter.
TEST(AllocCount, MeasuredProgram)
{
    if (std::getenv("ORVANE_ALLOC_COUNT_TEST_CHILD") == nullptr)
        GTEST_SKIP() << "only as the program that AllocationsAreCountedAllAndOnTheMainThread measures";
    std::vector<void*> main, other;
    main.reserve(kMainAllocations);
    other.reserve(kOtherAllocations);
    Allocate(main, kMainAllocations);
    std::thread([&] { Allocate(other, kOtherAllocations); }).join();
    for (void* p : main)
        std::free(p);
    for (void* p : other)
        std::free(p);
}

TEST(AllocCount, AllocationsAreCountedAllAndOnTheMainThread)
{
#ifndef ALLOC_COUNT_PRELOAD
    GTEST_SKIP() << "no allocation counter in a build with a sanitizer";
#else
    testing_support::TempDir dir("alloc-count");
    const testing_support::AllocCountFile counts(dir.file("counts"));
    ASSERT_TRUE(counts.ok());
    EXPECT_EQ(counts.all(), 0u);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    for (const auto& [name, value] : counts.environment(ALLOC_COUNT_PRELOAD))
        env.push_back(name + "=" + value);
    env.emplace_back("ORVANE_ALLOC_COUNT_TEST_CHILD=1");
    testing_support::ChildActions actions;
    actions.open(1, "/dev/null", O_WRONLY);
    pid_t pid = -1;
    ASSERT_EQ(testing_support::SpawnChild(pid, "/proc/self/exe",
                                          {"measured", "--gtest_filter=AllocCount.MeasuredProgram"}, actions, &env),
              0);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // The counts stay in the file after the program's end. Beside the
    // known allocations come the test framework's own, on the main thread.
    EXPECT_GE(counts.main(), static_cast<std::uint64_t>(kMainAllocations));
    EXPECT_GE(counts.all(), counts.main() + kOtherAllocations) << "main " << counts.main();
    // Not every allocation of the main thread twice, nor the other
    // thread's on the main thread's count.
    EXPECT_LT(counts.all(), counts.main() + kOtherAllocations + 100) << "main " << counts.main();
#endif
}

} // namespace
