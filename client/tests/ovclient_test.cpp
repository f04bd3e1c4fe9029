#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/ovclient.h"
#include "testing/client_process.h"
#include "platform/messages.h"
#include "platform/modules.h"
#include "platform/shared.h"
#include "platform/sync.h"
#include "testing/other_user.h"
#include "testing/temp_dir.h"
#include "testing/temp_session.h"

using namespace std::chrono_literals;
using testing_support::ClientProcess;

namespace {

const std::string kLibrary = OVCLIENT_LIBRARY;
const std::string kBin = OVCLIENT_BIN;

// The library as the test process loads it: by name, as every client does.
struct Lib {
    platform::Module module = *platform::Module::load(kLibrary);
    template <typename F>
    F fn(const char* name) const
    {
        auto f = module.function<F>(name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    OV_GetData_t getData = fn<OV_GetData_t>("OV_GetData");
    OV_QueryVersion_t queryVersion = fn<OV_QueryVersion_t>("OV_QueryVersion");
    OV_GetParameter_t getParam = fn<OV_GetParameter_t>("OV_GetParameter");
    OV_SetParameter_t setParam = fn<OV_SetParameter_t>("OV_SetParameter");
    OV_Command0_t recenter = fn<OV_Command0_t>("OV_ReCenter");
    OV_Command16_t requestData = fn<OV_Command16_t>("OV_RequestData");
    OVPriv_SetData_t setData = fn<OVPriv_SetData_t>("OVPriv_SetData");
    OVPriv_SetVersion_t setVersion = fn<OVPriv_SetVersion_t>("OVPriv_SetVersion");
    OVPriv_SetLastError_t setLastError = fn<OVPriv_SetLastError_t>("OVPriv_SetLastError");
    OVPriv_GetLastError_t getLastError = fn<OVPriv_GetLastError_t>("OVPriv_GetLastError");
    OVPriv_SetParameter_t privSetParam = fn<OVPriv_SetParameter_t>("OVPriv_SetParameter");
    OVPriv_ClientNotify_t notify = fn<OVPriv_ClientNotify_t>("OVPriv_ClientNotify");
};
Lib& lib()
{
    static Lib l;
    return l;
}

// A stand-in for the main program's command window: answers each command
// with the code `answer` returns, through the library's last error and as
// the message's result.
class TestServer {
public:
    using Answer = std::function<int(std::uint32_t code, std::uint32_t arg)>;
    explicit TestServer(Answer answer = {}, bool pump = true) : answer_(std::move(answer))
    {
        thread_ = std::thread([this, pump] {
            hwnd_ = platform::createWindow({"OrvaneTest", "Orvane", true},
                                           [this](platform::HWND, platform::UINT m, platform::WPARAM w,
                                                  platform::LPARAM l) -> platform::LRESULT {
                                               if (m == OV_COMMAND_MESSAGE) {
                                                   const auto code = static_cast<std::uint32_t>(w);
                                                   const auto arg = static_cast<std::uint32_t>(l);
                                                   {
                                                       std::lock_guard lock(mutex_);
                                                       commands_.emplace_back(code, arg);
                                                   }
                                                   // As the main program does: the result in
                                                   // the last-error word and as the answer.
                                                   const int result = answer_ ? answer_(code, arg) : 0;
                                                   lib().setLastError(result);
                                                   return result;
                                               }
                                               return 0;
                                           });
            ready_.set();
            if (!pump) {
                release_.wait(10000);
            } else {
                platform::Msg msg;
                while (platform::getMessage(msg) != 0)
                    platform::dispatchMessage(msg);
            }
            platform::destroyWindow(hwnd_);
        });
        ready_.wait(5000);
    }
    ~TestServer()
    {
        release();
        platform::postMessage(hwnd_, platform::WM_QUIT, 0, 0);
        thread_.join();
    }
    void release() { release_.set(); }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> commands()
    {
        std::lock_guard lock(mutex_);
        return commands_;
    }

private:
    Answer answer_;
    platform::Event ready_;
    platform::Event release_;
    std::atomic<platform::HWND> hwnd_{0};
    std::mutex mutex_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> commands_;
    std::thread thread_;
};

class OVClientTest : public ::testing::Test {
protected:
    testing_support::TempSession session;
    ClientProcess spawn(const std::string& exe) { return ClientProcess(kBin + "/" + exe, kLibrary); }
};

TEST_F(OVClientTest, WithoutMainProgramEveryCommandAndDataExportAnswersOne)
{
    ClientProcess c = spawn("Other.exe");
    ASSERT_TRUE(c.ready());
    c.ask("window");
    for (const char* cmd : {"regwin", "unreg", "profile 2302", "request 119", "start", "stop", "cursoron",
                            "cursoroff", "recenter"})
        EXPECT_EQ(c.ask(cmd), "1") << cmd;
    EXPECT_EQ(c.ask("getdata").substr(0, 2), "1 ");
    EXPECT_EQ(c.ask("version"), "1 0");
    // Parameters are plain words of the section, there with or without it.
    EXPECT_EQ(c.ask("getparam 0"), "0 0");

    OVPosePacket p{};
    EXPECT_EQ(lib().setData(&p), OV_NO_SERVER);
}

TEST_F(OVClientTest, VersionAndResultsComeBackAcrossProcesses)
{
    TestServer server([](std::uint32_t code, std::uint32_t arg) {
        if (code == OV_CMD_REGISTER_WINDOW)
            return OV_ALREADY_REGISTERED;
        if (code == OV_CMD_REGISTER_PROFILE && arg == 0)
            return OV_PROFILE_REFUSED;
        return OV_OK;
    });
    ClientProcess c = spawn("Other.exe");
    ASSERT_TRUE(c.ready());
    EXPECT_EQ(c.ask("version"), "0 256");
    lib().setVersion(0x400);
    EXPECT_EQ(c.ask("version"), "0 1024");
    EXPECT_EQ(c.ask("regwin 1234"), "7");
    EXPECT_EQ(c.ask("profile 0"), "8");
    EXPECT_EQ(c.ask("profile 2302"), "0");
    EXPECT_EQ(c.ask("request 119"), "0");
    EXPECT_EQ(c.ask("cursoroff"), "0");
    EXPECT_EQ(c.ask("unreg"), "0");
    const auto cmds = server.commands();
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{
        {1020, 1234}, {1010, 0}, {1010, 2302}, {1030, 119}, {3020, 0}, {1021, 0}};
    EXPECT_EQ(cmds, expected);
}

TEST_F(OVClientTest, ExecutableNameRules)
{
    TestServer server([](std::uint32_t code, std::uint32_t) {
        return code == OV_CMD_REGISTER_PROFILE ? OV_PROFILE_REFUSED : OV_OK;
    });
    {
        ClientProcess lockOn = spawn("LockOn.exe");
        ASSERT_TRUE(lockOn.ready());
        EXPECT_EQ(lockOn.ask("profile 0"), "8");
        EXPECT_EQ(lockOn.ask("profile 5"), "8");
        EXPECT_EQ(lockOn.ask("start"), "0"); // not in the table: no registration
    }
    {
        ClientProcess other = spawn("Other.exe");
        ASSERT_TRUE(other.ready());
        EXPECT_EQ(other.ask("profile 0"), "8");
    }
    {
        // Registers 4701 first; the start's own result comes back, though
        // the registration was refused.
        ClientProcess trainz = spawn("Trainz.exe");
        ASSERT_TRUE(trainz.ready());
        EXPECT_EQ(trainz.ask("start"), "0");
    }
    {
        // Names compare without case.
        ClientProcess lockOn = spawn("lockon.EXE");
        ClientProcess trainz = spawn("TRAINZ.exe");
        ASSERT_TRUE(lockOn.ready() && trainz.ready());
        EXPECT_EQ(lockOn.ask("profile 0"), "8");
        EXPECT_EQ(trainz.ask("start"), "0");
    }
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{
        {1010, 1002}, {1010, 5}, {2010, 0}, {1010, 0}, {1010, 4701}, {2010, 0},
        {1010, 1002}, {1010, 4701}, {2010, 0}};
    EXPECT_EQ(server.commands(), expected);
}

TEST_F(OVClientTest, ParametersAreReadOnlyExceptClearingTheRecentreRequest)
{
    Lib& l = lib();
    std::int32_t v = -1;
    EXPECT_EQ(l.getParam(3, &v), OV_BAD_ARGUMENT);
    EXPECT_EQ(l.getParam(-1, &v), OV_BAD_ARGUMENT);
    EXPECT_EQ(l.getParam(0, nullptr), OV_BAD_ARGUMENT);
    EXPECT_EQ(l.privSetParam(5, 9), 3);   // index - 2, nothing stored
    EXPECT_EQ(l.privSetParam(-3, 9), -5);
    EXPECT_EQ(l.privSetParam(0, 1), 1);
    EXPECT_EQ(l.privSetParam(1, 1), 1);
    EXPECT_EQ(l.privSetParam(2, 1), 1);
    EXPECT_EQ(l.setParam(0, 0), OV_READ_ONLY);
    EXPECT_EQ(l.setParam(1, 5), OV_READ_ONLY);
    EXPECT_EQ(l.setParam(2, 1), OV_BAD_ARGUMENT);
    EXPECT_EQ(l.setParam(3, 0), OV_BAD_ARGUMENT);

    ClientProcess c = spawn("Other.exe");
    ASSERT_TRUE(c.ready());
    EXPECT_EQ(c.ask("getparam 0"), "0 1");
    EXPECT_EQ(c.ask("getparam 1"), "0 1");
    EXPECT_EQ(c.ask("getparam 2"), "0 1");
    EXPECT_EQ(c.ask("setparam 2 0"), "0");
    EXPECT_EQ(c.ask("getparam 2"), "0 0");
    EXPECT_EQ(c.ask("setparam 1 0"), "9");
    EXPECT_EQ(c.ask("getparam 1"), "0 1");
}

TEST_F(OVClientTest, NotifyTypesSelectSlots)
{
    TestServer server;
    Lib& l = lib();
    OVPosePacket zero{};
    ASSERT_EQ(l.setData(&zero), OV_OK);
    struct Case {
        std::uint16_t type;
        int result;
        int slot;
    };
    const Case cases[] = {{1, 0, 0},   {2, 0, 1},   {4, 0, 2},    {8, 3, -1},   {16, 0, 3},     {64, 0, 5},
                          {128, 0, 6}, {1024, 0, 9}, {32768, 0, 14}, {3, 3, -1}, {0, 3, -1}, {0x8001, 3, -1}};
    std::uint16_t status = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(l.notify(c.type, 7), c.result) << c.type;
        OVPosePacket p{};
        ASSERT_EQ(l.getData(&p), OV_OK);
        if (c.slot >= 0) {
            status = static_cast<std::uint16_t>(status | c.type);
            EXPECT_EQ(p.value[c.slot], 7.0f) << c.type;
        }
        EXPECT_EQ(p.status, status) << c.type;
    }
    EXPECT_EQ(l.notify(1024, 65535), 0);
    OVPosePacket p{};
    l.getData(&p);
    EXPECT_EQ(p.value[9], 65535.0f);
}

TEST_F(OVClientTest, RecordReachesAnotherProcessExactly)
{
    TestServer server;
    OVPosePacket rec{};
    rec.frame = 32766;
    for (int i = 0; i < 15; ++i)
        rec.value[i] = i < 6 ? static_cast<float>(i * 100 - 250) + 0.5f : 0.0f;
    ASSERT_EQ(lib().setData(&rec), OV_OK);
    ClientProcess c = spawn("Other.exe");
    ASSERT_TRUE(c.ready());
    EXPECT_EQ(c.ask("getdata"), "0 0 32766 0 -249.5 -149.5 -49.5 50.5 150.5 250.5 0 0 0 0 0 0 0 0 0");

    // Null pointers are refused, not written through.
    EXPECT_EQ(lib().getData(nullptr), OV_BAD_ARGUMENT);
    EXPECT_EQ(lib().queryVersion(nullptr), OV_BAD_ARGUMENT);
    EXPECT_EQ(lib().setData(nullptr), OV_BAD_ARGUMENT);
}

TEST_F(OVClientTest, APoseSectionOfAnotherUserIsNeitherWrittenNorRead)
{
    // No other user can enter the session's folder; a section of theirs
    // there (placed by root), open to all and of our size, still is not
    // used: the poses would be theirs to read and forge.
    ORVANE_REQUIRE_OTHER_USER();
    const std::string object = session.folder() + "/OVClient";
    ASSERT_TRUE(testing_support::placeObjectOfOtherUser(object, 576));
    TestServer server;

    // The user's program does not publish into it, and says which object
    // it refused on its error output.
    testing_support::TempDir dir{"ovclient-refused"};
    const int saved = ::dup(2);
    const int errors = ::open(dir.file("errors.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errors, 0);
    ::dup2(errors, 2);
    OVPosePacket rec{};
    rec.frame = 77;
    rec.value[0] = 12.5f;
    const int published = lib().setData(&rec);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(errors);
    EXPECT_EQ(published, OV_NO_SERVER);
    std::ifstream in(dir.file("errors.txt"));
    const std::string said{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(said.find("OVClient: The shared object " + object + " belongs to user 65534"), std::string::npos)
        << said;

    // A game of the user does not read it either.
    ClientProcess c = spawn("Other.exe");
    ASSERT_TRUE(c.ready());
    EXPECT_EQ(c.ask("getdata").substr(0, 2), "1 ");
    // And the other user's object holds nothing of ours.
    std::ifstream file(object, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(bytes.size(), 576u);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char b) { return b == 0; }));
}

// The record's mutex is the writers' alone: a process holding it (stopped,
// or dead) costs a writer its 25 ms wait, and readers nothing.
TEST_F(OVClientTest, AHeldMutexHoldsUpWritersOnlyAndADeadHolderIsRecovered)
{
    TestServer server;
    OVPosePacket rec{};
    rec.frame = 5;
    ASSERT_EQ(lib().setData(&rec), OV_OK);
    ClientProcess holder = spawn("Other.exe");
    ASSERT_TRUE(holder.ready());
    ASSERT_EQ(holder.ask("hold"), "held");
    ASSERT_EQ(::kill(holder.pid(), SIGSTOP), 0);

    OVPosePacket out{};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(lib().getData(&out), OV_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20ms) << "a read waited";
    EXPECT_EQ(out.frame, 5);
    ClientProcess reader = spawn("Other.exe");
    ASSERT_TRUE(reader.ready());
    EXPECT_EQ(reader.ask("getdata").substr(0, 6), "0 0 5 ");

    rec.frame = 6;
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(lib().setData(&rec), OV_MUTEX_TIMEOUT);
    const auto waited = std::chrono::steady_clock::now() - t1;
    EXPECT_GE(waited, 20ms);
    EXPECT_LT(waited, 250ms);
    EXPECT_EQ(lib().getData(&out), OV_OK);
    EXPECT_EQ(out.frame, 5) << "unchanged";
    // A client's notify takes no mutex: it is not held up either.
    const auto t2 = std::chrono::steady_clock::now();
    EXPECT_EQ(lib().notify(1, 7), OV_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - t2, 20ms) << "a notify waited";
    EXPECT_EQ(lib().getData(&out), OV_OK);
    EXPECT_EQ(out.value[0], 7.0f);
    EXPECT_EQ(out.status, 1);

    ::kill(holder.pid(), SIGCONT);
    holder.tell("die");
    holder.wait();
    EXPECT_EQ(lib().setData(&rec), OV_OK);
    EXPECT_EQ(reader.ask("getdata").substr(0, 6), "0 0 6 ");
}

// What the library maps, for the tests that look at the record's sequence.
std::unique_ptr<platform::SharedSection> Mapping()
{
    return platform::SharedSection::open(OV_SECTION_NAME, sizeof(OVClientMapping), OVInitSharedSection);
}

// A writer that stopped (or died) half-way through the record: readers are
// told it is busy within the record's wait, never hold a half-written copy,
// and the next writer makes the record whole again.
TEST_F(OVClientTest, ARecordLeftHalfWrittenIsBusyUntilTheNextWrite)
{
    TestServer server;
    OVPosePacket rec{};
    rec.frame = 9;
    ASSERT_EQ(lib().setData(&rec), OV_OK);
    auto mapping = Mapping();
    ASSERT_TRUE(mapping);
    auto& m = *static_cast<OVClientMapping*>(mapping->data());
    std::atomic_ref<std::uint32_t>(m.poseSequence).fetch_add(1); // odd: a writer at work
    OVPosePacket out{};
    out.frame = 999;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(lib().getData(&out), OV_MUTEX_TIMEOUT);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, 20ms);
    EXPECT_LT(waited, 250ms);
    EXPECT_EQ(out.frame, 999) << "nothing copied";

    rec.frame = 10;
    ASSERT_EQ(lib().setData(&rec), OV_OK);
    EXPECT_EQ(std::atomic_ref<std::uint32_t>(m.poseSequence).load() % 2, 0u);
    EXPECT_EQ(lib().getData(&out), OV_OK);
    EXPECT_EQ(out.frame, 10);
}

// Readers on other threads never see a record torn between two writes:
// every record written has all its values equal to its frame number.
TEST_F(OVClientTest, ReadersNeverSeeATornRecord)
{
    TestServer server;
    std::atomic<bool> stop{false};
    std::atomic<long> torn{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            OVPosePacket p{};
            while (!stop.load()) {
                if (lib().getData(&p) != OV_OK)
                    continue;
                reads.fetch_add(1);
                for (float v : p.value)
                    if (v != static_cast<float>(p.frame)) {
                        torn.fetch_add(1);
                        break;
                    }
            }
        });
    // At least 20000 records, and on until the readers (on a loaded machine
    // perhaps not running at first) have read a good many of them.
    OVPosePacket rec{};
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (int i = 1; i <= 20000 || (reads.load() < 5000 && std::chrono::steady_clock::now() < until); ++i) {
        rec.frame = static_cast<std::uint16_t>(i % 30000 + 1);
        for (float& v : rec.value)
            v = rec.frame;
        if (lib().setData(&rec) != OV_OK) {
            ADD_FAILURE() << "write " << i << " failed";
            break;
        }
    }
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

// Clients notifying values while the main program writes record after
// record: a reader that sees a slot's bit sees a notified value in the slot,
// the other slots are always the written record's, and a notify that
// returned is in the record until the next write (a write that came in the
// middle of it does not swallow it).
TEST_F(OVClientTest, NotifiesAmongWritesNeverShowABitWithoutItsValue)
{
    TestServer server;
    constexpr float kNotified = 40000.0f; // notified values are at least this; frames far below
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, bitWithoutValue{0}, torn{0}, notifies{0}, lost{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            OVPosePacket p{};
            while (!stop.load()) {
                if (lib().getData(&p) != OV_OK)
                    continue;
                reads.fetch_add(1);
                if ((p.status & 1024) != 0 && p.value[9] < kNotified)
                    bitWithoutValue.fetch_add(1);
                for (int i = 0; i < 15; ++i)
                    if (i != 9 && p.value[i] != static_cast<float>(p.frame)) {
                        torn.fetch_add(1);
                        break;
                    }
            }
        });
    threads.emplace_back([&] {
        for (std::uint32_t n = 0; !stop.load(); ++n) {
            const auto value = static_cast<std::uint16_t>(40000 + n % 25000);
            if (lib().notify(1024, value) != OV_OK)
                continue;
            notifies.fetch_add(1);
        }
    });
    OVPosePacket rec{};
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (int i = 1; i <= 20000 || ((reads.load() < 5000 || notifies.load() < 5000) &&
                                   std::chrono::steady_clock::now() < until);
         ++i) {
        rec.frame = static_cast<std::uint16_t>(i % 30000 + 1);
        for (float& v : rec.value)
            v = rec.frame;
        ASSERT_EQ(lib().setData(&rec), OV_OK);
    }
    stop = true;
    for (auto& t : threads)
        t.join();
    // With no write after it, a notify stays.
    for (std::uint16_t v = 50000; v < 50100; ++v) {
        ASSERT_EQ(lib().notify(1024, v), OV_OK);
        OVPosePacket p{};
        ASSERT_EQ(lib().getData(&p), OV_OK);
        lost += (p.status & 1024) == 0 || p.value[9] != static_cast<float>(v);
    }
    std::printf("%ld reads, %ld notifies among the writes\n", reads.load(), notifies.load());
    EXPECT_EQ(bitWithoutValue.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(lost.load(), 0);
    EXPECT_GT(notifies.load(), 0);
}

// A pose read makes no system call: in a child that the kernel kills at any
// call but read, write and exit (seccomp's strict mode), a thousand reads
// all answer OK.
TEST_F(OVClientTest, APoseReadMakesNoSystemCall)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread checker's own runtime makes calls of its own in a forked child";
#endif
    TestServer server;
    OVPosePacket rec{};
    rec.frame = 3;
    ASSERT_EQ(lib().setData(&rec), OV_OK);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OVPosePacket p{};
        // Once before: the library may look for the command window now.
        lib().getData(&p);
        if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0)
            ::syscall(SYS_exit, 2);
        std::int32_t failed = 0;
        for (int i = 0; i < 1000; ++i)
            failed += lib().getData(&p) != OV_OK || p.frame != 3;
        [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &failed, sizeof failed);
        ::syscall(SYS_exit, 0);
    }
    ::close(pipeFds[1]);
    std::int32_t failed = -1;
    const ssize_t n = ::read(pipeFds[0], &failed, sizeof failed);
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                   << ": a read made a system call";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(n, static_cast<ssize_t>(sizeof failed));
    EXPECT_EQ(failed, 0);
}

