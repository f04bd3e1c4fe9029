#pragma once
// A stand-in for the RealtimeKit daemon (org.freedesktop.RealtimeKit1) on a
// test's own bus (testing/test_bus.h). It answers the daemon's three limit
// properties and its two requests for a thread, and grants them as the
// daemon does: real time (SCHED_RR, reset on fork) only to a process whose
// hard RLIMIT_RTTIME is set and within the limit, at no more than the
// highest priority, for a thread of the asking process; a nice value no
// lower than the lowest. It records every request. Granting needs the
// rights the daemon has: the test runs as root.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testing_support {

class RealtimeKitStandIn {
public:
    struct Options {
        std::int32_t maxRealtimePriority = 20;
        std::int32_t minNiceLevel = -15;
        std::int64_t rtTimeUSecMax = 200000;
        bool grantRealtime = true;      // false: every MakeThreadRealtime is refused
        bool grantHighPriority = true;  // false: every MakeThreadHighPriority is refused
    };
    struct Request {
        std::string method;  // "MakeThreadRealtime" or "MakeThreadHighPriority"
        std::uint64_t thread = 0;
        std::int64_t priority = 0;  // the real-time priority, or the nice value
        pid_t pid = -1;             // the asking process, as the bus tells it
        std::int64_t uid = -1;
        // The asking process's hard RLIMIT_RTTIME at the time (-1: unlimited).
        std::int64_t rtTimeMax = -1;
        bool granted = false;
        std::string error;  // the D-Bus error name sent back
    };

    RealtimeKitStandIn(const std::string& busAddress, Options options);
    explicit RealtimeKitStandIn(const std::string& busAddress) : RealtimeKitStandIn(busAddress, Options{}) {}
    ~RealtimeKitStandIn();
    RealtimeKitStandIn(const RealtimeKitStandIn&) = delete;
    RealtimeKitStandIn& operator=(const RealtimeKitStandIn&) = delete;

    // Whether it owns the service's name on the bus.
    bool Ready() const;
    std::vector<Request> Requests() const;
    // Property reads answered so far.
    int PropertyReads() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace testing_support
