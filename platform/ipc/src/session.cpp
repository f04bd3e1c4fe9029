#include "platform/session.h"

#include "platform/session_rule.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

std::string clean(std::string_view text) { return session_rule::FolderName(text); }

thread_local std::string t_error;

std::string modeText(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "0%o", static_cast<unsigned>(mode & 07777));
    return text;
}

// What is at `name` under `parent`, in words: "is a symbolic link to X",
// "is not a folder", ... (empty when nothing is there).
std::string whatIsThere(int parent, const char* name)
{
    struct stat st{};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlinkat(parent, name, target, sizeof target - 1);
        return "is a symbolic link" + (n > 0 ? " to " + std::string(target, static_cast<std::size_t>(n)) : "") +
               " of user " + std::to_string(st.st_uid);
    }
    if (!S_ISDIR(st.st_mode))
        return "is not a folder (a file of user " + std::to_string(st.st_uid) + ")";
    return {};
}

// Makes folder `name` under `parent` (0700) when it is not there, and opens
// it: only a folder, not a link, of user `uid`, that no one else may enter.
// -1 with `error` set otherwise.
int privateFolder(int parent, const std::string& parentPath, const std::string& name, unsigned uid,
                  std::string& error)
{
    const std::string path = parentPath + (parentPath.ends_with('/') ? "" : "/") + name;
    auto refuse = [&](const std::string& found) {
        error = "The folder " + path + " " + found + "; the session's objects are kept only in a folder " +
                "of this user's alone (mode 0700, not a symbolic link), so it is not used.";
        return -1;
    };
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        return refuse(std::string("cannot be made: ") + std::strerror(errno));
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        const std::string found = whatIsThere(parent, name.c_str());
        if (!found.empty())
            return refuse(found);
        struct stat st{};
        if (err == EACCES && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid != uid)
            return refuse("belongs to user " + std::to_string(st.st_uid));
        return refuse(std::string("cannot be opened: ") + std::strerror(err));
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return refuse(std::string("cannot be examined: ") + std::strerror(errno));
    }
    if (st.st_uid != uid) {
        ::close(fd);
        return refuse("belongs to user " + std::to_string(st.st_uid) + ", not to this user (" + std::to_string(uid) +
                      ")");
    }
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        return refuse("has mode " + modeText(st.st_mode) + ", open to other users");
    }
    return fd;
}

} // namespace

std::string sessionName()
{
    return session_rule::SessionOf(std::getenv("ORVANE_SESSION"));
}

const std::string& currentSession()
{
    thread_local std::string cached;
    thread_local std::string fromEnv; // the variable as it was when `cached` was made
    thread_local bool made = false;
    const char* env = std::getenv("ORVANE_SESSION");
    const std::string_view now = env != nullptr ? std::string_view(env) : std::string_view();
    if (!made || now != fromEnv) {
        fromEnv.assign(now);
        cached = sessionName();
        made = true;
    }
    return cached;
}

std::shared_ptr<const SessionFolder> SessionFolder::open()
{
    t_error.clear();
    std::string error;
    auto folder = open(std::getenv("XDG_RUNTIME_DIR"), std::string(session_rule::kTmp), ::geteuid(), sessionName(), error);
    t_error = error;
    return folder;
}

std::shared_ptr<const SessionFolder> SessionFolder::openUser(const char* runtimeDir, const std::string& tmp,
                                                             unsigned uid, std::string& error)
{
    error.clear();
    // A relative XDG path is no path at all (as for every XDG variable).
    const bool runtime = session_rule::RuntimeDirCounts(runtimeDir);
    const std::string basePath = runtime ? std::string(runtimeDir) : tmp;
    const int base = ::open(basePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) {
        error = std::string(runtime ? "XDG_RUNTIME_DIR (" + basePath + ")" : "The folder " + basePath) +
                " cannot be opened: " + std::strerror(errno) + "; the session's objects have no place.";
        return nullptr;
    }
    if (runtime) {
        // Its owner alone may change what is in it; else another user could
        // put a folder of theirs in the place of ours.
        struct stat st{};
        std::string found;
        if (::fstat(base, &st) != 0)
            found = std::string("cannot be examined: ") + std::strerror(errno);
        else if (st.st_uid != uid)
            found = "belongs to user " + std::to_string(st.st_uid) + ", not to this user (" + std::to_string(uid) + ")";
        else if ((st.st_mode & 022) != 0)
            found = "has mode " + modeText(st.st_mode) + ": other users may write in it";
        if (!found.empty()) {
            ::close(base);
            error = "XDG_RUNTIME_DIR (" + basePath + ") " + found + "; the session's objects are not kept there.";
            return nullptr;
        }
    }
    const std::string top = runtime ? "orvane" : "orvane-" + std::to_string(uid);
    const int fd = privateFolder(base, basePath, top, uid, error);
    ::close(base);
    if (fd < 0) {
        // Another user can take the name in /tmp first; the user's runtime
        // folder is theirs alone.
        if (!runtime)
            error += " Set XDG_RUNTIME_DIR to a folder of this user's alone to keep the session there.";
        return nullptr;
    }
    return std::shared_ptr<const SessionFolder>(
        new SessionFolder(basePath + (basePath.ends_with('/') ? "" : "/") + top, fd));
}

std::shared_ptr<const SessionFolder> SessionFolder::openUser(std::string& error)
{
    return openUser(std::getenv("XDG_RUNTIME_DIR"), std::string(session_rule::kTmp), ::geteuid(), error);
}

std::shared_ptr<const SessionFolder> SessionFolder::open(const char* runtimeDir, const std::string& tmp,
                                                         unsigned uid, const std::string& session, std::string& error)
{
    const auto user = openUser(runtimeDir, tmp, uid, error);
    if (!user)
        return nullptr;
    const std::string name = clean(session);
    const int fd = privateFolder(user->fd_, user->path_, name, uid, error);
    if (fd < 0)
        return nullptr;
    return std::shared_ptr<const SessionFolder>(new SessionFolder(user->path_ + "/" + name, fd));
}

SessionFolder::~SessionFolder() { ::close(fd_); }

std::string SessionFolder::objectPath(std::string_view name) const
{
    std::string file(name);
    for (char& c : file)
        if (c == '/' || c == '\0')
            c = '_';
    return path_ + "/" + file;
}

std::string SessionFolder::socketPath(std::string_view name) const
{
    constexpr std::size_t kRoom = sizeof(sockaddr_un::sun_path) - 1;
    std::string path = objectPath(name);
    if (path.size() <= kRoom)
        return path;
    path = "/proc/self/fd/" + std::to_string(fd_) + "/" + std::string(name);
    return path.size() <= kRoom ? path : std::string();
}

const std::string& sessionFolderError() { return t_error; }

} // namespace platform