// A client registered with a command window that went away (its program
// ended, or ended and started again) is told so on every call but a new
// registration, and is served again once it registers with the new one.
TEST_F(OVClientTest, AClientOfAProgramThatWentAwayHearsOneUntilItRegistersAgain)
{
    auto first = std::make_unique<TestServer>();
    ClientProcess game = spawn("Other.exe");
    ClientProcess reader = spawn("Other.exe"); // never registers
    ASSERT_TRUE(game.ready() && reader.ready());
    ASSERT_EQ(game.ask("regwin 77"), "0");
    OVPosePacket rec{};
    rec.frame = 1;
    ASSERT_EQ(lib().setData(&rec), OV_OK);
    EXPECT_EQ(game.ask("getdata").substr(0, 4), "0 0 ");

    first.reset();
    TestServer second;
    ASSERT_EQ(lib().setData(&rec), OV_OK);
    EXPECT_EQ(reader.ask("getdata").substr(0, 4), "0 0 ");
    EXPECT_EQ(game.ask("getdata").substr(0, 2), "1 ");
    for (const char* command : {"request 119", "start", "stop", "cursoron", "recenter", "unreg"})
        EXPECT_EQ(game.ask(command), "1") << command;
    EXPECT_EQ(game.ask("getdata").substr(0, 2), "1 ") << "an unregister did not end what is gone";
    EXPECT_EQ(game.ask("regwin 78"), "0");
    EXPECT_EQ(game.ask("getdata").substr(0, 4), "0 0 ");
    EXPECT_EQ(game.ask("request 119"), "0");
    // Unregistered, it reads as any client does.
    EXPECT_EQ(game.ask("unreg"), "0");
    EXPECT_EQ(game.ask("getdata").substr(0, 4), "0 0 ");
}

