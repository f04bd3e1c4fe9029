#include "testing/private_processes.h"

#include <atomic>
#include <charconv>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "c_strings.h"

extern char** environ;

namespace testing_support {

namespace {

constexpr const char* kMarker = "ORVANE_PRIVATE_PROCESSES";
// The descriptor of the outer /proc, handed to the test program inside.
constexpr const char* kOuterProc = "ORVANE_OUTER_PROC";

bool inside = false;
std::string refusal;
int outerProc = -1;

// What went wrong in the new namespace's first process, sent back through a
// pipe (that process may call nothing but the kernel: it is a copy of a
// program that may run other threads, made without them).
struct SetUpFailure {
    int step = 0;
    int error = 0;
};
enum Step { kParentGone = 1, kSetGroups, kUidMap, kGidMap, kPrivateMounts, kProc, kFork };

const char* StepText(int step)
{
    switch (step) {
    case kParentGone: return "the test program ended before its namespace was set up";
    case kSetGroups: return "writing /proc/self/setgroups";
    case kUidMap: return "writing /proc/self/uid_map";
    case kGidMap: return "writing /proc/self/gid_map";
    case kPrivateMounts: return "making the namespace's mounts private";
    case kProc: return "mounting /proc for the namespace";
    case kFork: return "starting the test program inside";
    default: return "setting up the namespace";
    }
}

// The kernel's calls themselves, for the copy: the C library's wrappers of
// some of them are the sanitizers' (which keep state of their own).
long Sys(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0)
{
    return ::syscall(number, a, b, c, d, e);
}

template <typename T>
long Arg(T* pointer)
{
    return reinterpret_cast<long>(pointer);
}

[[noreturn]] void Exit(int code)
{
    for (;;)
        Sys(SYS_exit_group, code);
}

[[noreturn]] void Fail(int pipe, int step)
{
    const SetUpFailure failure{step, errno};
    Sys(SYS_write, pipe, Arg(&failure), sizeof failure);
    Exit(120);
}

bool WriteFile(const char* path, const std::string& text)
{
    const long fd = Sys(SYS_openat, AT_FDCWD, Arg(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool done = Sys(SYS_write, fd, Arg(text.data()), static_cast<long>(text.size())) ==
                      static_cast<long>(text.size());
    Sys(SYS_close, fd);
    return done;
}

// Everything the namespace's first process needs, made before it exists.
struct Plan {
    bool userNamespace = false;
    std::string deny = "deny", uidMap, gidMap;
    int failures = -1; // write end of the failure pipe
    int parent = -1;   // read end of a pipe whose writer is the program outside
};

Plan MakePlan()
{
    Plan plan;
    plan.userNamespace = ::geteuid() != 0;
    plan.uidMap = std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1\n";
    plan.gidMap = std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1\n";
    return plan;
}

// In the new namespace's first process: its parent-death signal, its user
// mapping and its own /proc.
void SetUpInside(const Plan& plan)
{
    Sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    // The program outside holds the other end open as long as it lives.
    pollfd p{plan.parent, POLLIN, 0};
    if (Sys(SYS_poll, Arg(&p), 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0)
        Fail(plan.failures, kParentGone);
    if (plan.userNamespace) {
        if (!WriteFile("/proc/self/setgroups", plan.deny))
            Fail(plan.failures, kSetGroups);
        if (!WriteFile("/proc/self/uid_map", plan.uidMap))
            Fail(plan.failures, kUidMap);
        if (!WriteFile("/proc/self/gid_map", plan.gidMap))
            Fail(plan.failures, kGidMap);
    }
    // The new /proc must not reach the mounts outside: the tree it goes
    // into is made private first. In a chroot "/" is no mount point; its
    // /proc (bound there from outside) is.
    if (Sys(SYS_mount, 0, Arg("/"), 0, MS_REC | MS_PRIVATE, 0) != 0 &&
        Sys(SYS_mount, 0, Arg("/proc"), 0, MS_REC | MS_PRIVATE, 0) != 0)
        Fail(plan.failures, kPrivateMounts);
    if (Sys(SYS_mount, Arg("proc"), Arg("/proc"), Arg("proc"), MS_NOSUID | MS_NODEV | MS_NOEXEC, 0) != 0)
        Fail(plan.failures, kProc);
}

// A copy of this process, like fork() but without the C library's fork
// handlers (of the sanitizers, too): the copy calls nothing but the kernel.
pid_t Copy(int flags)
{
    return static_cast<pid_t>(::syscall(SYS_clone, flags | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

// Makes the namespace's first process, which runs `inside` and never
// returns; here, its pid, or -1 with `why`.
template <typename Inside>
pid_t MakeNamespace(Plan& plan, std::string& why, Inside inside)
{
    int failures[2], parent[2];
    if (::pipe2(failures, O_CLOEXEC) != 0) {
        why = std::string("no pipe: ") + std::strerror(errno);
        return -1;
    }
    if (::pipe2(parent, O_CLOEXEC) != 0) {
        why = std::string("no pipe: ") + std::strerror(errno);
        ::close(failures[0]);
        ::close(failures[1]);
        return -1;
    }
    plan.failures = failures[1];
    plan.parent = parent[0];
    const int flags = CLONE_NEWPID | CLONE_NEWNS | (plan.userNamespace ? CLONE_NEWUSER : 0);
    const pid_t first = Copy(flags);
    if (first == 0) {
        Sys(SYS_close, parent[1]);
        Sys(SYS_close, failures[0]);
        SetUpInside(plan);
        inside(plan);
        Exit(120);
    }
    const int cloneError = errno;
    ::close(failures[1]);
    ::close(parent[0]);
    if (first < 0) {
        ::close(failures[0]);
        ::close(parent[1]);
        why = std::string("the system refuses a PID namespace to this program (clone: ") + std::strerror(cloneError) +
              ")";
        return -1;
    }
    // Nothing comes through the pipe when the set-up went well: its end is
    // closed by the exec, or by the first process once it is ready.
    SetUpFailure failure;
    ssize_t got;
    while ((got = ::read(failures[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    ::close(failures[0]);
    // The namespace's first process has its parent-death signal by now.
    ::close(parent[1]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
        why = std::string("the namespace could not be set up: ") + StepText(failure.step) + " (" +
              std::strerror(failure.error) + ")";
        return -1;
    }
    return first;
}

std::atomic<pid_t> namespaceFirst{0};

void EndNamespace(int)
{
    const pid_t first = namespaceFirst.load();
    if (first > 0)
        ::kill(first, SIGKILL);
}

int ExitCode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

} // namespace

void EnterPrivateProcesses(int argc, char** argv)
{
    if (const char* v = std::getenv(kMarker); v != nullptr && std::string_view(v) == "1") {
        inside = true;
        // The outer /proc, if the program outside kept one: this program's
        // alone (its children do not get it).
        if (const char* fd = std::getenv(kOuterProc)) {
            int n = -1;
            const std::string_view text(fd);
            struct stat st {};
            if (std::from_chars(text.data(), text.data() + text.size(), n).ec == std::errc{} && n > 2 &&
                ::fstat(n, &st) == 0 && S_ISDIR(st.st_mode) && ::fcntl(n, F_SETFD, FD_CLOEXEC) == 0)
                outerProc = n;
            ::unsetenv(kOuterProc);
        }
        return;
    }
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        refusal = std::string("this program's own file is not known (/proc/self/exe: ") + std::strerror(errno) + ")";
        return;
    }
    self[n] = '\0';
    std::vector<std::string> args(argv, argv + argc);
    std::vector<std::string> env{std::string(kMarker) + "=1"};
    // /proc as it is here, for the test program inside (kept across its exec).
    const int proc = ::open("/proc", O_PATH | O_DIRECTORY);
    if (proc >= 0)
        env.push_back(std::string(kOuterProc) + "=" + std::to_string(proc));
    for (char** e = environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with(std::string(kMarker) + "=") &&
            !std::string_view(*e).starts_with(std::string(kOuterProc) + "="))
            env.emplace_back(*e);
    std::vector<char*> argp = CStrings(args), envp = CStrings(env);

    Plan plan = MakePlan();
    const pid_t first = MakeNamespace(plan, refusal, [&](const Plan& p) {
        // pid 1: the test program is pid 2; pid 1 reaps until it ends.
        const pid_t test = Copy(0);
        if (test == 0) {
            Sys(SYS_execve, Arg(self), Arg(argp.data()), Arg(envp.data()));
            Exit(127);
        }
        if (test < 0)
            Fail(p.failures, kFork);
        Sys(SYS_close, p.failures);
        for (;;) {
            int status = 0;
            const long ended = Sys(SYS_wait4, -1, Arg(&status), __WALL, 0);
            if (ended == test)
                Exit(ExitCode(status));
            if (ended < 0 && errno == ECHILD)
                Exit(120);
        }
    });
    if (first < 0) {
        if (proc >= 0)
            ::close(proc);
        return;
    }
    namespaceFirst = first;
    struct sigaction end {};
    end.sa_handler = EndNamespace;
    sigemptyset(&end.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(s, &end, nullptr);
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    std::fflush(nullptr);
    ::_exit(ExitCode(status));
}

bool InPrivateProcesses()
{
    return inside;
}

const std::string& PrivateProcessesRefusal()
{
    return refusal;
}

int OuterProcFolder()
{
    return outerProc;
}

} // namespace testing_support
