#pragma once
// The rule that names a session's folder, as plain text: the same rule for
// this layer (which also makes and checks the folders, platform/session.h)
// and for the Windows client libraries under Wine, which reach the folder
// through Wine's Z: drive and can check nothing themselves. Header only, no
// dependencies.
#include <string>
#include <string_view>

namespace platform::session_rule {

// The session name as a folder name: '/' and NUL become '_'; "." and ".."
// become "_." and "_..".
inline std::string FolderName(std::string_view session)
{
    std::string out(session);
    for (char& c : out)
        if (c == '/' || c == '\0')
            c = '_';
    if (out == "." || out == "..")
        out.insert(out.begin(), '_');
    return out;
}

// The session of a value of ORVANE_SESSION (null or empty: "default").
inline std::string SessionOf(const char* variable)
{
    return variable != nullptr && *variable != '\0' ? FolderName(variable) : std::string("default");
}

// Whether a value of XDG_RUNTIME_DIR counts: an absolute path (a relative
// XDG path is no path at all).
inline bool RuntimeDirCounts(const char* runtimeDir) { return runtimeDir != nullptr && runtimeDir[0] == '/'; }

// The folder above the sessions: $XDG_RUNTIME_DIR/orvane, else
// <tmp>/orvane-<uid>.
inline std::string UserFolder(const char* runtimeDir, std::string_view tmp, unsigned uid)
{
    std::string base(RuntimeDirCounts(runtimeDir) ? std::string_view(runtimeDir) : tmp);
    if (!base.ends_with('/'))
        base += '/';
    return base + (RuntimeDirCounts(runtimeDir) ? std::string("orvane") : "orvane-" + std::to_string(uid));
}

// The session's folder.
inline std::string SessionFolder(const char* runtimeDir, std::string_view tmp, unsigned uid, std::string_view session)
{
    return UserFolder(runtimeDir, tmp, uid) + "/" + FolderName(session);
}

// Where a session's folder lies when XDG_RUNTIME_DIR is not set.
inline constexpr std::string_view kTmp = "/tmp";

} // namespace platform::session_rule
