// A request's hand-over hook: it runs once, on the completing thread, while
// the request still looks pending, so the waiter never sees a buffer the
// hook still reads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/usb/driver.h"

namespace usb = platform::usb;

namespace {

struct Seen {
    int calls = 0;
    bool pendingInHook = false;
    std::uint32_t status = 0;
    std::size_t bytes = 0;
    std::thread::id thread;
    bool take = true;
    usb::Request* request = nullptr;
};

bool Hook(void* context, std::span<std::uint8_t> data, std::uint32_t status)
{
    auto* seen = static_cast<Seen*>(context);
    ++seen->calls;
    seen->pendingInHook = seen->request->pending();
    seen->status = status;
    seen->bytes = data.size();
    seen->thread = std::this_thread::get_id();
    return seen->take;
}

} // namespace

TEST(RequestHook, RunsOnceOnTheCompletingThreadBeforeTheRequestCountsAsComplete)
{
    std::vector<std::uint8_t> buffer(16);
    usb::Request request(buffer);
    Seen seen;
    seen.request = &request;
    request.setHook(&Hook, &seen);

    std::thread completer([&] { EXPECT_TRUE(request.complete(0, 40)); });
    const auto completerId = completer.get_id();
    completer.join();
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(seen.pendingInHook);
    EXPECT_EQ(seen.thread, completerId);
    EXPECT_EQ(seen.bytes, 16u) << "no more than the buffer";
    EXPECT_TRUE(request.handedOver());
    EXPECT_FALSE(request.complete(usb::kStatusCancelled, 0)) << "the first completion wins";
    EXPECT_EQ(seen.calls, 1);

    // Queued again it keeps its hook; one that declines leaves the data to
    // the waiter, and an error gets no data.
    request.rearm(buffer);
    EXPECT_FALSE(request.handedOver());
    seen.take = false;
    EXPECT_TRUE(request.complete(usb::kStatusFailed, 0));
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.status, usb::kStatusFailed);
    EXPECT_EQ(seen.bytes, 0u);
    EXPECT_FALSE(request.handedOver());
    EXPECT_EQ(request.status(), usb::kStatusFailed);

    request.rearm(buffer);
    request.setHook(nullptr, nullptr);
    EXPECT_TRUE(request.complete(0, 3));
    EXPECT_EQ(seen.calls, 2);
    EXPECT_FALSE(request.handedOver());
    EXPECT_EQ(request.transferred(), 3u);
}
