#include "app/wine/wine_prefixes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/debug.h"
#include "platform/file_replace.h"
#include "platform/utf.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace app_wine {

namespace {

using platform::registry::Root;

bool Executable(const fs::path& file)
{
    std::error_code ec;
    return !file.empty() && fs::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}

fs::path OnPath(const char* path, const char* name)
{
    std::string_view rest = path != nullptr ? path : "";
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

std::string FirstLine(const fs::path& file)
{
    std::string line;
    std::ifstream in(file);
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::string Utf8(std::u16string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A registry name or string as user.reg spells it: backslash and quote
// escaped, every character outside printable ASCII as \x and four hex digits.
std::string RegEscape(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text) {
        if (c == u'\\' || c == u'"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%04x", static_cast<unsigned>(c));
            out += hex;
        }
    }
    return out;
}

// A key's name from a section line's bracketed text, escapes undone as far
// as they matter for comparing ASCII names.
std::string RegUnescape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"'))
            ++i;
        out += text[i];
    }
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The locks a Wine server of `prefix` holds while it runs, held here for as
// long as this lives: none can start meanwhile (a starting server that
// finds its lock taken waits for the holder, as for another server
// starting). Null when a server runs.
class ServerLock {
public:
    static std::unique_ptr<ServerLock> Take(const fs::path& prefix, std::string& why)
    {
        struct stat st{};
        if (::stat(prefix.c_str(), &st) != 0) {
            why = std::string("it cannot be examined: ") + std::strerror(errno);
            return nullptr;
        }
        char server[64];
        std::snprintf(server, sizeof server, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        std::vector<fs::path> folders;
        // Debian's Wine names its server's folder in the prefix's file
        // "wineserver"; an unpatched Wine keeps it in /tmp/.wine-<uid>.
        const std::string named = FirstLine(prefix / "wineserver");
        if (!named.empty() && named.find('/') == std::string::npos && named != "." && named != "..") {
            if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp == '/')
                folders.push_back(fs::path(tmp) / named / server);
            folders.push_back(fs::path("/tmp") / named / server);
        }
        const fs::path user = "/tmp/.wine-" + std::to_string(::geteuid());
        folders.push_back(user / server);
        auto lock = std::unique_ptr<ServerLock>(new ServerLock);
        for (const fs::path& folder : folders) {
            if (folder.parent_path() == user && !MakeUserFolder(user, folder))
                continue;
            const fs::path file = folder / "lock";
            platform::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (folder.parent_path() == user ? O_CREAT : 0),
                         0600));
            if (fd.get() < 0)
                continue;
            struct flock fl{};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            if (::fcntl(fd.get(), F_SETLK, &fl) != 0) {
                why = "a Wine server runs for it (" + file.string() + " is locked)";
                return nullptr;
            }
            lock->held_.push_back(std::move(fd));
        }
        return lock;
    }

private:
    // /tmp/.wine-<uid> and the server's folder in it, as Wine makes them:
    // this user's, 0700. False when what is there is not so (Wine would not
    // use it either).
    static bool MakeUserFolder(const fs::path& user, const fs::path& folder)
    {
        for (const fs::path& f : {user, folder}) {
            if (::mkdir(f.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
            struct stat st{};
            if (::lstat(f.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
                (st.st_mode & 077) != 0)
                return false;
        }
        return true;
    }

    std::vector<platform::UniqueFd> held_;
};

std::string ReadAll(const fs::path& file, bool& ok)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ok = static_cast<bool>(in) || in.eof();
    return text.str();
}

// Runs `args` with `env`, its output dropped, to its end: its exit status,
// or -1 when it did not end within `limit` or `stop` was set (it is killed
// then), -2 when it could not start.
int Run(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::atomic<bool>& stop,
        std::chrono::milliseconds limit)
{
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -2;
    const platform::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR)
            return -1;
        if (stop.load() || std::chrono::steady_clock::now() >= until) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        // Woken by the child's end; a look at the stop flag every 50 ms.
        pollfd p{pidfd.get(), POLLIN, 0};
        if (pidfd.get() < 0 || ::poll(&p, 1, 50) < 0)
            ::usleep(20000);
    }
}

} // namespace

