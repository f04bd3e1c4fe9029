#include "testing/other_user.h"

#include "testing/child_spawn.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

bool canRunAsOtherUser(std::string* why)
{
    if (::geteuid() != 0) {
        if (why != nullptr)
            *why = "the stranger is played by user 65534, which only a test running as root can become";
        return false;
    }
    // Root may still be unable to change ids (a container without the
    // capability, a user namespace that does not map 65534): try once.
    static const int probe = runAsOtherUser([] { return 0; });
    if (probe != 0) {
        if (why != nullptr)
            *why = "this root cannot become user 65534 (setuid refused: no capability, or the id is not mapped)";
        return false;
    }
    return true;
}

int runAsOtherUser(const std::function<int()>& fn, std::chrono::milliseconds timeout)
{
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0 ||
            ::geteuid() != kOtherUid)
            ::_exit(126);
        // After the change of user, which clears it.
        SetParentDeathSignal(parent);
        ::_exit(fn() & 0xff);
    }
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 || std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool placeObjectOfOtherUser(const std::string& path, long bytes)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const bool ok = ::fchown(fd, kOtherUid, kOtherUid) == 0 && ::fchmod(fd, 0666) == 0 && ::ftruncate(fd, bytes) == 0;
    ::close(fd);
    return ok;
}

std::string messageSocketOf(int pid, const std::string& folder)
{
    const std::string wanted = "ipc." + std::to_string(pid) + ".";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind(wanted, 0) == 0)
            return entry.path().string();
    return {};
}

int connectToMessageSocket(const std::string& path, bool nonBlocking)
{
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0)
        return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace testing_support
