#pragma once
// What the threads of a process have used so far, from /proc: processor
// time (schedstat, nanoseconds) and context switches, voluntary and
// involuntary (status), which count their wake-ups. Header only, for the
// benchmarks and tools that tell where a program's time and wake-ups go.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

namespace testing_support {

struct ThreadUse {
    std::string name;
    std::uint64_t cpuNs = 0;
    std::uint64_t switches = 0;
};

namespace detail {

// From a thread's folder, /proc/PID/task/TID.
inline ThreadUse ThreadUseIn(const std::filesystem::path& folder)
{
    ThreadUse use;
    std::ifstream comm(folder / "comm");
    std::getline(comm, use.name);
    std::ifstream(folder / "schedstat") >> use.cpuNs;
    std::ifstream status(folder / "status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
            use.switches += std::stoull(line.substr(line.find(':') + 1));
    }
    return use;
}

} // namespace detail

// Thread `tid` of process `pid` ("self" for this one); all zero when it is
// gone.
inline ThreadUse ThreadUseOf(const std::string& pid, int tid)
{
    return detail::ThreadUseIn("/proc/" + pid + "/task/" + std::to_string(tid));
}

// Every thread of process `pid` ("self" for this one) by thread id.
inline std::map<int, ThreadUse> ThreadsOf(const std::string& pid = "self")
{
    std::map<int, ThreadUse> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/task", ec))
        out[std::stoi(entry.path().filename().string())] = detail::ThreadUseIn(entry.path());
    return out;
}

} // namespace testing_support