std::u16string WindowsPathOf(const fs::path& folder)
{
    std::u16string out = u"Z:";
    for (const char16_t c : platform::utf8ToUtf16(folder.lexically_normal().string()))
        out += c == u'/' ? u'\\' : c;
    if (out.back() != u'\\')
        out += u'\\';
    return out;
}

bool IsWinePrefix(const fs::path& folder)
{
    std::error_code ec;
    return fs::is_directory(folder, ec) &&
           (fs::is_regular_file(folder / "user.reg", ec) || fs::is_regular_file(folder / "system.reg", ec));
}

Bitness PrefixBitness(const fs::path& prefix)
{
    std::ifstream in(prefix / "system.reg");
    std::string line;
    for (int n = 0; n < 20 && std::getline(in, line); ++n) {
        if (line.starts_with("#arch=win32"))
            return Bitness::Win32;
        if (line.starts_with("#arch=win64"))
            return Bitness::Win64;
    }
    return Bitness::Unknown;
}

WineInstall FindWineInstall(const char* path)
{
    WineInstall w;
    w.loader64 = OnPath(path, "wine64");
    if (w.loader64.empty() && Executable("/usr/lib/wine/wine64"))
        w.loader64 = "/usr/lib/wine/wine64";
    if (Executable("/usr/lib/wine/wine"))
        w.loader32 = "/usr/lib/wine/wine";
    for (const fs::path& loader : {w.loader64, w.loader32}) {
        if (loader.empty() || !w.wineInf.empty())
            continue;
        std::error_code ec;
        const fs::path dir = fs::canonical(loader, ec).parent_path();
        for (const fs::path& inf : {dir / "../../share/wine/wine.inf", dir / "../share/wine/wine.inf"})
            if (fs::is_regular_file(inf, ec)) {
                w.wineInf = inf.lexically_normal();
                break;
            }
    }
    return w;
}

fs::path LoaderServing(const fs::path& prefix, const WineInstall& wine)
{
    // Wine converts a prefix whose time stamp is not its wine.inf's (unless
    // the user turned that off); such a prefix is another Wine's.
    const std::string stamp = FirstLine(prefix / ".update-timestamp");
    bool served = stamp == "disable";
    struct stat st{};
    if (!served && !wine.wineInf.empty() && ::stat(wine.wineInf.c_str(), &st) == 0)
        served = stamp == std::to_string(static_cast<long long>(st.st_mtime));
    if (!served)
        return {};
    switch (PrefixBitness(prefix)) {
    case Bitness::Win32:
        return wine.loader32;
    case Bitness::Win64:
    case Bitness::Unknown:
        return !wine.loader64.empty() ? wine.loader64 : wine.loader32;
    }
    return {};
}

std::string SetUserRegString(std::string_view text, std::string_view key, std::string_view name,
                             std::u16string_view data, std::int64_t unixTime)
{
    // Windows file times: 100 ns steps since 1601.
    const unsigned long long fileTime =
        (static_cast<unsigned long long>(unixTime) + 11644473600ULL) * 10000000ULL;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "] %lld\n#time=%llx\n", static_cast<long long>(unixTime), fileTime);
    const std::string valueLine = "\"" + RegEscape(platform::utf8ToUtf16(name)) + "\"=\"" + RegEscape(data) + "\"\n";
    const std::string header = "[" + RegEscape(platform::utf8ToUtf16(key)) + stamp;

    // The sections: lines from one "[...]" to the next.
    std::string out;
    bool done = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(at, end - at);
        const std::size_t close = line.rfind(']');
        if (!done && line.starts_with('[') && close != std::string_view::npos &&
            EqualNoCase(RegUnescape(line.substr(1, close - 1)), key)) {
            // Our key: its values but the one set, then the new one.
            out += header;
            at = end;
            while (at < text.size() && text[at] != '[') {
                std::size_t e = text.find('\n', at);
                e = e == std::string_view::npos ? text.size() : e + 1;
                const std::string_view l = text.substr(at, e - at);
                const std::size_t eq = l.find("\"=");
                const bool same = l.starts_with('"') && eq != std::string_view::npos &&
                                  EqualNoCase(RegUnescape(l.substr(1, eq - 1)), name);
                if (!l.starts_with("#time=") && !same && l != "\n")
                    out += l;
                at = e;
            }
            out += valueLine;
            out += "\n";
            done = true;
            continue;
        }
        out += line;
        at = end;
    }
    if (!done) {
        if (!out.empty() && !out.ends_with("\n\n"))
            out += out.ends_with('\n') ? "\n" : "\n\n";
        out += header + valueLine + "\n";
    }
    return out;
}

