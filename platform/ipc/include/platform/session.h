#pragma once
// The session: every named object of the suite (shared sections, mutexes,
// events, the window table, message sockets) lives under one session name,
// so that parallel runs (tests above all) never meet each other's objects.
//
// A session's objects are files in a folder that only this user can reach:
// $XDG_RUNTIME_DIR/orvane/<session>/, or, where XDG_RUNTIME_DIR is not set,
// /tmp/orvane-<uid>/<session>/. Each folder on the way is made 0700 and used
// only when it is a folder (not a symbolic link) of this user's that no one
// else may enter; XDG_RUNTIME_DIR itself must be this user's and writable by
// no one else. Anything else is refused, saying what was found, and no
// object of the session is then made or used.
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// $ORVANE_SESSION when set and not empty, else "default" ('/' and NUL
// become '_'; "." and ".." are taken as "_." and "_.."). Read on every call,
// so a test that changes the variable is seen at once.
std::string sessionName();

// The same, kept per thread and made again only when the environment
// changed: no allocation on the paths that run every frame.
const std::string& currentSession();

// A session's folder, made and checked, with a descriptor of it held open.
class SessionFolder {
public:
    // The current session's folder, by the rule above and the environment
    // as it is now; null when the rule refuses a folder on the way, and
    // sessionFolderError() then says which and what was found.
    static std::shared_ptr<const SessionFolder> open();

    // The rule with every input given: `runtimeDir` stands for
    // XDG_RUNTIME_DIR (null or empty: not set; a relative path is ignored
    // as not set), `tmp` for /tmp, `uid` for this user's id. On refusal,
    // null and `error` says why.
    static std::shared_ptr<const SessionFolder> open(const char* runtimeDir, const std::string& tmp, unsigned uid,
                                                     const std::string& session, std::string& error);

    // The user's folder that holds the sessions' ($XDG_RUNTIME_DIR/orvane
    // or /tmp/orvane-<uid>), made and checked by the same rule; with every
    // input given as above. Null on refusal, `error` saying why.
    static std::shared_ptr<const SessionFolder> openUser(std::string& error);
    static std::shared_ptr<const SessionFolder> openUser(const char* runtimeDir, const std::string& tmp,
                                                         unsigned uid, std::string& error);

    ~SessionFolder();
    SessionFolder(const SessionFolder&) = delete;
    SessionFolder& operator=(const SessionFolder&) = delete;

    const std::string& path() const { return path_; }
    // The path of object `name` in the folder ('/' and NUL in it become '_').
    std::string objectPath(std::string_view name) const;
    // What a socket address holds to reach socket `name` in the folder: its
    // path, or, when that is longer than an address holds (108 bytes with
    // the end), the same file reached through the folder's descriptor
    // ("/proc/self/fd/<n>/<name>"). Empty when even that does not fit.
    std::string socketPath(std::string_view name) const;

private:
    SessionFolder(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_;
};

// Why the last SessionFolder::open() on this thread refused (empty after a
// success).
const std::string& sessionFolderError();

} // namespace platform
