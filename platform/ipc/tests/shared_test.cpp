#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "peer_process.h"
#include "platform/messages.h"
#include "platform/shared.h"
#include "platform/sync.h"
#include "testing/other_user.h"
#include "testing/temp_session.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

class SharedTest : public ::testing::Test {
protected:
    testing_support::TempSession session;
};

TEST_F(SharedTest, SectionIsSharedAndInitialisedOnce)
{
    int inits = 0;
    auto init = [&](void* bytes, std::size_t size) {
        ++inits;
        std::memset(bytes, 0x5a, size);
    };
    auto a = SharedSection::open("section", 492, init);
    auto b = SharedSection::open("section", 492, init);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(inits, 1);
    EXPECT_TRUE(a->created());
    EXPECT_FALSE(b->created());
    EXPECT_EQ(static_cast<unsigned char*>(b->data())[491], 0x5a);
    static_cast<unsigned char*>(a->data())[7] = 0x11;
    EXPECT_EQ(static_cast<unsigned char*>(b->data())[7], 0x11);
}

TEST_F(SharedTest, SectionsOfOtherSessionsAreApart)
{
    auto a = SharedSection::open("section", 16);
    ASSERT_TRUE(a);
    static_cast<char*>(a->data())[0] = 'x';
    testing_support::TempSession other;
    auto b = SharedSection::open("section", 16);
    ASSERT_TRUE(b);
    EXPECT_EQ(static_cast<char*>(b->data())[0], 0);
}

TEST_F(SharedTest, MutexHeldByAnotherProcessTimesOutThenRecoversWhenHolderDies)
{
    auto m = NamedMutex::open("held");
    ASSERT_TRUE(m);
    peer::Process holder({IPC_PEER, "lock", "held"});
    ASSERT_EQ(holder.readLine(), "locked");

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(m->lock(25ms), LockResult::Timeout);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, 20ms);
    EXPECT_LT(waited, 250ms);

    holder.kill();
    EXPECT_EQ(m->lock(25ms), LockResult::Abandoned);
    m->unlock();
    // Made consistent: later lockers see a plain, healthy mutex.
    EXPECT_EQ(m->lock(25ms), LockResult::Acquired);
    m->unlock();
}

TEST_F(SharedTest, MutexExcludesThreads)
{
    // One mapping for both threads (the race detector tells mutexes apart
    // by address); other openers are covered across processes above.
    auto m = NamedMutex::open("count");
    ASSERT_TRUE(m);
    int counter = 0;
    auto work = [&](NamedMutex& mx) {
        for (int i = 0; i < 20000; ++i) {
            NamedLock lock(mx, 1000ms);
            ASSERT_TRUE(lock.owns());
            ++counter;
        }
    };
    std::thread t([&] { work(*m); });
    work(*m);
    t.join();
    EXPECT_EQ(counter, 40000);
}

TEST_F(SharedTest, EventsManualAndAuto)
{
    auto manual = NamedEvent::open("manual", true);
    auto autoEv = NamedEvent::open("auto", false);
    ASSERT_TRUE(manual && autoEv);
    EXPECT_EQ(manual->wait(1ms), kWaitTimeout);
    manual->set();
    EXPECT_EQ(manual->wait(1ms), kWaitObject0);
    EXPECT_EQ(manual->wait(1ms), kWaitObject0);
    manual->reset();
    EXPECT_EQ(manual->wait(1ms), kWaitTimeout);

    auto other = NamedEvent::open("auto", true); // the creator's mode holds
    std::thread setter([&] {
        std::this_thread::sleep_for(10ms);
        other->set();
    });
    EXPECT_EQ(autoEv->wait(2000ms), kWaitObject0);
    setter.join();
    EXPECT_EQ(autoEv->wait(1ms), kWaitTimeout);
}

// Makes object file `path` with `bytes` bytes and `mode`, as any program of
// ours may; false when it cannot.
bool makeObject(const std::string& path, off_t bytes, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool ok = ::fchmod(fd, mode) == 0 && ::ftruncate(fd, bytes) == 0;
    ::close(fd);
    return ok;
}

