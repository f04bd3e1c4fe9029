#pragma once
// Strangers at the door: processes of another local user
// (testing/other_user.h, so only as root) that knock as fast as they can
// for a while, each at the lowest priority, so that what a test measures
// meanwhile is the door's defence and not a share of the processor (which
// any user can take from any other). What they tried and what got through
// is counted in memory they share with the test.
#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>

#include "testing/other_user.h"

namespace testing_support {

struct FloodCounts {
    long attempts = 0;
    long through = 0;
    int strangersFailed = 0; // strangers that could not be run as the other user
};

class StrangerFlood {
public:
    // `knock(tag)` runs in a stranger (a forked child: only plain system
    // calls, nothing allocated) and answers whether it got through; `tag`
    // counts its knocks.
    StrangerFlood(int strangers, std::chrono::milliseconds duration, std::function<bool(unsigned tag)> knock)
        : knock_(std::move(knock))
    {
        void* shared = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            return;
        shared_ = new (shared) Shared{};
        ::clock_gettime(CLOCK_MONOTONIC, &until_);
        const auto ms = duration.count();
        until_.tv_sec += static_cast<time_t>(ms / 1000);
        until_.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
        if (until_.tv_nsec >= 1000000000L) {
            until_.tv_sec += 1;
            until_.tv_nsec -= 1000000000L;
        }
        for (int i = 0; i < strangers; ++i)
            threads_.emplace_back([this, duration] {
                const int rc = runAsOtherUser(
                    [this] {
                        ::setpriority(PRIO_PROCESS, 0, 19);
                        for (unsigned tag = 0;; ++tag) {
                            timespec now{};
                            ::clock_gettime(CLOCK_MONOTONIC, &now);
                            if (now.tv_sec > until_.tv_sec ||
                                (now.tv_sec == until_.tv_sec && now.tv_nsec >= until_.tv_nsec))
                                return 0;
                            if (knock_(tag))
                                shared_->through.fetch_add(1);
                            shared_->attempts.fetch_add(1);
                        }
                    },
                    duration + std::chrono::seconds(30));
                if (rc != 0)
                    shared_->failed.fetch_add(1);
            });
    }
    ~StrangerFlood()
    {
        wait();
        if (shared_ != nullptr)
            ::munmap(shared_, sizeof(Shared));
    }
    StrangerFlood(const StrangerFlood&) = delete;
    StrangerFlood& operator=(const StrangerFlood&) = delete;

    // Waits for every stranger to end: what they did.
    FloodCounts wait()
    {
        for (auto& t : threads_)
            if (t.joinable())
                t.join();
        FloodCounts c;
        if (shared_ != nullptr) {
            c.attempts = shared_->attempts.load();
            c.through = shared_->through.load();
            c.strangersFailed = shared_->failed.load();
        }
        return c;
    }

private:
    struct Shared {
        std::atomic<long> attempts{0};
        std::atomic<long> through{0};
        std::atomic<int> failed{0};
    };
    std::function<bool(unsigned)> knock_;
    Shared* shared_ = nullptr;
    timespec until_{};
    std::vector<std::thread> threads_;
};

} // namespace testing_support
