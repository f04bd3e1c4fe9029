#pragma once
// Windows stand-in games under Wine for the tests: a Wine prefix (Wine's
// configuration folder, the games' C: drive) of the test's own, and games
// run in it on an X server of the test's.
//
// A first "wineboot" of a new prefix takes ten seconds or more, and a
// prefix holds some 700 MB of Wine's libraries: the prefix is made once per
// test run, as a template (the ctest fixture "wine_prefix" makes it before
// the Wine tests and removes it after them; a test program run by hand
// makes it when it is missing), and each test copies it beside the
// template, its files as hard links (the registry files, which Wine
// rewrites, as copies). Each copy has a Wine server of its own; the copy's
// end stops it.
//
// Wine's processes are the test program's children and grandchildren: a
// test that runs them keeps to processes of its own
// (testing/private_processes.h), where they also end with it.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testing_support {

// The Wine loader for 64-bit programs ("wine64" on the PATH, else Debian's
// /usr/lib/wine/wine64); empty when Wine is not installed.
std::filesystem::path WineLoader();

// What a Windows program file is: a PE32 (32-bit) or PE32+ (64-bit) image,
// or neither (not readable, not a Windows image).
enum class PeKind { None, Pe32, Pe32Plus };
PeKind PeKindOf(const std::filesystem::path& program);

// The Wine loader that runs `program` in the process it starts as: Debian's
// /usr/lib/wine/wine for a PE32 image, the 64-bit loader for a PE32+ one
// (with the other loader Wine starts the program in a new process, and the
// pid held is not the game's). Empty when that Wine is not installed.
std::filesystem::path WineLoaderFor(const std::filesystem::path& program);

// Why a test of stand-in games under Wine cannot run here, to skip it with;
// empty when it can: it needs processes of its own, Wine, and the stand-in
// games built in `standins` (by mingw-w64, when the build was configured);
// with `program` (a file in `standins`), that program and the Wine of its
// bitness.
std::string WineTestRefusal(const std::filesystem::path& standins, const std::string& program = "standin.exe");

// Makes the template prefix at `at` unless it is there and complete: under
// a lock (test programs running at once make it once), wineboot in a folder
// beside it, then a wait for Wine's server to end (it writes the registry
// as it ends), then a rename into place. Bounded by `limit` in all, the
// wait for the lock included. Empty when done; else what went wrong.
std::string MakeWinePrefixTemplate(const std::filesystem::path& at, std::chrono::seconds limit);

class WinePrefix {
public:
    // Copies the template at `templateAt` (made first when missing) into a
    // folder of this test's own beside it ("<template>-copy-XXXXXX").
    explicit WinePrefix(const std::filesystem::path& templateAt,
                        std::chrono::seconds limit = std::chrono::seconds(300));
    // Stops the copy's Wine server (bounded) and removes the copy.
    ~WinePrefix();
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    bool ready() const { return error_.empty(); }
    // Why the prefix is not ready.
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }
    // The environment for a Wine program in this prefix on `display`.
    std::vector<std::string> environment(const std::string& display) const;

private:
    std::filesystem::path path_;
    std::string error_;
};

// Removes the template and every copy of it left behind.
void RemoveWinePrefixTemplate(const std::filesystem::path& at);

// A Windows program run under Wine in a prefix, talked to over its
// standard input and output, line by line. Its pid is the game process's
// (it is started by the loader of its own bitness, WineLoaderFor, which runs
// it in the process it was started as).
class WineGame {
public:
    WineGame(const WinePrefix& prefix, const std::string& display, const std::filesystem::path& program,
             const std::vector<std::string>& args);
    // Ends the program (SIGKILL) unless it has ended.
    ~WineGame();
    WineGame(const WineGame&) = delete;
    WineGame& operator=(const WineGame&) = delete;

    pid_t pid() const { return pid_; }
    // Waits (bounded) for the program's "ready": a first program in a
    // prefix also starts Wine's server and its services.
    bool ready(std::chrono::seconds limit = std::chrono::seconds(90));
    // One line to the program, and its answer ("" when none came in time).
    std::string ask(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(20));
    // Asks it to exit and reaps it; its exit status, -1 when it had to be
    // killed after `limit`.
    int exit(std::chrono::seconds limit = std::chrono::seconds(20));
    // What it wrote to standard error.
    std::string errors() const;

private:
    std::string readLine(std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    int toGame_ = -1;
    int fromGame_ = -1;
    std::string pending_;
    std::filesystem::path errors_;
};

} // namespace testing_support