std::vector<fs::path> PrefixesToServe(const std::function<const char*(const char*)>& env,
                                      const std::vector<fs::path>& remembered)
{
    std::vector<fs::path> out;
    std::set<fs::path> seen;
    auto add = [&](const fs::path& p) {
        fs::path normal = p.lexically_normal();
        if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
            normal = normal.parent_path();
        if (seen.insert(normal).second)
            out.push_back(normal);
    };
    const char* named = env("WINEPREFIX");
    if (named != nullptr && named[0] == '/') {
        add(named);
    } else if (const char* home = env("HOME"); home != nullptr && home[0] == '/') {
        if (IsWinePrefix(fs::path(home) / ".wine"))
            add(fs::path(home) / ".wine");
    }
    for (const fs::path& p : remembered)
        add(p);
    return out;
}

std::vector<fs::path> RememberedPrefixes(platform::registry::Store& store)
{
    std::vector<platform::registry::NamedValue> values;
    std::vector<fs::path> out;
    if (store.values(Root::CurrentUser, std::string(kRememberedKey), values) != platform::registry::kSuccess)
        return out;
    for (const auto& v : values) {
        std::u16string path;
        if (store.queryString(Root::CurrentUser, std::string(kRememberedKey), v.name, path) ==
                platform::registry::kSuccess &&
            !path.empty() && path[0] == u'/')
            out.emplace_back(Utf8(path));
    }
    return out;
}

platform::registry::Status RememberPrefix(platform::registry::Store& store, const fs::path& prefix)
{
    const std::string key(kRememberedKey);
    if (const auto s = store.createKey(Root::CurrentUser, key); s != platform::registry::kSuccess)
        return s;
    const std::string path = prefix.lexically_normal().string();
    return store.setString(Root::CurrentUser, key, path, platform::utf8ToUtf16(path));
}

platform::registry::Status ForgetPrefix(platform::registry::Store& store, const fs::path& prefix)
{
    return store.deleteValue(Root::CurrentUser, std::string(kRememberedKey), prefix.lexically_normal().string());
}

PrefixOptions ReadPrefixOptions(const std::vector<std::pair<std::string, std::string>>& options, const fs::path& cwd)
{
    PrefixOptions out;
    for (const auto& [name, value] : options) {
        fs::path folder = (fs::path(value).is_absolute() ? fs::path(value) : cwd / value).lexically_normal();
        if (!folder.has_filename() && folder != folder.root_path())
            folder = folder.parent_path();
        if (name == kPrefixOption) {
            if (!IsWinePrefix(folder) && out.error.empty())
                out.error = folder.string() + " is not a Wine prefix (it has no user.reg or system.reg; run a Windows "
                                              "program in it once first)";
            out.named.push_back(folder);
        } else if (name == kForgetPrefixOption) {
            out.forgotten.push_back(folder);
        }
    }
    return out;
}

bool ApplyPrefixOptions(platform::registry::Store& store, const PrefixOptions& options)
{
    bool ok = true;
    for (const fs::path& p : options.forgotten) {
        const auto s = ForgetPrefix(store, p);
        ok = ok && (s == platform::registry::kSuccess || s == platform::registry::kNotFound);
    }
    for (const fs::path& p : options.named)
        ok = RememberPrefix(store, p) == platform::registry::kSuccess && ok;
    return ok;
}

