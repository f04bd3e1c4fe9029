#include "testing/wine.h"

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/child_spawn.h"
#include "testing/private_processes.h"

extern char** environ;

namespace testing_support {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kComplete = ".orvane-complete";

bool Executable(const fs::path& path)
{
    return !path.empty() && ::access(path.c_str(), X_OK) == 0 && fs::is_regular_file(path);
}

fs::path OnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
        if (Executable(candidate))
            return candidate;
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

// The server that belongs to the loader: the same installation's.
fs::path WineServer(const fs::path& loader)
{
    for (const char* name : {"wineserver64", "wineserver"})
        if (Executable(loader.parent_path() / name))
            return loader.parent_path() / name;
    return OnPath("wineserver");
}

// This program's environment less the display and Wine's own settings,
// with `extra` added.
std::vector<std::string> Environment(const std::vector<std::string>& extra)
{
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v(*e);
        if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("WINE"))
            continue;
        out.emplace_back(v);
    }
    // Quiet, and no offer to download .NET or Internet Explorer stand-ins.
    out.emplace_back("WINEDEBUG=-all");
    out.emplace_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// The processes started here (Wine's loader running wineboot or a game,
// wineserver -k or -w) die with the test program (testing/child_spawn.h).
// The parent-death signal does not reach what Wine starts itself: its
// server, and the services it runs beside the programs, leave their parents
// (a fork into the background), and the signal is not handed on to a fork.
// The fixture ends them itself: a prefix's end stops its server
// (StopServer, `wineserver -k`), the template's making waits for its
// server's end (`wineserver -w`) or stops it after a failure. A test
// program killed before that leaves them to its PID namespace, whose end
// ends them (the Wine tests and the prefix maker keep to one); outside
// one, Wine's server ends by itself a few seconds after its last program.

