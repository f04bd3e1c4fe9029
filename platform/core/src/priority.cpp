#include "platform/priority.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/debug.h"
#include "platform/sync.h"

namespace platform {
namespace {

// Asked of the kernel: the C library's own record of a thread's scheduling
// does not see a change that RealtimeKit made from outside.
bool currentThreadIsRealTime(int* priority = nullptr)
{
    const int policy = ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    sched_param param{};
    if (::sched_getparam(0, &param) != 0)
        return false;
    if (priority != nullptr)
        *priority = param.sched_priority;
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

int niceOf(pid_t thread)
{
    errno = 0;
    const int n = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    return errno == 0 ? n : 0;
}

bool setNice(pid_t thread, int nice)
{
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) == 0 && niceOf(thread) == nice;
}

// SCHED_FIFO from the scheduler: at the priority asked for, or at the most
// RLIMIT_RTPRIO allows an unprivileged process.
bool schedulerRealTime(int priority, int& got)
{
    sched_param param{};
    param.sched_priority = priority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) {
        got = priority;
        return true;
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0 ||
        limit.rlim_cur >= static_cast<rlim_t>(priority))
        return false;
    param.sched_priority = static_cast<int>(limit.rlim_cur);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
        return false;
    got = param.sched_priority;
    return true;
}

// The lowest nice value the scheduler lets this thread have, down to `nice`
// (RLIMIT_NICE allows an unprivileged process 20 - limit).
bool schedulerNice(pid_t thread, int nice, int& got)
{
    if (setNice(thread, nice)) {
        got = nice;
        return true;
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NICE, &limit) != 0 || limit.rlim_cur == 0 || limit.rlim_cur == RLIM_INFINITY)
        return false;
    const int floor = std::max(nice, 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40)));
    if (floor >= niceOf(thread) || !setNice(thread, floor))
        return false;
    got = floor;
    return true;
}

