#include "testing/temp_session.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "platform/session.h"

namespace testing_support {

TempSession::TempSession()
{
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    name_ = "orvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
            std::to_string(static_cast<unsigned long long>(stamp) % 1000000007ULL);
    if (const char* old = std::getenv("ORVANE_SESSION")) {
        previous_ = old;
        hadPrevious_ = true;
    }
    ::setenv("ORVANE_SESSION", name_.c_str(), 1);
    if (const auto folder = platform::SessionFolder::open())
        folder_ = folder->path();
}

TempSession::~TempSession()
{
    // The objects, the sockets of processes that ended, and whatever the
    // test put there.
    std::error_code ec;
    if (!folder_.empty())
        std::filesystem::remove_all(folder_, ec);
    if (hadPrevious_)
        ::setenv("ORVANE_SESSION", previous_.c_str(), 1);
    else
        ::unsetenv("ORVANE_SESSION");
}

} // namespace testing_support
