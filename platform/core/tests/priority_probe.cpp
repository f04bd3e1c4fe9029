// Starts one thread for each priority named on the command line (highest,
// timecritical, abovenormal), as the program starts its frame threads, and
// prints what each got and the process's RLIMIT_RTTIME. With --module=PATH
// it first loads a shared library that holds a copy of the priority layer
// of its own (as the camera library does in the program) and at the end
// starts a thread from that copy too. The debug output goes to standard
// error as usual (ORVANE_DEBUG); the priority tests run it as root and as
// another user.
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync.h"

int main(int argc, char** argv)
{
    void (*moduleThread)() = nullptr;
    int first = 1;
    if (argc > 1 && std::string_view(argv[1]).starts_with("--module=")) {
        void* module = ::dlopen(argv[1] + 9, RTLD_NOW | RTLD_GLOBAL);
        if (module == nullptr) {
            std::printf("no module: %s\n", ::dlerror());
            return 1;
        }
        moduleThread = reinterpret_cast<void (*)()>(::dlsym(module, "priority_probe_module_thread"));
        first = 2;
    }
    std::vector<std::string> got(static_cast<std::size_t>(argc));
    for (int i = first; i < argc; ++i) {
        const std::string_view name = argv[i];
        const auto priority = name == "timecritical" ? platform::ThreadPriority::TimeCritical
                              : name == "abovenormal" ? platform::ThreadPriority::AboveNormal
                                                      : platform::ThreadPriority::Highest;
        // One after the other, as a program's threads start at different times.
        platform::Thread thread(
            [&got, i] {
                // From the kernel: RealtimeKit changes a thread from outside.
                const int policy = ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
                sched_param param{};
                ::sched_getparam(0, &param);
                const char* kind = policy == SCHED_FIFO ? "FIFO" : policy == SCHED_RR ? "RR" : "OTHER";
                got[static_cast<std::size_t>(i)] = "thread " + std::to_string(i) + " tid=" + std::to_string(::gettid()) +
                                                   " policy=" + kind + " priority=" +
                                                   std::to_string(param.sched_priority) +
                                                   " nice=" + std::to_string(::getpriority(PRIO_PROCESS, 0));
            },
            priority, "probe");
    }
    if (moduleThread != nullptr)
        moduleThread();
    for (int i = first; i < argc; ++i)
        std::printf("%s\n", got[static_cast<std::size_t>(i)].c_str());
    rlimit rt{};
    ::getrlimit(RLIMIT_RTTIME, &rt);
    std::printf("rttime %lld %lld\n", rt.rlim_cur == RLIM_INFINITY ? -1LL : static_cast<long long>(rt.rlim_cur),
                rt.rlim_max == RLIM_INFINITY ? -1LL : static_cast<long long>(rt.rlim_max));
    return 0;
}