TEST_F(SharedTest, ObjectsOfAnotherUserInTheFolderAreRefusedByName)
{
    // No other user can enter the session's folder; an object of theirs
    // there (placed by root) still is not used.
    ORVANE_REQUIRE_OTHER_USER();
    const std::string section = session.folder() + "/section";
    const std::string mutex = session.folder() + "/mutex.held";
    const std::string windows = session.folder() + "/windows";
    ASSERT_TRUE(testing_support::placeObjectOfOtherUser(section, 576));
    ASSERT_TRUE(testing_support::placeObjectOfOtherUser(mutex, 128));
    ASSERT_TRUE(testing_support::placeObjectOfOtherUser(windows, 1 << 16));

    struct Case {
        const char* what;
        std::function<bool()> opens;
        std::string object;
    } cases[] = {
        {"section", [] { return SharedSection::open("section", 492) != nullptr; }, section},
        {"mutex", [] { return NamedMutex::open("held") != nullptr; }, mutex},
        {"window table",
         [] { return createWindow({"C", "T", true}, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }) != 0; },
         windows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.opens());
        const std::string error = sharedObjectError();
        EXPECT_NE(error.find("The shared object " + c.object + " belongs to user 65534"), std::string::npos)
            << error;
    }
    // The window table's refusal is what a window that cannot be made says.
    EXPECT_NE(windowError().find(windows), std::string::npos) << windowError();
}

