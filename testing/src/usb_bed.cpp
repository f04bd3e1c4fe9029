#include "testing/usb_bed.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/child_spawn.h"
#include "testing/end_child.h"

extern char** environ;

namespace testing_support {

namespace {

using namespace std::chrono_literals;

constexpr const char* kPreload = "libumockdev-preload.so.0";
// Set in a program RunUnderUsbBed started again: its end of the bed's
// control connection, and the bed's process.
constexpr const char* kFdVariable = "ORVANE_USB_BED_FD";
constexpr const char* kPidVariable = "ORVANE_USB_BED_PID";

// `value` with `item` added (joined by `separator`) unless it is there.
std::string Joined(const char* value, std::string_view item, char separator)
{
    std::string out = value != nullptr ? value : "";
    if (out.find(item) != std::string::npos)
        return out;
    if (!out.empty())
        out.push_back(separator);
    out += item;
    return out;
}

} // namespace

UsbBed::UsbBed(const std::string& server) : UsbBed(server, false) {}

UsbBed::UsbBed(const std::string& server, bool execNext)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    const int theirs = pair[1];
    // The bed gets its end as descriptor 3, without the close-on-exec flag.
    ChildActions actions;
    actions.dup2(theirs, 3);
    // Without the preload (it is the bed that answers it), and without a
    // leak report on GLib's lasting allocations.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (entry.rfind("LD_PRELOAD=", 0) == 0 || entry.rfind("UMOCKDEV_DIR=", 0) == 0 ||
            entry.rfind(kFdVariable, 0) == 0 || entry.rfind(kPidVariable, 0) == 0 ||
            entry.rfind("ASAN_OPTIONS=", 0) == 0)
            continue;
        env.emplace_back(entry);
    }
    env.push_back("ASAN_OPTIONS=" + Joined(std::getenv("ASAN_OPTIONS"), "detect_leaks=0", ':'));
    const std::vector<std::string> argv{server, "3", std::to_string(::getpid())};
    // The bed also takes its parent's death as its end (with SIGTERM, which
    // lets it clear its testbed away). Before this program runs itself again
    // in place, the calling (main) thread starts it: the exec ends the
    // spawner's thread, and the bed's parent would be gone.
    const int error = execNext ? SpawnChildOnThisThread(pid_, server, argv, actions, &env)
                               : SpawnChild(pid_, server, argv, actions, &env);
    if (error != 0)
        pid_ = -1;
    ::close(theirs);
    fd_ = pair[0];
    std::string line;
    if (pid_ > 0 && readLine(line, 20s) && line.rfind("ready ", 0) == 0)
        root_ = line.substr(6);
}

UsbBed::UsbBed(int fd, pid_t pid) : fd_(fd), pid_(pid)
{
    if (const char* dir = std::getenv("UMOCKDEV_DIR"))
        root_ = dir;
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
}

UsbBed::~UsbBed()
{
    // The bed ends when its control connection closes.
    if (fd_ >= 0)
        ::close(fd_);
    if (pid_ > 0) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                EndChild(pid_);
                break;
            }
            ::usleep(2000);
        }
    }
}

UsbBed* UsbBed::Inherited()
{
    static UsbBed* bed = [] () -> UsbBed* {
        const char* fd = std::getenv(kFdVariable);
        const char* pid = std::getenv(kPidVariable);
        if (fd == nullptr || pid == nullptr)
            return nullptr;
        // Lives to the end of the program, so the bed outlasts every backend.
        return new UsbBed(std::atoi(fd), static_cast<pid_t>(std::atol(pid)));
    }();
    return bed;
}

