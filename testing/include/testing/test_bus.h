#pragma once
// A private D-Bus message bus for a test's lifetime: a dbus-daemon of the
// test's own, listening in a folder the test names, open to every local user
// that can reach that folder. Tests point a program at it in place of the
// system bus (DBUS_SYSTEM_BUS_ADDRESS, or an address option).
#include <filesystem>
#include <string>

#include <sys/types.h>

namespace testing_support {

class TestBus {
public:
    explicit TestBus(const std::filesystem::path& dir);
    ~TestBus();
    TestBus(const TestBus&) = delete;
    TestBus& operator=(const TestBus&) = delete;

    // Empty when the daemon did not start.
    const std::string& Address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

} // namespace testing_support
