#include "testing/memory_holders.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "testing/private_processes.h"

namespace testing_support {

namespace {

// A file of a /proc folder `proc` (an open descriptor) as text.
std::string ReadAt(int proc, const std::string& path)
{
    const int fd = ::openat(proc, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::string LinkAt(int proc, const std::string& path)
{
    char target[4096];
    const ssize_t n = ::readlinkat(proc, path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// The pids listed in a /proc folder.
std::vector<int> PidsAt(int proc)
{
    std::vector<int> out;
    const int fd = ::openat(proc, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return out;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return out;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        int pid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error == std::errc{} && end == name.data() + name.size() && pid > 0)
            out.push_back(pid);
    }
    ::closedir(dir);
    return out;
}

// Whether process `pid` of `proc` has the file whose link reads `file` open.
bool Holds(int proc, int pid, const std::string& file)
{
    const std::string fds = std::to_string(pid) + "/fd";
    const int fd = ::openat(proc, fds.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.' && LinkAt(proc, fds + "/" + entry->d_name) == file) {
            found = true;
            break;
        }
    ::closedir(dir);
    return found;
}

// The last pid of a status file's NSpid line: the process's pid in its own
// namespace.
int InnermostPid(const std::string& status)
{
    const auto line = status.find("\nNSpid:");
    if (line == std::string::npos)
        return 0;
    const auto end = status.find('\n', line + 1);
    const std::string_view pids(status.data() + line + 7,
                                (end == std::string::npos ? status.size() : end) - (line + 7));
    const auto last = pids.find_last_of(" \t");
    const std::string_view tail = last == std::string_view::npos ? pids : pids.substr(last + 1);
    int pid = 0;
    std::from_chars(tail.data(), tail.data() + tail.size(), pid);
    return pid;
}

// Whether a status file's real uid is this program's.
bool OwnUser(const std::string& status)
{
    const auto line = status.find("\nUid:");
    if (line == std::string::npos)
        return false;
    const char* p = status.data() + line + 5;
    const char* end = status.data() + status.size();
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    unsigned uid = 0;
    return std::from_chars(p, end, uid).ec == std::errc{} && uid == ::getuid();
}

void Add(std::string& list, int pid, const std::string& name, const char* where)
{
    list += (list.empty() ? "" : ", ") + std::to_string(pid) + " (" + name + where + ")";
}

} // namespace

namespace {

struct Holders {
    std::string holders; // "pid (name)", ...
    std::string outside; // the game view library's hosts outside the test
};

Holders Find(int pid, const std::vector<int>& own)
{
    const int self = ::getpid();
    auto isOwn = [&](int p) {
        return p == self || std::find(own.begin(), own.end(), p) != own.end();
    };
    std::string holders;
    const int here = ::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (here >= 0) {
        const std::string mem = "/proc/" + std::to_string(pid) + "/mem";
        for (int p : PidsAt(here))
            if (!isOwn(p) && Holds(here, p, mem))
                Add(holders, p, ReadAt(here, std::to_string(p) + "/comm"), "");
    }
    std::string outside;
    if (const int outer = OuterProcFolder(); outer >= 0) {
        // The processes outside this test's namespace, and the game's pid there.
        const std::string ours = LinkAt(here, "self/ns/pid");
        std::vector<int> strangers;
        int outerGame = 0;
        for (int p : PidsAt(outer)) {
            const std::string id = std::to_string(p);
            if (LinkAt(outer, id + "/ns/pid") != ours) {
                strangers.push_back(p);
                if (ReadAt(outer, id + "/comm") == "vistrel" && OwnUser(ReadAt(outer, id + "/status")))
                    Add(outside, p, "vistrel", "");
            } else if (InnermostPid(ReadAt(outer, id + "/status")) == pid) {
                outerGame = p;
            }
        }
        if (outerGame != 0) {
            const std::string mem = "/proc/" + std::to_string(outerGame) + "/mem";
            for (int p : strangers)
                if (Holds(outer, p, mem))
                    Add(holders, p, ReadAt(outer, std::to_string(p) + "/comm"), ", outside this test");
        }
    }
    if (here >= 0)
        ::close(here);
    return {holders, outside};
}

} // namespace

std::string OthersHoldingMemoryOf(int pid, const std::vector<int>& own)
{
    const Holders found = Find(pid, own);
    std::string text = found.holders.empty() ? "no other program has its memory open"
                                             : "other programs have its memory open: " + found.holders;
    if (!found.outside.empty())
        text += "; this user's game view library hosts outside this test: " + found.outside;
    return text;
}

bool OthersHoldMemoryOf(int pid, const std::vector<int>& own)
{
    return !Find(pid, own).holders.empty();
}

} // namespace testing_support
