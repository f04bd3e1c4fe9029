#pragma once
// Starting the children of the test fixtures (the program, clients, Xvfb,
// window managers, dbus-daemon, shells): every child gets the parent-death
// signal SIGKILL, so a test program that is killed (a ctest or CI time-out,
// a crash) takes its children with it instead of leaving programs and X
// servers running. Header-only, like the fixtures that start children.
//
// The kernel sends the signal when the *thread* that forked the child ends,
// not the process. Children are therefore forked by one thread that lives as
// long as the test program, whichever thread asks for them (but for a
// program that runs itself again in place: SpawnChildOnThisThread). A parent
// that died between the fork and the child's prctl is caught by comparing
// the child's parent with the pid recorded before the fork. A change of
// user ids clears the signal: it is set again after it.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_modes.h" // beside this header: some tests include it by its path alone

extern char** environ;

namespace testing_support {

// In a child just forked by `parent`: the parent-death signal SIGKILL, and
// an exit at once when the parent has died already. Async-signal-safe: for
// children that run test code without an exec (kill loops, a second uid;
// after any change of user ids, which clears the signal).
inline void SetParentDeathSignal(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);
}

// What the child does with its files and folder before it runs the
// program, in order (as posix_spawn's file actions).
class ChildActions {
public:
    // `fd` is `path` opened with `flags` (and `mode` when made).
    ChildActions& open(int fd, std::string path, int flags, mode_t mode = 0)
    {
        steps_.push_back({Kind::Open, fd, -1, std::move(path), flags, mode});
        return *this;
    }
    ChildActions& dup2(int from, int to)
    {
        steps_.push_back({Kind::Dup2, from, to, {}, 0, 0});
        return *this;
    }
    ChildActions& close(int fd)
    {
        steps_.push_back({Kind::Close, fd, -1, {}, 0, 0});
        return *this;
    }
    ChildActions& chdir(std::string folder)
    {
        steps_.push_back({Kind::Chdir, -1, -1, std::move(folder), 0, 0});
        return *this;
    }
    // The child becomes user `uid` and group `gid` (real, effective and
    // saved ids), without supplementary groups: only root may ask. The
    // change clears the parent-death signal; SpawnChild sets it again after
    // the actions.
    ChildActions& user(uid_t uid, gid_t gid)
    {
        Step step{Kind::User, -1, -1, {}, 0, 0};
        step.uid = uid;
        step.gid = gid;
        steps_.push_back(std::move(step));
        return *this;
    }

    // The program is held to files' modes even when the test runs as root
    // (testing/file_modes.h): a file the test made unreadable is so for it.
    ChildActions& heldToFileModes()
    {
        steps_.push_back({Kind::HeldToFileModes, -1, -1, {}, 0, 0});
        return *this;
    }

    // In the child: only system calls. False on the first failure (errno set).
    bool apply() const
    {
        for (const Step& s : steps_) {
            switch (s.kind) {
            case Kind::Open: {
                const int fd = ::open(s.path.c_str(), s.flags, s.mode);
                if (fd < 0)
                    return false;
                if (fd != s.fd) {
                    if (::dup2(fd, s.fd) < 0)
                        return false;
                    ::close(fd);
                }
                break;
            }
            case Kind::Dup2:
                if (s.fd == s.fd2) {
                    // Kept across the exec, as posix_spawn does.
                    const int flags = ::fcntl(s.fd, F_GETFD);
                    if (flags < 0 || ::fcntl(s.fd, F_SETFD, flags & ~FD_CLOEXEC) < 0)
                        return false;
                } else if (::dup2(s.fd, s.fd2) < 0) {
                    return false;
                }
                break;
            case Kind::Close:
                ::close(s.fd);
                break;
            case Kind::Chdir:
                if (::chdir(s.path.c_str()) != 0)
                    return false;
                break;
            case Kind::HeldToFileModes:
                DropFileOverride();
                break;
            case Kind::User:
                if (::setgroups(0, nullptr) != 0 || ::setresgid(s.gid, s.gid, s.gid) != 0 ||
                    ::setresuid(s.uid, s.uid, s.uid) != 0)
                    return false;
                break;
            }
        }
        return true;
    }

private:
    enum class Kind { Open, Dup2, Close, Chdir, User, HeldToFileModes };
    struct Step {
        Kind kind;
        int fd, fd2;
        std::string path;
        int flags;
        mode_t mode;
        uid_t uid = 0;
        gid_t gid = 0;
    };
    std::vector<Step> steps_;
};

