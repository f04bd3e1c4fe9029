// Sleep notices read from a bus of the test's own, where the test plays
// logind.
#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/power_notices.h"
#include "testing/temp_dir.h"
#include "testing/test_bus.h"

using platform::power::Notice;

namespace {

// A connection to the test bus that can pose as logind and send its signal.
class Sender {
public:
    Sender(const std::string& address, const char* name)
    {
        connection_ = dbus_connection_open_private(address.c_str(), nullptr);
        if (connection_ == nullptr || !dbus_bus_register(connection_, nullptr)) return;
        if (name != nullptr)
            dbus_bus_request_name(connection_, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr);
    }
    ~Sender()
    {
        if (connection_ != nullptr) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    bool PrepareForSleep(bool sleeping)
    {
        DBusMessage* m = dbus_message_new_signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                 "PrepareForSleep");
        dbus_bool_t value = sleeping ? TRUE : FALSE;
        dbus_message_append_args(m, DBUS_TYPE_BOOLEAN, &value, DBUS_TYPE_INVALID);
        const bool sent = dbus_connection_send(connection_, m, nullptr);
        dbus_connection_flush(connection_);
        dbus_message_unref(m);
        return sent;
    }
    bool Ok() const { return connection_ != nullptr; }

private:
    DBusConnection* connection_ = nullptr;
};

class Notices {
public:
    void Add(Notice n)
    {
        std::lock_guard lock(mutex_);
        seen_.push_back(n);
        changed_.notify_all();
    }
    // Waits (bounded) until `count` notices came, or one after them is the
    // `last` one.
    std::vector<Notice> WaitFor(std::size_t count, std::optional<Notice> last = std::nullopt)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] {
            return seen_.size() >= count && (!last || seen_.back() == *last);
        });
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Notice> seen_;
};

class PowerNoticesTest : public ::testing::Test {
protected:
    testing_support::TempDir dir{"power"};
    testing_support::TestBus bus{dir.path()};
    Notices notices;

    std::unique_ptr<platform::power::PowerWatch> Watch()
    {
        platform::power::WatchOptions o;
        o.busAddress = bus.Address();
        o.pollMs = 20;
        return platform::power::WatchSleep([this](Notice n) { notices.Add(n); }, o);
    }
};

} // namespace

TEST_F(PowerNoticesTest, SleepAndWakeFromLogindAreTold)
{
    ASSERT_FALSE(bus.Address().empty());
    auto watch = Watch();
    ASSERT_NE(watch, nullptr);
    Sender logind(bus.Address(), "org.freedesktop.login1");
    ASSERT_TRUE(logind.Ok());
    ASSERT_TRUE(logind.PrepareForSleep(true));
    ASSERT_TRUE(logind.PrepareForSleep(false));
    EXPECT_EQ(notices.WaitFor(2), (std::vector<Notice>{Notice::Suspend, Notice::Resume}));
}

TEST_F(PowerNoticesTest, OthersPosingAsLogindAreNotHeard)
{
    ASSERT_FALSE(bus.Address().empty());
    auto watch = Watch();
    ASSERT_NE(watch, nullptr);
    Sender stranger(bus.Address(), nullptr);
    Sender logind(bus.Address(), "org.freedesktop.login1");
    ASSERT_TRUE(stranger.PrepareForSleep(true));
    ASSERT_TRUE(logind.PrepareForSleep(false));
    ASSERT_TRUE(stranger.PrepareForSleep(true));
    ASSERT_TRUE(logind.PrepareForSleep(true));
    // Only logind's two arrive, in their order.
    EXPECT_EQ(notices.WaitFor(2, Notice::Suspend), (std::vector<Notice>{Notice::Resume, Notice::Suspend}));
}

TEST(PowerNotices, NoBusNoWatch)
{
    platform::power::WatchOptions o;
    o.busAddress = "unix:path=/nonexistent/bus";
    EXPECT_EQ(platform::power::WatchSleep([](Notice) {}, o), nullptr);
}
