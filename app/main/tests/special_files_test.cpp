// What a careless user (or a tool gone wrong) leaves where the program
// expects one of its files: a FIFO, a socket, a device node, a folder, or a
// symbolic link to one of them. For every kind of file the program or its
// libraries read, the real vistrel starts (or refuses) within a bounded
// time, names the file, keeps whatever was there, and ends on SIGTERM.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/messages.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"
#include "testing/vistrel_process.h"
#include "testing/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::VistrelProcess;

// What stands in the file's place.
enum class Special { Fifo, Socket, Device, Folder, LinkToFifo, LinkToSocket, LinkToDevice, LinkToFolder };

constexpr Special kSpecials[] = {Special::Fifo,       Special::Socket,       Special::Device,
                                 Special::Folder,     Special::LinkToFifo,   Special::LinkToSocket,
                                 Special::LinkToDevice, Special::LinkToFolder};

const char* Name(Special s)
{
    switch (s) {
    case Special::Fifo: return "a FIFO";
    case Special::Socket: return "a socket";
    case Special::Device: return "a device node";
    case Special::Folder: return "a folder";
    case Special::LinkToFifo: return "a link to a FIFO";
    case Special::LinkToSocket: return "a link to a socket";
    case Special::LinkToDevice: return "a link to a device node";
    case Special::LinkToFolder: return "a link to a folder";
    }
    return "?";
}

bool IsLink(Special s) { return s >= Special::LinkToFifo; }

// The kind a link's target is of.
Special Target(Special s)
{
    switch (s) {
    case Special::LinkToFifo: return Special::Fifo;
    case Special::LinkToSocket: return Special::Socket;
    case Special::LinkToDevice: return Special::Device;
    case Special::LinkToFolder: return Special::Folder;
    default: return s;
    }
}

bool MakeSocket(const fs::path& at)
{
    sockaddr_un addr{};
    const std::string path = at.string();
    if (path.size() >= sizeof addr.sun_path)
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd); // the socket's file stays, with nobody listening
    return bound;
}