TEST_F(SharedTest, OursAreMadePrivateAndOfTheSizeAgreed)
{
    // Made 0600, whatever the umask says.
    const mode_t old = ::umask(0);
    auto fresh = SharedSection::open("fresh", 492);
    ::umask(old);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(sharedObjectError().empty());
    EXPECT_EQ(fresh->objectName(), session.folder() + "/fresh");
    struct stat st{};
    ASSERT_EQ(::lstat(fresh->objectName().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // Ours, but not as ours are made: not used, saying what it is.
    const std::string folder = session.folder();
    ASSERT_TRUE(makeObject(folder + "/odd", 100, 0600));
    ASSERT_TRUE(makeObject(folder + "/open", 576, 0644));
    ASSERT_EQ(::mkfifo((folder + "/pipe").c_str(), 0600), 0);
    ASSERT_TRUE(makeObject(folder + "/target", 576, 0600));
    ASSERT_EQ(::symlink((folder + "/target").c_str(), (folder + "/link").c_str()), 0);
    const struct {
        const char* name;
        const char* said;
    } refused[] = {
        {"odd", " has 100 bytes where 576 are expected"},
        {"open", " has mode 0644, open to other users"},
        {"pipe", " is not a plain file"},
        {"link", " is a symbolic link"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(SharedSection::open(r.name, 492), nullptr);
        EXPECT_NE(sharedObjectError().find(folder + "/" + r.name + r.said), std::string::npos) << sharedObjectError();
    }

    // One just made by another process of ours, not sized yet, is taken.
    ASSERT_TRUE(makeObject(folder + "/unsized", 0, 0600));
    auto taken = SharedSection::open("unsized", 492);
    ASSERT_TRUE(taken);
    static_cast<char*>(taken->data())[491] = 1;
}

// A section whose maker is slow is waited for and never set up again under
// it; one whose maker died half-way is set up by the next opener.
TEST_F(SharedTest, ASlowMakerKeepsItsSectionAndADeadOneLeavesItToTheNext)
{
    setSectionSetupWait(200ms);
    struct Restore {
        ~Restore() { setSectionSetupWait(2000ms); }
    } restore;

    // Slow: the maker is still in its initialiser when another opens.
    Event inInit, finish;
    std::atomic<int> inits{0};
    std::unique_ptr<SharedSection> made;
    std::thread maker([&] {
        made = SharedSection::open("slow", 64, [&](void* bytes, std::size_t) {
            ++inits;
            std::memset(bytes, 0x11, 64);
            inInit.set();
            finish.wait(10000);
            std::memset(bytes, 0x22, 64);
        });
    });
    ASSERT_EQ(inInit.wait(5000), kWaitObject0);
    EXPECT_EQ(SharedSection::open("slow", 64, [&](void* bytes, std::size_t) {
                  ++inits;
                  std::memset(bytes, 0x33, 64);
              }),
              nullptr);
    EXPECT_NE(sharedObjectError().find("is still being set up by process " + std::to_string(::getpid())),
              std::string::npos)
        << sharedObjectError();
    finish.set();
    maker.join();
    ASSERT_TRUE(made);
    auto later = SharedSection::open("slow", 64, [&](void*, std::size_t) { ++inits; });
    ASSERT_TRUE(later);
    EXPECT_FALSE(later->created());
    EXPECT_EQ(inits.load(), 1);
    EXPECT_EQ(static_cast<unsigned char*>(later->data())[63], 0x22) << "what the slow maker set up stands";

    // Dead: a maker killed inside its initialiser.
    {
        peer::Process dying({IPC_PEER, "make-and-hang", "dead"});
        ASSERT_EQ(dying.readLine(), "making");
        dying.kill();
    }
    auto next = SharedSection::open("dead", 64, [](void* bytes, std::size_t) { std::memset(bytes, 0x44, 64); });
    ASSERT_TRUE(next) << sharedObjectError();
    EXPECT_TRUE(next->created());
    EXPECT_EQ(static_cast<unsigned char*>(next->data())[0], 0x44);
}

} // namespace

#include <filesystem>

#include "platform/session.h"
#include "platform/session_rule.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(Session, NameFollowsTheEnvironment)
{
    testing_support::TempSession session;
    EXPECT_EQ(platform::sessionName(), session.name());
    EXPECT_EQ(platform::currentSession(), session.name());
    {
        testing_support::TempSession inner;
        EXPECT_EQ(platform::currentSession(), inner.name());
        ::setenv("ORVANE_SESSION", "a/b", 1);
        EXPECT_EQ(platform::currentSession(), "a_b");
        ::setenv("ORVANE_SESSION", "a/bc", 1);
        EXPECT_EQ(platform::currentSession(), "a_bc");
        ::setenv("ORVANE_SESSION", "..", 1);
        EXPECT_EQ(platform::currentSession(), "_..");
        ::setenv("ORVANE_SESSION", "", 1);
        EXPECT_EQ(platform::currentSession(), "default");
        ::unsetenv("ORVANE_SESSION");
        EXPECT_EQ(platform::currentSession(), "default");
    }
    EXPECT_EQ(platform::currentSession(), session.name());
}

// The rule as text (what the Windows client library follows from under
// Wine) names the folder the layer makes.
TEST(Session, TheRuleAsTextNamesTheFolderTheLayerMakes)
{
    testing_support::TempDir dir{"session-rule"};
    const fs::path runtime = dir.path() / "run";
    const fs::path tmp = dir.path() / "tmp";
    fs::create_directories(runtime);
    fs::create_directories(tmp);
    ::chmod(runtime.c_str(), 0700);
    const unsigned uid = ::geteuid();
    for (const std::string session : {"default", "a/b", "..", "orvane-test-1"}) {
        for (const char* rt : {runtime.c_str(), static_cast<const char*>(nullptr), "relative"}) {
            std::string error;
            const auto folder = platform::SessionFolder::open(rt, tmp.string(), uid, session, error);
            ASSERT_NE(folder, nullptr) << error;
            EXPECT_EQ(folder->path(), platform::session_rule::SessionFolder(rt, tmp.string(), uid, session))
                << session << " " << (rt ? rt : "(none)");
        }
    }
    EXPECT_EQ(platform::session_rule::SessionOf(nullptr), "default");
    EXPECT_EQ(platform::session_rule::SessionOf(""), "default");
    EXPECT_EQ(platform::session_rule::SessionOf("."), "_.");
}

// The session's folder as the rule finds it: the runtime folder when there
// is one, else a folder of the user's own in /tmp; what another user made
// first, or anything but a folder of this user's alone, is refused, saying
// what it is. Played in a folder standing for /tmp (sticky, open to all),
// the stranger being user 65534.
TEST(Session, TheFolderIsThisUsersAloneOrRefused)
{
    ORVANE_REQUIRE_OTHER_USER();
    const unsigned uid = ::geteuid();
    const std::string me = std::to_string(uid);
    struct Case {
        const char* what;
        bool runtime; // a runtime folder is given (else the /tmp rule)
        std::function<void(const fs::path& tmp, const fs::path& runtime)> before;
        const char* said; // empty: accepted
    };
    auto asStranger = [](const std::function<int()>& fn) { ASSERT_EQ(testing_support::runAsOtherUser(fn), 0); };
    const Case cases[] = {
        {"/tmp, nothing there", false, nullptr, ""},
        {"/tmp, made by the stranger", false,
         [&](const fs::path& tmp, const fs::path&) {
             const std::string dir = (tmp / ("orvane-" + me)).string();
             asStranger([&] { return ::mkdir(dir.c_str(), 0777) == 0 && ::chmod(dir.c_str(), 0777) == 0 ? 0 : 1; });
         },
         "belongs to user 65534"},
        {"/tmp, made private by the stranger", false,
         [&](const fs::path& tmp, const fs::path&) {
             const std::string dir = (tmp / ("orvane-" + me)).string();
             asStranger([&] { return ::mkdir(dir.c_str(), 0700) == 0 ? 0 : 1; });
         },
         "belongs to user 65534"},
        {"/tmp, a link to the stranger's folder", false,
         [&](const fs::path& tmp, const fs::path&) {
             const std::string theirs = (tmp / "theirs").string();
             const std::string link = (tmp / ("orvane-" + me)).string();
             asStranger([&] {
                 return ::mkdir(theirs.c_str(), 0777) == 0 && ::symlink(theirs.c_str(), link.c_str()) == 0 ? 0 : 1;
             });
         },
         "is a symbolic link to "},
        {"/tmp, the stranger's link to a folder of ours", false,
         [&](const fs::path& tmp, const fs::path&) {
             fs::create_directory(tmp / "ours");
             ::chmod((tmp / "ours").c_str(), 0700);
             const std::string ours = (tmp / "ours").string();
             const std::string link = (tmp / ("orvane-" + me)).string();
             asStranger([&] { return ::symlink(ours.c_str(), link.c_str()) == 0 ? 0 : 1; });
         },
         "is a symbolic link to "},
        {"/tmp, a file of the stranger's", false,
         [&](const fs::path& tmp, const fs::path&) {
             const std::string file = (tmp / ("orvane-" + me)).string();
             asStranger([&] {
                 const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
                 return fd >= 0 && ::close(fd) == 0 ? 0 : 1;
             });
         },
         "is not a folder"},
        {"/tmp, ours but open to others", false,
         [&](const fs::path& tmp, const fs::path&) {
             fs::create_directory(tmp / ("orvane-" + me));
             ::chmod((tmp / ("orvane-" + me)).c_str(), 0755);
         },
         "has mode 0755, open to other users"},
        {"runtime folder, nothing there", true, nullptr, ""},
        {"runtime folder of the stranger", true,
         [&](const fs::path&, const fs::path& runtime) { ::chown(runtime.c_str(), 65534, 65534); },
         "belongs to user 65534"},
        {"runtime folder others may write in", true,
         [&](const fs::path&, const fs::path& runtime) { ::chmod(runtime.c_str(), 0777); },
         "other users may write in it"},
        {"runtime folder with a link for ours", true,
         [&](const fs::path& tmp, const fs::path& runtime) {
             fs::create_directory(tmp / "elsewhere");
             fs::create_directory_symlink(tmp / "elsewhere", runtime / "orvane");
         },
         "is a symbolic link to "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempDir root{"session-rule"};
        ::chmod(root.path().c_str(), 0755); // the stranger may pass through
        const fs::path tmp = root.file("tmp");
        const fs::path runtime = root.file("runtime");
        fs::create_directory(tmp);
        ::chmod(tmp.c_str(), 01777);
        fs::create_directory(runtime);
        ::chmod(runtime.c_str(), 0700);
        if (c.before)
            c.before(tmp, runtime);
        std::string error;
        // Made 0700 whatever the umask says.
        const mode_t old = ::umask(0);
        const auto folder =
            platform::SessionFolder::open(c.runtime ? runtime.c_str() : nullptr, tmp.string(), uid, "s", error);
        ::umask(old);
        if (*c.said == '\0') {
            ASSERT_TRUE(folder) << error;
            const fs::path expected = c.runtime ? runtime / "orvane" / "s" : tmp / ("orvane-" + me) / "s";
            EXPECT_EQ(folder->path(), expected.string());
            for (const fs::path& made : {expected.parent_path(), expected}) {
                struct stat st{};
                ASSERT_EQ(::lstat(made.c_str(), &st), 0) << made;
                EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
                EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
                EXPECT_EQ(st.st_uid, uid) << made;
            }
            EXPECT_EQ(folder->objectPath("a/b"), expected.string() + "/a_b");
        } else {
            EXPECT_FALSE(folder);
            EXPECT_NE(error.find(c.said), std::string::npos) << error;
            EXPECT_NE(error.find(c.runtime ? runtime.string() : (tmp / ("orvane-" + me)).string()),
                      std::string::npos)
                << error;
        }
    }
}

TEST(Session, ARelativeRuntimeFolderIsNoneAndNamesStayInside)
{
    testing_support::TempDir root{"session-rule"};
    std::string error;
    const auto folder = platform::SessionFolder::open("relative/run", root.path().string(), ::geteuid(), "..", error);
    ASSERT_TRUE(folder) << error;
    EXPECT_EQ(folder->path(), (root.path() / ("orvane-" + std::to_string(::geteuid())) / "_..").string());
}

// A socket whose path would not fit an address is reached through the
// folder's descriptor.
TEST(Session, LongSocketPathsGoThroughTheFoldersDescriptor)
{
    testing_support::TempDir root{"session-rule"};
    std::string error;
    const std::string longName(90, 's');
    const auto folder = platform::SessionFolder::open(nullptr, root.path().string(), ::geteuid(), longName, error);
    ASSERT_TRUE(folder) << error;
    ASSERT_GT(folder->objectPath("ipc.1.abc").size(), 107u);
    const std::string address = folder->socketPath("ipc.1.abc");
    ASSERT_FALSE(address.empty());
    EXPECT_EQ(address.rfind("/proc/self/fd/", 0), 0u) << address;
    EXPECT_EQ(folder->socketPath(std::string(120, 'x')), "");
}

} // namespace
