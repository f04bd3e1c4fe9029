#pragma once
// Raised thread priorities for the threads that carry camera frames.
//
// Real-time scheduling where the process may have it from the scheduler
// (root, CAP_SYS_NICE, or an RLIMIT_RTPRIO above 0). An ordinary desktop user
// has none of these; desktop programs that need real-time threads ask
// RealtimeKit (the rtkit daemon, org.freedesktop.RealtimeKit1 on the system
// bus), which grants SCHED_RR to a process whose RLIMIT_RTTIME is set within
// its limit. Where neither gives real time, the thread gets the lowest nice
// value it may have (from the scheduler, or from RealtimeKit). What the
// process got is said in the debug output, once for each kind of outcome.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

enum class ThreadPriority : int;

// What a thread that asked for a raised priority got.
struct PriorityGrant {
    enum class Kind { Unchanged, Nice, RealTime };
    Kind kind = Kind::Unchanged;
    bool throughRealtimeKit = false;
    int value = 0;  // the real-time priority, or the nice value
    bool operator==(const PriorityGrant&) const = default;
};

// The RealtimeKit service, or a test's stand-in for it.
class RealtimeKit {
public:
    // Absent: no bus, or nothing serves RealtimeKit on it (asking again is
    // pointless); Refused: the service said no to this request.
    enum class Answer { Granted, Refused, Absent };
    struct Limits {
        std::int32_t maxRealtimePriority = 0;
        std::int32_t minNiceLevel = 0;
        std::int64_t rtTimeUSecMax = 0;  // the RLIMIT_RTTIME a client must keep to, in microseconds
    };

    virtual ~RealtimeKit() = default;
    // `why` says what went wrong when the answer is not Granted.
    virtual Answer limits(Limits& out, std::string& why) = 0;
    virtual Answer makeThreadRealtime(std::uint64_t thread, std::uint32_t priority, std::string& why) = 0;
    virtual Answer makeThreadHighPriority(std::uint64_t thread, std::int32_t nice, std::string& why) = 0;
};

// RealtimeKit over D-Bus: on the system bus (which DBUS_SYSTEM_BUS_ADDRESS
// names, as for every D-Bus program), or on the bus at `busAddress`. The
// connection is made at the first call and kept; each call waits at most
// `callTimeoutMs` for its reply.
std::unique_ptr<RealtimeKit> dbusRealtimeKit(std::string busAddress = {}, int callTimeoutMs = 1000);

// How a thread's priority is raised: the scheduler first, then RealtimeKit,
// then a nice value. Safe to use from any thread.
class PriorityPolicy {
public:
    // `kit` null: no RealtimeKit.
    explicit PriorityPolicy(std::unique_ptr<RealtimeKit> kit);
    ~PriorityPolicy();
    PriorityPolicy(const PriorityPolicy&) = delete;
    PriorityPolicy& operator=(const PriorityPolicy&) = delete;

    // Raises the calling thread to `priority` (above Normal) as far as it may.
    PriorityGrant raiseCurrentThread(ThreadPriority priority);

    // The real-time priority and the nice value a level asks for.
    static int realTimePriorityFor(ThreadPriority priority);
    static int niceFor(ThreadPriority priority);

private:
    PriorityGrant raiseWithKit(std::uint64_t thread, int realTime, int nice, std::string& why);
    void tell(const PriorityGrant& grant, const std::string& why);

    std::mutex mutex_;  // the kit and what was said
    std::unique_ptr<RealtimeKit> kit_;
    bool kitAbsent_ = false;
    bool haveLimits_ = false;  // the service's limits, read once
    RealtimeKit::Limits limits_;
    unsigned said_ = 0;  // one bit per kind of outcome already told
};

// The process's policy, with RealtimeKit on the system bus; used by Thread.
PriorityPolicy& processPriorityPolicy();

} // namespace platform