Written WriteLocation(const fs::path& prefix, std::u16string_view windowsFolder, const WineInstall& wine,
                      const std::atomic<bool>& stop, std::chrono::milliseconds limit)
{
    if (!IsWinePrefix(prefix))
        return {false, "it is not a Wine prefix (it has no user.reg or system.reg)"};
    // No server runs: the file is written, with the server's lock held so
    // that none starts meanwhile. No Wine program is started for it (a
    // server started here would also make the prefix's desktop without the
    // games' display).
    std::string why;
    if (auto lock = ServerLock::Take(prefix, why)) {
        bool ok = false;
        const fs::path file = prefix / "user.reg";
        std::string text = ReadAll(file, ok);
        if (!ok)
            return {false, "its user.reg cannot be read"};
        if (text.empty())
            text = "WINE REGISTRY Version 2\n\n";
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        const std::string updated =
            SetUserRegString(text, kLocationKey, kLocationValue, windowsFolder, static_cast<std::int64_t>(now));
        if (!platform::files::ReplaceFile(file, updated, 0600))
            return {false, "its user.reg cannot be written: " + std::string(std::strerror(errno))};
        lock.reset();
        // A server of a Wine whose folder the lock did not know could have
        // started meanwhile and read the file before: then through it too.
        if (ServerLock::Take(prefix, why) != nullptr)
            return {true, "in its user.reg (no Wine server ran for it)"};
    }
    // A server runs: the registry is its, and only a program of the same
    // Wine may talk to it.
    const fs::path loader = LoaderServing(prefix, wine);
    if (loader.empty())
        return {false, why + ", and it is another Wine's prefix than this machine's (" +
                           (wine.loader64.empty() && wine.loader32.empty() ? std::string("no Wine is installed here")
                                                                            : "this Wine would convert it first") +
                           "): the location is written at the program's next start when no Wine server runs for it"};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v(*e);
        if (!v.starts_with("WINEPREFIX=") && !v.starts_with("WINEDEBUG="))
            env.emplace_back(v);
    }
    env.push_back("WINEPREFIX=" + prefix.string());
    env.push_back("WINEDEBUG=-all");
    const std::string key = "HKCU\\" + std::string(kLocationKey);
    const int status = Run({loader.string(), "reg", "add", key, "/v", std::string(kLocationValue), "/t", "REG_SZ", "/d",
                            Utf8(windowsFolder), "/f"},
                           env, stop, limit);
    if (status == 0)
        return {true, "through its Wine server (" + loader.string() + " reg add)"};
    if (status == -2)
        return {false, loader.string() + " could not be started"};
    if (status == -1)
        return {false, stop.load() ? std::string("the program stopped first")
                                   : loader.string() + " reg add did not end within " +
                                         std::to_string(limit.count() / 1000) + " s"};
    return {false, loader.string() + " reg add failed with status " + std::to_string(status)};
}

LocationPublisher::LocationPublisher(std::vector<fs::path> prefixes, const fs::path& libraries, WineInstall wine,
                                     Report report)
{
    const fs::path folder = libraries / kWindowsFolder;
    std::error_code ec;
    if (prefixes.empty())
        return;
    if (!fs::is_regular_file(folder / "OVClient.dll", ec)) {
        platform::debug::output("Wine prefixes: no Windows client library in " + folder.string() +
                                "; Windows games are not told where one is");
        return;
    }
    thread_ = std::thread([this, prefixes = std::move(prefixes), folder, wine = std::move(wine),
                           report = std::move(report)] {
        const std::u16string windows = WindowsPathOf(folder);
        for (const fs::path& prefix : prefixes) {
            if (stop_.load())
                break;
            const Written w = WriteLocation(prefix, windows, wine, stop_);
            platform::debug::output("Wine prefix " + prefix.string() + ": " +
                                    (w.ok ? "the client library's location was written " + w.how
                                          : "the client library's location could not be written: " + w.how));
            if (report)
                report(prefix, w);
        }
    });
}

LocationPublisher::~LocationPublisher()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void LocationPublisher::Wait()
{
    if (thread_.joinable())
        thread_.join();
}

} // namespace app_wine