// RealtimeKit serves only a process whose RLIMIT_RTTIME (the processor time
// a real-time thread may take without blocking) is within its limit: the
// kernel then stops a runaway real-time thread before it stalls the desktop.
bool keepRealTimeBudget(std::int64_t maxUs, std::string& why)
{
    if (maxUs <= 0) {
        why = "RealtimeKit gives no real-time time budget";
        return false;
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTTIME, &limit) != 0) {
        why = std::string("RLIMIT_RTTIME cannot be read: ") + std::strerror(errno);
        return false;
    }
    const auto want = static_cast<rlim_t>(maxUs);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= want)
        return true;
    // Lowering a limit never needs a privilege.
    const rlimit lowered{std::min(limit.rlim_cur, want), want};
    if (::setrlimit(RLIMIT_RTTIME, &lowered) != 0) {
        why = std::string("RLIMIT_RTTIME cannot be set: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

PriorityPolicy::PriorityPolicy(std::unique_ptr<RealtimeKit> kit) : kit_(std::move(kit)) {}

PriorityPolicy::~PriorityPolicy() = default;

int PriorityPolicy::realTimePriorityFor(ThreadPriority priority)
{
    const int level = static_cast<int>(priority);
    return level >= 15 ? 20 : 10 + level;
}

int PriorityPolicy::niceFor(ThreadPriority priority)
{
    const int level = static_cast<int>(priority);
    return level >= 15 ? -10 : (level <= -15 ? 19 : -level * 5);
}

PriorityGrant PriorityPolicy::raiseCurrentThread(ThreadPriority priority)
{
    const int realTime = realTimePriorityFor(priority);
    const int nice = niceFor(priority);
    PriorityGrant grant;
    std::string why;
    if (schedulerRealTime(realTime, grant.value)) {
        grant.kind = PriorityGrant::Kind::RealTime;
    } else {
        why = "the scheduler allows SCHED_FIFO only with CAP_SYS_NICE or an RLIMIT_RTPRIO";
        grant = raiseWithKit(static_cast<std::uint64_t>(::gettid()), realTime, nice, why);
    }
    tell(grant, why);
    return grant;
}

PriorityGrant PriorityPolicy::raiseWithKit(std::uint64_t thread, int realTime, int nice, std::string& why)
{
    PriorityGrant grant;
    const auto tid = static_cast<pid_t>(thread);
    std::lock_guard lock(mutex_);
    const RealtimeKit::Limits& limits = limits_;
    if (kit_ == nullptr) {
        why += "; no RealtimeKit";
    } else if (!kitAbsent_) {
        std::string kitWhy;
        RealtimeKit::Answer a = RealtimeKit::Answer::Granted;
        if (!haveLimits_) {
            a = kit_->limits(limits_, kitWhy);
            haveLimits_ = a == RealtimeKit::Answer::Granted;
        }
        if (haveLimits_) {
            const int asked = std::min(realTime, static_cast<int>(limits.maxRealtimePriority));
            if (asked < 1) {
                kitWhy = "RealtimeKit grants no real-time priority";
            } else if (keepRealTimeBudget(limits.rtTimeUSecMax, kitWhy)) {
                a = kit_->makeThreadRealtime(thread, static_cast<std::uint32_t>(asked), kitWhy);
                if (a == RealtimeKit::Answer::Granted) {
                    if (currentThreadIsRealTime(&grant.value)) {
                        grant.kind = PriorityGrant::Kind::RealTime;
                        grant.throughRealtimeKit = true;
                        return grant;
                    }
                    kitWhy = "RealtimeKit answered, but the thread's scheduling did not change";
                }
            }
        }
        if (a == RealtimeKit::Answer::Absent)
            kitAbsent_ = true;
        why += "; " + kitWhy;
    } else {
        why += "; no RealtimeKit on the system bus";
    }

    if (schedulerNice(tid, nice, grant.value)) {
        grant.kind = PriorityGrant::Kind::Nice;
        return grant;
    }
    if (haveLimits_ && !kitAbsent_) {
        const int asked = std::max(nice, static_cast<int>(limits.minNiceLevel));
        std::string kitWhy;
        if (asked >= niceOf(tid)) {
            kitWhy = "RealtimeKit allows no lower nice value";
        } else {
            const auto a = kit_->makeThreadHighPriority(thread, asked, kitWhy);
            if (a == RealtimeKit::Answer::Granted && niceOf(tid) == asked) {
                grant.kind = PriorityGrant::Kind::Nice;
                grant.throughRealtimeKit = true;
                grant.value = asked;
                return grant;
            }
            if (a == RealtimeKit::Answer::Absent)
                kitAbsent_ = true;
            else if (a == RealtimeKit::Answer::Granted)
                kitWhy = "RealtimeKit answered, but the thread's nice value did not change";
        }
        why += "; " + kitWhy;
    }
    grant.value = niceOf(tid);
    return grant;
}

void PriorityPolicy::tell(const PriorityGrant& grant, const std::string& why)
{
    const unsigned kind = grant.kind == PriorityGrant::Kind::RealTime ? (grant.throughRealtimeKit ? 1u : 2u)
                          : grant.kind == PriorityGrant::Kind::Nice ? (grant.throughRealtimeKit ? 4u : 8u)
                                                                     : 16u;
    {
        std::lock_guard lock(mutex_);
        if ((said_ & kind) != 0)
            return;
        said_ |= kind;
    }
    const std::string value = std::to_string(grant.value);
    switch (kind) {
    case 1:
        debug::output("Thread priorities: real-time scheduling granted by RealtimeKit (SCHED_RR, priority " + value +
                      ")");
        break;
    case 2:
        debug::output("Thread priorities: real-time scheduling (SCHED_FIFO, priority " + value + ")");
        break;
    case 4:
    case 8:
        debug::output("Thread priorities: no real-time scheduling (" + why + "); nice " + value + " instead" +
                      (kind == 4 ? ", granted by RealtimeKit" : ""));
        break;
    default:
        debug::output("Thread priorities: no real-time scheduling and no raised nice value (" + why +
                      "); threads keep their normal priority");
        break;
    }
}

// A process may hold this layer more than once: the program and each shared
// library of ours that links it have a copy. Every copy uses the policy of
// the one whose accessor the dynamic linker finds first, so the process
// keeps one connection to RealtimeKit and says what it got once.
extern "C" __attribute__((visibility("default"))) void* orvane_process_priority_policy()
{
    // Lives as long as the copy that made it: the one the linker finds first
    // belongs to the program or a library it was linked with, so it lasts
    // until exit, after every thread of ours is joined; a library loaded on
    // its own (found by no one else) takes its policy and its connection
    // with it when it is unloaded, leaving nothing behind.
    static PriorityPolicy policy(dbusRealtimeKit());
    return &policy;
}

PriorityPolicy& processPriorityPolicy()
{
    static PriorityPolicy* const policy = [] {
        using Accessor = void* (*)();
        auto first = reinterpret_cast<Accessor>(::dlsym(RTLD_DEFAULT, "orvane_process_priority_policy"));
        return static_cast<PriorityPolicy*>(first != nullptr ? first() : orvane_process_priority_policy());
    }();
    return *policy;
}

} // namespace platform