// Runs a program to its end, or kills it at `deadline`: its exit status, or
// -1 when it was killed, -2 when it could not start. Its output goes to `log`.
int RunUntil(const std::vector<std::string>& args, const std::vector<std::string>& env, Clock::time_point deadline,
             const fs::path& log)
{
    ChildActions actions;
    actions.open(0, "/dev/null", O_RDONLY).open(1, log.string(), O_WRONLY | O_CREAT | O_APPEND, 0600).dup2(1, 2);
    pid_t pid = -1;
    if (SpawnChild(pid, args[0], args, actions, &env) != 0)
        return -2;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR)
            return -1;
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string Tail(const fs::path& log)
{
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

// Stops the Wine server of `prefix` and whatever runs with it.
void StopServer(const fs::path& prefix, const fs::path& log)
{
    const fs::path server = WineServer(WineLoader());
    if (server.empty())
        return;
    RunUntil({server.string(), "-k"}, Environment({"WINEPREFIX=" + prefix.string()}),
             Clock::now() + std::chrono::seconds(10), log);
}

// Debian's Wine keeps a prefix's server folder as /tmp/wine-XXXXXX (made
// afresh for a prefix without one) and names it in the prefix's file
// "wineserver". Both go once the server has ended.
void RemoveServerFolder(const fs::path& prefix)
{
    std::string name;
    std::getline(std::ifstream(prefix / "wineserver"), name);
    std::error_code ec;
    fs::remove(prefix / "wineserver", ec);
    if (name.size() != 11 || !name.starts_with("wine-") || name.find('/') != std::string::npos)
        return;
    const char* tmp = std::getenv("TMPDIR");
    for (const fs::path& folder : {fs::path(tmp && *tmp ? tmp : "/tmp"), fs::path("/tmp")}) {
        struct stat st {};
        const fs::path server = folder / name;
        if (::lstat(server.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
            fs::remove_all(server, ec);
    }
}

bool Complete(const fs::path& prefix)
{
    std::error_code ec;
    return fs::exists(prefix / kComplete, ec);
}

// The prefix's files as hard links, but for the registry files Wine
// rewrites; links as links.
std::string CopyTree(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path target = to / it->path().lexically_relative(from);
        const auto status = it->symlink_status(ec);
        if (ec)
            break;
        if (fs::is_symlink(status)) {
            fs::copy_symlink(it->path(), target, ec);
        } else if (fs::is_directory(status)) {
            fs::create_directory(target, ec);
        } else if (it->path().extension() == ".reg") {
            fs::copy_file(it->path(), target, ec);
        } else {
            fs::create_hard_link(it->path(), target, ec);
            if (ec)
                fs::copy_file(it->path(), target, ec);
        }
        if (ec)
            return "copying " + it->path().string() + ": " + ec.message();
    }
    return ec ? "copying " + from.string() + ": " + ec.message() : std::string{};
}

} // namespace

fs::path WineLoader()
{
    if (fs::path onPath = OnPath("wine64"); !onPath.empty())
        return onPath;
    if (Executable("/usr/lib/wine/wine64"))
        return "/usr/lib/wine/wine64";
    return {};
}

PeKind PeKindOf(const fs::path& program)
{
    std::ifstream in(program, std::ios::binary);
    unsigned char dos[64] = {};
    if (!in.read(reinterpret_cast<char*>(dos), sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return PeKind::None;
    // The DOS header's last word is where the PE header starts: "PE\0\0",
    // the 20-byte file header, then the optional header's magic.
    const std::uint32_t at = dos[60] | dos[61] << 8 | dos[62] << 16 | static_cast<std::uint32_t>(dos[63]) << 24;
    unsigned char pe[26] = {};
    if (!in.seekg(at) || !in.read(reinterpret_cast<char*>(pe), sizeof pe) || pe[0] != 'P' || pe[1] != 'E' ||
        pe[2] != 0 || pe[3] != 0)
        return PeKind::None;
    const unsigned magic = pe[24] | pe[25] << 8;
    return magic == 0x10b ? PeKind::Pe32 : magic == 0x20b ? PeKind::Pe32Plus : PeKind::None;
}

fs::path WineLoaderFor(const fs::path& program)
{
    switch (PeKindOf(program)) {
    case PeKind::Pe32:
        return Executable("/usr/lib/wine/wine") ? fs::path("/usr/lib/wine/wine") : fs::path();
    case PeKind::Pe32Plus:
        return WineLoader();
    case PeKind::None:
        break;
    }
    return {};
}

std::string WineTestRefusal(const fs::path& standins, const std::string& program)
{
    if (!InPrivateProcesses())
        return "no processes of its own, which the Wine tests need: " + PrivateProcessesRefusal();
    if (WineLoader().empty())
        return "Wine is not installed (wine64)";
    std::error_code ec;
    if (!fs::exists(standins / program, ec))
        return "no stand-in " + program + ": mingw-w64 was missing when the build was configured";
    if (WineLoaderFor(standins / program).empty())
        return PeKindOf(standins / program) == PeKind::Pe32
                   ? "the 32-bit Wine is not installed (wine32:i386, /usr/lib/wine/wine)"
                   : standins.string() + "/" + program + " is not a Windows program";
    return {};
}

std::string MakeWinePrefixTemplate(const fs::path& at, std::chrono::seconds limit)
{
    const auto deadline = Clock::now() + limit;
    if (Complete(at))
        return {};
    const fs::path loader = WineLoader();
    if (loader.empty())
        return "Wine is not installed (no wine64)";
    std::error_code ec;
    fs::create_directories(at.parent_path(), ec);
    const fs::path lockFile = at.string() + ".lock";
    const int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return "no lock " + lockFile.string() + ": " + std::strerror(errno);
    while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (Clock::now() >= deadline) {
            ::close(lock);
            return "another test program has been making the Wine prefix " + at.string() + " for over " +
                   std::to_string(limit.count()) + " s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string error;
    if (!Complete(at)) {
        // A template cut short (a killed test run) is made anew.
        fs::remove_all(at, ec);
        const fs::path making = at.string() + ".making";
        const fs::path log = at.string() + ".log";
        fs::remove_all(making, ec);
        fs::remove(log, ec);
        fs::create_directories(making, ec);
        // No display: wineboot needs none, and shows no window then.
        const auto env = Environment({"WINEPREFIX=" + making.string()});
        int r = RunUntil({loader.string(), "wineboot", "--init"}, env, deadline, log);
        // The server writes the registry as it ends (some seconds after the
        // last program).
        if (r == 0)
            r = RunUntil({WineServer(loader).string(), "-w"}, env, deadline, log);
        if (r == 0) {
            // Each copy makes a server folder of its own.
            RemoveServerFolder(making);
            std::ofstream(making / kComplete) << "made by wineboot\n";
            fs::rename(making, at, ec);
            if (ec)
                error = "renaming " + making.string() + ": " + ec.message();
        } else {
            error = r == -1 ? "wineboot did not finish within " + std::to_string(limit.count()) + " s"
                            : "wineboot failed (" + std::to_string(r) + ")";
            error += "; its output: " + Tail(log);
            StopServer(making, log);
            RemoveServerFolder(making);
            fs::remove_all(making, ec);
        }
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return error;
}

void RemoveWinePrefixTemplate(const fs::path& at)
{
    std::error_code ec;
    const std::string copies = at.filename().string() + "-copy-";
    for (const auto& entry : fs::directory_iterator(at.parent_path(), ec))
        if (entry.path().filename().string().starts_with(copies))
            fs::remove_all(entry.path(), ec);
    for (const std::string suffix : {"", ".making", ".log", ".lock"})
        fs::remove_all(at.string() + suffix, ec);
}

WinePrefix::WinePrefix(const fs::path& templateAt, std::chrono::seconds limit)
{
    error_ = MakeWinePrefixTemplate(templateAt, limit);
    if (!error_.empty())
        return;
    std::string pattern = templateAt.string() + "-copy-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        error_ = "no folder for the prefix beside " + templateAt.string() + ": " + std::strerror(errno);
        return;
    }
    path_ = pattern;
    error_ = CopyTree(templateAt, path_);
}

WinePrefix::~WinePrefix()
{
    if (path_.empty())
        return;
    StopServer(path_, "/dev/null");
    RemoveServerFolder(path_);
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<std::string> WinePrefix::environment(const std::string& display) const
{
    return Environment({"WINEPREFIX=" + path_.string(), "DISPLAY=" + display});
}

WineGame::WineGame(const WinePrefix& prefix, const std::string& display, const fs::path& program,
                   const std::vector<std::string>& args)
{
    const fs::path loader = WineLoaderFor(program);
    if (loader.empty() || !prefix.ready())
        return;
    char name[] = "/tmp/wine-game-errors-XXXXXX";
    const int errors = ::mkostemp(name, O_CLOEXEC);
    if (errors < 0)
        return;
    errors_ = name;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        ::close(errors);
        return;
    }
    ChildActions actions;
    actions.dup2(in[0], 0).dup2(out[1], 1).dup2(errors, 2).chdir(program.parent_path().string());
    std::vector<std::string> all{loader.string(), program.string()};
    all.insert(all.end(), args.begin(), args.end());
    const std::vector<std::string> env = prefix.environment(display);
    if (SpawnChild(pid_, all[0], all, actions, &env) != 0)
        pid_ = -1;
    ::close(errors);
    ::close(in[0]);
    ::close(out[1]);
    toGame_ = in[1];
    fromGame_ = out[0];
}

WineGame::~WineGame()
{
    if (toGame_ >= 0)
        ::close(toGame_);
    if (fromGame_ >= 0)
        ::close(fromGame_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (!errors_.empty()) {
        std::error_code ec;
        fs::remove(errors_, ec);
    }
}

std::string WineGame::readLine(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (fromGame_ < 0 || left <= 0)
            return {};
        pollfd p{fromGame_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(fromGame_, buffer, sizeof buffer);
        if (n <= 0)
            return {};
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

bool WineGame::ready(std::chrono::seconds limit)
{
    return pid_ > 0 && readLine(limit) == "ready";
}

std::string WineGame::ask(const std::string& line, std::chrono::seconds limit)
{
    const std::string text = line + "\n";
    if (toGame_ < 0 || ::write(toGame_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return {};
    return readLine(limit);
}

int WineGame::exit(std::chrono::seconds limit)
{
    if (pid_ <= 0)
        return -1;
    const std::string text = "exit\n";
    [[maybe_unused]] const ssize_t n = ::write(toGame_, text.data(), text.size());
    const auto deadline = Clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return -1;
}

std::string WineGame::errors() const
{
    return errors_.empty() ? std::string{} : Tail(errors_);
}

} // namespace testing_support