namespace detail {

// The one thread that forks every child; it lives as long as the process
// (never destroyed, so that no child outlives its parent thread early).
class ChildSpawner {
public:
    // The process's spawner; a process forked without an exec (whose copy
    // of the spawner has no thread) makes its own.
    static ChildSpawner& instance()
    {
        static std::atomic<ChildSpawner*> current{nullptr};
        ChildSpawner* spawner = current.load();
        if (spawner != nullptr && spawner->owner_ == ::getpid())
            return *spawner;
        auto* made = new ChildSpawner;
        if (current.compare_exchange_strong(spawner, made))
            return *made;
        delete made; // another thread of this process was first (its thread never started: see below)
        return *current.load();
    }

    // Runs `fork` on the spawner thread and returns what it returned.
    int run(const std::function<int()>& fork)
    {
        start();
        Job job{&fork};
        std::unique_lock hold(lock_);
        jobs_.push_back(&job);
        changed_.notify_all();
        changed_.wait(hold, [&] { return job.done; });
        return job.result;
    }

private:
    struct Job {
        const std::function<int()>* fork;
        int result = 0;
        bool done = false;
    };

    ChildSpawner() = default;
    void start()
    {
        std::call_once(started_, [this] { std::thread([this] { serve(); }).detach(); });
    }
    void serve()
    {
        std::unique_lock hold(lock_);
        for (;;) {
            changed_.wait(hold, [&] { return !jobs_.empty(); });
            Job* job = jobs_.front();
            jobs_.erase(jobs_.begin());
            hold.unlock();
            const int result = (*job->fork)();
            hold.lock();
            job->result = result;
            job->done = true;
            changed_.notify_all();
        }
    }

    const pid_t owner_ = ::getpid();
    std::once_flag started_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Job*> jobs_;
};

} // namespace detail

namespace detail {

inline int Spawn(pid_t& pid, const std::string& program, const std::vector<std::string>& argv,
                 const ChildActions& actions, const std::vector<std::string>* envp, bool searchPath,
                 bool onSpawnerThread)
{
    pid = -1;
    // Everything the child reads is made here: between fork and exec it
    // only makes system calls.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    if (envp != nullptr) {
        for (const std::string& e : *envp)
            env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
    }
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    const pid_t parent = ::getpid();
    const std::function<int()> fork = [&]() -> int {
        const pid_t child = ::fork();
        if (child < 0)
            return -errno;
        if (child == 0) {
            SetParentDeathSignal(parent);
            ::close(report[0]);
            ::sigprocmask(SIG_SETMASK, &mask, nullptr);
            if (actions.apply()) {
                // Again: a change of user ids among the actions cleared it.
                SetParentDeathSignal(parent);
                char* const* e = envp != nullptr ? env.data() : environ;
                if (searchPath)
                    ::execvpe(program.c_str(), args.data(), e);
                else
                    ::execve(program.c_str(), args.data(), e);
            }
            const int error = errno;
            [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        return child;
    };
    const int started = onSpawnerThread ? ChildSpawner::instance().run(fork) : fork();
    ::close(report[1]);
    if (started < 0) {
        ::close(report[0]);
        return -started;
    }
    int error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        while (::waitpid(started, &status, 0) < 0 && errno == EINTR) {
        }
        return error != 0 ? error : ECHILD;
    }
    pid = started;
    return 0;
}

} // namespace detail

// Starts `program` with `argv` and `envp` (null: this process's
// environment) after `actions`, the way posix_spawn (or posix_spawnp with
// `searchPath`) does, and with the parent-death signal (see above). The
// child starts with the calling thread's signal mask. 0 with `pid` set, or
// the errno of what failed (the exec's own failure included; the child is
// then reaped already).
inline int SpawnChild(pid_t& pid, const std::string& program, const std::vector<std::string>& argv,
                      const ChildActions& actions = {}, const std::vector<std::string>* envp = nullptr,
                      bool searchPath = false)
{
    return detail::Spawn(pid, program, argv, actions, envp, searchPath, true);
}

// As SpawnChild, but forked by the calling thread, for a caller that runs
// its own program again in place (an exec) next: the exec ends every other
// thread, the spawner too, and would take a child of the spawner with it.
// The child then dies with the calling thread: call this from the main
// thread, whose end is the program's.
inline int SpawnChildOnThisThread(pid_t& pid, const std::string& program, const std::vector<std::string>& argv,
                                  const ChildActions& actions = {}, const std::vector<std::string>* envp = nullptr,
                                  bool searchPath = false)
{
    return detail::Spawn(pid, program, argv, actions, envp, searchPath, false);
}

// A shell command line run to its end, standard output and error together.
struct ShellResult {
    int exit = -1; // 128 + the signal when killed by one
    std::string output;
};

inline ShellResult RunShell(const std::string& command)
{
    ShellResult r;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return r;
    ChildActions actions;
    actions.dup2(out[1], 1).dup2(out[1], 2);
    pid_t pid = -1;
    const int error = SpawnChild(pid, "/bin/sh", {"sh", "-c", command}, actions);
    ::close(out[1]);
    if (error != 0) {
        ::close(out[0]);
        return r;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        r.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

} // namespace testing_support