// A device node of the test's own (the null device's numbers); only a user
// who may make device nodes (root) can.
bool CanMakeDevices()
{
    static const bool can = [] {
        testing_support::TempDir dir("device-probe");
        return ::mknod(dir.file("null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    }();
    return can;
}

// Puts `what` at `at`; a link's target goes into `targets`. False when it
// cannot be made here.
bool Make(Special what, const fs::path& at, const fs::path& targets)
{
    fs::create_directories(at.parent_path());
    if (IsLink(what)) {
        const fs::path target = targets / (at.filename().string() + ".target");
        if (!Make(Target(what), target, targets))
            return false;
        fs::create_symlink(target, at);
        return true;
    }
    switch (what) {
    case Special::Fifo: return ::mkfifo(at.c_str(), 0600) == 0;
    case Special::Socket: return MakeSocket(at);
    case Special::Device: return ::mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    case Special::Folder:
        fs::create_directory(at);
        std::ofstream(at / "keep.txt") << "the user's";
        return true;
    default: return false;
    }
}

// Whether `path` (not followed) is still what was put there.
bool Is(Special what, const fs::path& path)
{
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec)
        return false;
    if (IsLink(what))
        return fs::is_symlink(st);
    switch (what) {
    case Special::Fifo: return fs::is_fifo(st);
    case Special::Socket: return fs::is_socket(st);
    case Special::Device: return fs::is_character_file(st);
    case Special::Folder: {
        std::ifstream in(path / "keep.txt");
        std::string text;
        std::getline(in, text);
        return fs::is_directory(st) && text == "the user's";
    }
    default: return false;
    }
}

// A folder of the program's copy that is a link into the build becomes a
// folder of its own (its entries linked), so that nothing is made inside
// the build.
void OwnFolder(const fs::path& folder)
{
    std::error_code ec;
    if (!fs::is_symlink(folder, ec))
        return;
    const fs::path target = fs::read_symlink(folder);
    fs::remove(folder);
    fs::create_directory(folder);
    for (const auto& entry : fs::directory_iterator(target))
        fs::create_symlink(entry.path(), folder / entry.path().filename());
}

struct FileKind {
    const char* what;
    // Where the file is, in the program's folder (or, for the scene, in the
    // test's own folder, named by ORVANE_SIMCAM_SCENE).
    const char* path;
    bool outside = false;
    // Settings to start with; the heads window open at the start (on a
    // display: headless, no window opens).
    const char* settings = nullptr;
    bool headsWindow = false;
};

void PrintTo(const FileKind& kind, std::ostream* out) { *out << kind.what << " (" << kind.path << ")"; }

const FileKind kKinds[] = {
    {"Settings", "settings.xml"},
    {"Profile", "Profiles/Default_Profile.xml"},
    {"ProfileRenameJournal", "Profiles/rename.pending"},
    {"CatalogueData", "sgl.dat"},
    {"CatalogueSignature", "sgl.sig"},
    {"LanguageModule", "Language/Deutsch.so", false,
     "<Settings>\r\n  <LanguageDll>Deutsch.so</LanguageDll>\r\n</Settings>\r\n"},
    {"ClientLibrary", "OVClient.so"},
    {"ViewLibrary", "VSLViews.so"},
    {"CurveCompanionLibrary", "XlNumbra.so"},
    {"HeadMesh", "models/head.x", false, nullptr, true},
    {"HeadTexture", "models/head_skin.png", false, nullptr, true},
    {"CameraScene", "scene.special", true},
    {"CameraImage", "camera.bit"},
    {"RecordingLeftover", "vistrel.tdf.abc123.part"},
};

// Whether some line of the output names the file and says it was refused.
bool Named(const std::string& output, const std::string& name)
{
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        if (line.find(name) != std::string::npos &&
            (line.find("not a regular file") != std::string::npos || line.find("not this user's file") != std::string::npos))
            return true;
        start = end + 1;
    }
    return false;
}

class SpecialFiles : public ::testing::TestWithParam<FileKind> {};

TEST_P(SpecialFiles, TheProgramStartsNamesItKeepsItAndEndsOnTerm)
{
    const FileKind& kind = GetParam();
    double slowest = 0;
    std::optional<testing_support::XvfbServer> x;
    if (kind.headsWindow) {
        x.emplace();
        if (!x->ready())
            GTEST_SKIP() << "no Xvfb";
    }
    // On a display Qt brings in D-Bus, whose library keeps allocations the
    // leak checker of a sanitizer build counts against the program.
    testing_support::TempDir suppressions("special-files-lsan");
    std::ofstream(suppressions.file("lsan.supp")) << "leak:libdbus-1.so\n";
    int tried = 0;
    for (const Special special : kSpecials) {
        if (Target(special) == Special::Device && !CanMakeDevices())
            continue; // device nodes are made by root only
        SCOPED_TRACE(std::string(kind.what) + ": " + Name(special));
        testing_support::TempDir scratch("special-files");
        const fs::path targets = scratch.file("targets");
        fs::create_directory(targets);
        const fs::path outside = scratch.file(kind.path);
        fs::path placed;
        bool made = false;

        auto options = testing_support::ProgramOptions();
        options.waitReady = false;
        options.env.emplace_back("ORVANE_DEBUG", "1");
        if (kind.settings != nullptr)
            options.files.emplace_back("settings.xml", kind.settings);
        if (kind.outside) {
            made = Make(special, outside, targets);
            placed = outside;
            options.env.emplace_back("ORVANE_SIMCAM_SCENE", outside.string());
        }
        options.prepare = [&](const fs::path& folder) {
            if (kind.outside)
                return;
            placed = folder / kind.path;
            OwnFolder(placed.parent_path());
            std::error_code ec;
            fs::remove(placed, ec); // a link into the build, not what it names
            made = Make(special, placed, targets);
        };
        if (kind.headsWindow) {
            options.display = x->name();
            options.env.emplace_back("LSAN_OPTIONS", "suppressions=" + suppressions.file("lsan.supp").string());
        }
        if (kind.headsWindow)
            options.beforeStart = [](const std::string&) {
                // The heads window was open at the last exit: it opens again
                // at the start, and reads the head's mesh and texture.
                auto store = platform::registry::defaultStore();
                store->createKey(platform::registry::Root::CurrentUser, "Software\\Orvane\\Vistrel\\windows");
                store->setDword(platform::registry::Root::CurrentUser, "Software\\Orvane\\Vistrel\\windows", "2", 1);
            };
        VistrelProcess program(options);
        ASSERT_TRUE(made) << "could not put " << Name(special) << " at " << placed;
        ++tried;

        // Up (its camera runs, or on a display its main window is there) or
        // refused, within a bounded time.
        const auto t0 = std::chrono::steady_clock::now();
        const bool settled = testing_support::WaitUntil(
            [&] {
                return program.output().find("vistrel: camera") != std::string::npos ||
                       (x && platform::findWindow("VistrelClass", nullptr) != 0) || !program.running();
            },
            20s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_TRUE(settled) << "neither up nor refused after " << seconds << " s:\n" << program.output();
        slowest = std::max(slowest, seconds);
        // Told, naming the file (a window's files are read once it opens).
        EXPECT_TRUE(testing_support::WaitUntil([&] { return Named(program.output(), placed.filename().string()); }, 10s))
            << program.output();
        // It ends on SIGTERM, cleanly, whenever it is asked.
        const int code = program.stop(20s);
        EXPECT_TRUE(code == 0 || code == 1) << "ended with " << code << ":\n" << program.output();

        // Nothing of what was there is lost: the thing itself, at its place
        // or kept beside it under another name, and a link's target.
        bool kept = false;
        for (const auto& entry : fs::directory_iterator(placed.parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(placed.stem().string(), 0) == 0 && Is(special, entry.path()))
                kept = true;
        }
        EXPECT_TRUE(kept) << Name(special) << " at " << placed << " is gone";
        if (IsLink(special)) {
            EXPECT_TRUE(Is(Target(special), targets / (placed.filename().string() + ".target")))
                << "the link's target was changed";
        }
    }
    EXPECT_GE(tried, 6);
    std::printf("%s (%s): %d kinds of file in its place, each started within %.1f s, named and kept\n", kind.what,
                kind.path, tried, slowest);
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfFile, SpecialFiles, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<FileKind>& info) { return std::string(info.param.what); });

} // namespace