std::vector<std::pair<std::string, std::string>> UsbBed::environment() const
{
    return {{"UMOCKDEV_DIR", root_},
            {"LD_PRELOAD", Joined(std::getenv("LD_PRELOAD"), kPreload, ':')},
            // The preload is loaded before the sanitizer's runtime.
            {"ASAN_OPTIONS", Joined(std::getenv("ASAN_OPTIONS"), "verify_asan_link_order=0", ':')},
            // The preload calls the C library itself for what it wraps (open,
            // close, opendir...), past the thread sanitizer, whose idea of
            // which descriptor is whose then goes stale: a number closed on one
            // thread and made again on another looks like a race. Its
            // interceptors' own accesses are left unchecked in such a process;
            // the program's own code is checked as ever.
            {"TSAN_OPTIONS", Joined(std::getenv("TSAN_OPTIONS"), "ignore_interceptors_accesses=1", ' ')}};
}

bool UsbBed::readLine(std::string& line, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto eol = buffered_.find('\n');
        if (eol != std::string::npos) {
            line = buffered_.substr(0, eol);
            buffered_.erase(0, eol + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffered_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string UsbBed::command(const std::string& line)
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return "error no bed";
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return "error the bed is gone";
        done += static_cast<std::size_t>(n);
    }
    std::string answer;
    if (!readLine(answer, 20s))
        return "error no answer from the bed";
    return answer;
}

int UsbBed::add(const std::string& port, const std::string& options, std::uint16_t vendor, std::uint16_t product)
{
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", vendor, product);
    const std::string answer = command("add " + port + " " + ids + (options.empty() ? "" : " " + options));
    return answer.rfind("ok ", 0) == 0 ? std::atoi(answer.c_str() + 3) : -1;
}

int UsbBed::replug(const std::string& port)
{
    const std::string answer = command("replug " + port);
    return answer.rfind("ok ", 0) == 0 ? std::atoi(answer.c_str() + 3) : -1;
}

int UsbBed::quickReplug(const std::string& port)
{
    const std::string answer = command("quick-replug " + port);
    return answer.rfind("ok ", 0) == 0 ? std::atoi(answer.c_str() + 3) : -1;
}

std::map<std::string, int> UsbBed::counters(const std::string& port)
{
    std::map<std::string, int> out;
    std::istringstream in(command("counters " + port));
    std::string word;
    in >> word;
    if (word != "ok")
        return out;
    while (in >> word) {
        const auto eq = word.find('=');
        if (eq != std::string::npos)
            out[word.substr(0, eq)] = std::atoi(word.c_str() + eq + 1);
    }
    return out;
}

std::vector<std::vector<std::uint8_t>> UsbBed::frames(const std::string& port)
{
    std::vector<std::vector<std::uint8_t>> out;
    std::istringstream in(command("frames " + port));
    std::string word;
    std::size_t count = 0;
    if (!(in >> word) || word != "ok" || !(in >> count))
        return out;
    while (in >> word) {
        std::vector<std::uint8_t> frame;
        for (std::size_t i = 0; word != "-" && i + 1 < word.size(); i += 2)
            frame.push_back(static_cast<std::uint8_t>(std::strtoul(word.substr(i, 2).c_str(), nullptr, 16)));
        out.push_back(std::move(frame));
    }
    return out;
}

void RunUnderUsbBed(int argc, char** argv, const std::string& server)
{
    if (std::getenv(kFdVariable) != nullptr)
        return;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).rfind("--gtest_list_tests", 0) == 0)
            return;
    // Made here and handed on: the object itself ends with the exec, the
    // bed goes on as this program's child.
    auto* bed = new UsbBed(server, true);
    if (!bed->ready()) {
        std::fprintf(stderr, "The USB test bed (%s) did not start.\n", server.c_str());
        return;
    }
    for (const auto& [name, value] : bed->environment())
        ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv(kFdVariable, std::to_string(bed->fd_).c_str(), 1);
    ::setenv(kPidVariable, std::to_string(bed->pid_).c_str(), 1);
    // The descriptor crosses the exec; the bed stays our child.
    ::fcntl(bed->fd_, F_SETFD, 0);
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "Could not run again under the USB test bed: %s\n", std::strerror(errno));
    for (const auto& [name, value] : bed->environment())
        ::unsetenv(name.c_str());
    ::unsetenv(kFdVariable);
    ::unsetenv(kPidVariable);
    delete bed;
}

} // namespace testing_support
