#pragma once
// Where Windows games under Wine find the client library: the program writes
// "OVClient Location" (value "Path", the Windows path of the folder that
// holds OVClient.dll, with a trailing backslash) into the registry of each
// Wine prefix the user's games run in: the one WINEPREFIX names in the
// program's environment (else ~/.wine, when it exists), and each one the
// user named with --wine-prefix, which the program remembers in its own
// registry.
//
// A prefix's registry is the Wine server's while one runs for the prefix
// (it loaded the files, and writes them back as it ends). While none runs,
// the value is written into the prefix's user.reg, with the server's lock
// held meanwhile so that none starts (and no Wine program is started for
// it). While one runs, it is written through the server (`wine reg add`,
// run with the loader of the prefix's bitness), when this machine's Wine
// serves the prefix as it is; a prefix of another Wine (Proton's, say),
// which this Wine would convert first, is then left alone. A prefix that
// cannot be written is told on the debug output with the reason. All of it
// runs on a thread of its own, off the program's start (LocationPublisher).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace app_wine {

namespace fs = std::filesystem;

// The key and value the games read (under the prefix's current user).
inline constexpr std::string_view kLocationKey = "Software\\Orvane\\Orvane\\OVClient Location";
inline constexpr std::string_view kLocationValue = "Path";
// The folder of the Windows client libraries in the program's library folder.
inline constexpr std::string_view kWindowsFolder = "windows";
// Where the program remembers the prefixes the user named (values named by
// the prefix's path), under the current user.
inline constexpr std::string_view kRememberedKey = "SOFTWARE\\Orvane\\Vistrel\\Wine Prefixes";

// The Windows path through which a Wine program reaches the Unix folder
// `folder` (an absolute path): the Z: drive, backslashes, and one trailing
// backslash, as the program writes the location.
std::u16string WindowsPathOf(const fs::path& folder);

// Whether `folder` is a Wine prefix (its registry files are there).
bool IsWinePrefix(const fs::path& folder);

enum class Bitness { Unknown, Win32, Win64 };
// What the prefix's system.reg says it is ("#arch=win32" or "win64").
Bitness PrefixBitness(const fs::path& prefix);

// This machine's Wine: its loaders and the wine.inf whose time stamp a
// prefix it serves as it is carries.
struct WineInstall {
    fs::path loader32; // runs 32-bit programs (and serves a 32-bit prefix)
    fs::path loader64; // runs 64-bit programs
    fs::path wineInf;
};
// Found on the PATH ("wine64", "wine") and in Debian's /usr/lib/wine.
WineInstall FindWineInstall(const char* path);

// The loader that writes into `prefix` through its server without
// converting it first; empty when none of `wine` does.
fs::path LoaderServing(const fs::path& prefix, const WineInstall& wine);

// user.reg's text with the value `name` (a string) set to `data` under
// `key` (relative to the user's key), the key made when missing: the key's
// section found without regard to case, or added at the end. `unixTime`
// stamps a changed section as Wine does.
std::string SetUserRegString(std::string_view text, std::string_view key, std::string_view name,
                             std::u16string_view data, std::int64_t unixTime);

// The prefixes to write into, each once: WINEPREFIX (a prefix; else
// ~/.wine when it is one), then the remembered ones. `env` reads the
// environment.
std::vector<fs::path> PrefixesToServe(const std::function<const char*(const char*)>& env,
                                      const std::vector<fs::path>& remembered);

// The remembered prefixes, and the user's changes to them.
std::vector<fs::path> RememberedPrefixes(platform::registry::Store& store);
platform::registry::Status RememberPrefix(platform::registry::Store& store, const fs::path& prefix);
platform::registry::Status ForgetPrefix(platform::registry::Store& store, const fs::path& prefix);

// The command-line options that name prefixes (without their dashes).
inline constexpr std::string_view kPrefixOption = "wine-prefix";
inline constexpr std::string_view kForgetPrefixOption = "forget-wine-prefix";

struct PrefixOptions {
    std::vector<fs::path> named;     // --wine-prefix: remembered, and written into
    std::vector<fs::path> forgotten; // --forget-wine-prefix
    std::string error;               // a named folder that is not a Wine prefix, in words
};
// The program's options (name, value) as given; relative folders are taken
// from `cwd`.
PrefixOptions ReadPrefixOptions(const std::vector<std::pair<std::string, std::string>>& options, const fs::path& cwd);
// Remembers the named prefixes and forgets the others; false when the
// registry refused a change.
bool ApplyPrefixOptions(platform::registry::Store& store, const PrefixOptions& options);

// How a write went.
struct Written {
    bool ok = false;
    std::string how; // "through its Wine server", "in user.reg (no Wine server ran)", or why not
};

// Writes the location into one prefix, as above; `stop` ends a wait for
// Wine at once (the write then fails). `limit` bounds the wait.
Written WriteLocation(const fs::path& prefix, std::u16string_view windowsFolder, const WineInstall& wine,
                      const std::atomic<bool>& stop, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Writes the location into each prefix in turn on a thread of its own,
// telling each result on the debug output; the destructor stops it (a Wine
// program under way is ended) and joins it.
class LocationPublisher {
public:
    using Report = std::function<void(const fs::path& prefix, const Written& result)>;
    // `libraries`: the program's library folder, whose "windows" folder
    // holds OVClient.dll; nothing is written when it does not.
    LocationPublisher(std::vector<fs::path> prefixes, const fs::path& libraries, WineInstall wine,
                      Report report = {});
    ~LocationPublisher();
    LocationPublisher(const LocationPublisher&) = delete;
    LocationPublisher& operator=(const LocationPublisher&) = delete;

    // Waits until every prefix is done.
    void Wait();

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace app_wine