TEST_F(OVClientTest, CommandsOfTwoClientsNeverInterleave)
{
    // The server answers a data request with its flags, after a pause that
    // lets the other client's command arrive meanwhile.
    TestServer server([](std::uint32_t code, std::uint32_t arg) {
        if (code != OV_CMD_REQUEST_DATA)
            return 0;
        lib().setLastError(static_cast<int>(arg));
        std::this_thread::sleep_for(200us);
        return static_cast<int>(arg);
    });
    ClientProcess a = spawn("Other.exe");
    ClientProcess b = spawn("Other.exe");
    ASSERT_TRUE(a.ready() && b.ready());
    a.tell("spam 11 300");
    b.tell("spam 22 300");
    EXPECT_EQ(a.readLine(), "0");
    EXPECT_EQ(b.readLine(), "0");
}

TEST_F(OVClientTest, SendThatFailsMidCallIsNotSuccess)
{
    // A command window whose thread ends without handling the command.
    auto server = std::make_unique<TestServer>(TestServer::Answer{}, false);
    ClientProcess c = spawn("Other.exe");
    ASSERT_TRUE(c.ready());
    c.tell("recenter");
    std::this_thread::sleep_for(50ms);
    server->release();
    EXPECT_EQ(c.readLine(), "1");
    server.reset();
    EXPECT_EQ(c.ask("recenter"), "1");
}

} // namespace
