// The program's end of the Windows games' channel, met by clients written
// here over plain TCP (the Windows client library speaks the same, from
// under Wine: its end-to-end tests are client/tests/wine/): only this
// user's connections that know the keys are let in, each command reaches
// the command window as sent by the client's own process, and the channel
// ends cleanly with its file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/ovclient.h"
#include "client/windows_channel.h"
#include "engine/WindowsClients.h"
#include "platform/messages.h"
#include "platform/sync.h"
#include "testing/other_user.h"
#include "testing/temp_session.h"

using namespace std::chrono_literals;
namespace channel = ovclient::channel;

namespace {

// A command window of the test's own, on a thread that pumps it: records
// each command with its sender and answers with the code's last digit.
class CommandWindow {
public:
    struct Seen {
        std::uint32_t code;
        std::uint32_t argument;
        int sender;
    };

    CommandWindow()
    {
        thread_ = std::thread([this] {
            hwnd_ = platform::createWindow({"TestCommand", "Test command window", true},
                                           [this](platform::HWND, platform::UINT message, platform::WPARAM w,
                                                  platform::LPARAM l) -> platform::LRESULT {
                                               if (message != OV_COMMAND_MESSAGE)
                                                   return 0;
                                               std::lock_guard lock(mutex_);
                                               seen_.push_back({static_cast<std::uint32_t>(w),
                                                                static_cast<std::uint32_t>(l),
                                                                platform::messageSenderPid()});
                                               return static_cast<platform::LRESULT>(w % 10);
                                           });
            ready_.set();
            platform::Msg m;
            while (platform::getMessage(m) != 0)
                platform::dispatchMessage(m);
            platform::destroyWindow(hwnd_);
        });
        ready_.wait(5000);
    }
    ~CommandWindow()
    {
        platform::postMessage(hwnd_, platform::WM_QUIT, 0, 0);
        thread_.join();
    }
    platform::HWND hwnd() const { return hwnd_; }
    std::vector<Seen> seen()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    platform::Event ready_;
    std::atomic<platform::HWND> hwnd_{0};
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::thread thread_;
};

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int Connect(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

// Reads up to `size` bytes (fewer at the connection's end): how many.
ssize_t ReadUpTo(int fd, void* out, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, static_cast<char*>(out) + got, size - got, 0);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// A client as the Windows library is one: connects, checks the program's
// hello, answers with its key, and sends commands. -1 when it was not let in.
int Join(const channel::Contact& c, const channel::Key& clientKey)
{
    const int fd = Connect(c.port);
    if (fd < 0)
        return -1;
    std::uint8_t hello[channel::kHelloBytes];
    char accepted[4];
    const auto mine = channel::Hello(channel::kClientHello, clientKey);
    if (ReadUpTo(fd, hello, sizeof hello) != static_cast<ssize_t>(sizeof hello) ||
        !channel::IsHello(hello, channel::kServerHello, c.serverKey) ||
        ::send(fd, mine.data(), mine.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(mine.size()) ||
        ReadUpTo(fd, accepted, 4) != 4 || std::memcmp(accepted, channel::kAccepted, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<channel::Reply> Command(int fd, std::uint32_t code, std::uint32_t argument)
{
    const channel::Request r{code, argument};
    channel::Reply reply{};
    if (::send(fd, &r, sizeof r, MSG_NOSIGNAL) != sizeof r || ReadUpTo(fd, &reply, sizeof reply) != sizeof reply)
        return std::nullopt;
    return reply;
}

class WindowsClientsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(window.hwnd(), 0u);
        WindowsClientChannel::Options o;
        o.handshakeWait = 1000ms;
        link = WindowsClientChannel::Start(window.hwnd(), o);
        ASSERT_NE(link, nullptr);
        const auto c = channel::ParseContact(ReadFile(link->File()));
        ASSERT_TRUE(c.has_value());
        contact = *c;
    }

    testing_support::TempSession session;
    CommandWindow window;
    std::unique_ptr<WindowsClientChannel> link;
    channel::Contact contact;
};

TEST_F(WindowsClientsTest, TheFileIsTheUsersAloneAndNamesThePortAndFreshKeys)
{
    EXPECT_EQ(std::filesystem::path(link->File()).parent_path().string(), session.folder());
    struct stat st{};
    ASSERT_EQ(::stat(link->File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(contact.port, link->Port());
    EXPECT_NE(contact.clientKey, contact.serverKey);
    EXPECT_NE(contact.clientKey, channel::Key{});

    // Another start: other keys; the end takes the file with it.
    const std::string file = link->File();
    link.reset();
    EXPECT_FALSE(std::filesystem::exists(file));
    link = WindowsClientChannel::Start(window.hwnd());
    ASSERT_NE(link, nullptr);
    const auto again = channel::ParseContact(ReadFile(link->File()));
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(again->clientKey, contact.clientKey);
    EXPECT_NE(again->serverKey, contact.serverKey);
}

TEST_F(WindowsClientsTest, EachCommandReachesTheWindowAsSentByTheClientsOwnProcess)
{
    // The client is another process: its commands are its own.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = Join(contact, contact.clientKey);
        int status = fd < 0 ? 10 : 0;
        if (fd >= 0) {
            const auto a = Command(fd, OV_CMD_REQUEST_DATA, 119);
            const auto b = Command(fd, OV_CMD_START_DATA, 0);
            status = a && b && a->handled == 1 && a->result == 0 && b->result == 0 ? 0 : 11;
        }
        char c = static_cast<char>(status);
        [[maybe_unused]] ssize_t n = ::write(ready[1], &c, 1);
        ::_exit(status);
    }
    ::close(ready[1]);
    char c = 1;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(c, 0);
    const auto seen = window.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].code, static_cast<std::uint32_t>(OV_CMD_REQUEST_DATA));
    EXPECT_EQ(seen[0].argument, 119u);
    EXPECT_EQ(seen[0].sender, child);
    EXPECT_EQ(seen[1].code, static_cast<std::uint32_t>(OV_CMD_START_DATA));
    EXPECT_EQ(seen[1].sender, child);

    // One from this process is this process's; a window registration that
    // names a window of the program's own is taken for none.
    const int fd = Join(contact, contact.clientKey);
    ASSERT_GE(fd, 0);
    const auto r = Command(fd, OV_CMD_REGISTER_WINDOW, window.hwnd());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->result, 0);
    const auto last = window.seen().back();
    EXPECT_EQ(last.code, static_cast<std::uint32_t>(OV_CMD_REGISTER_WINDOW));
    EXPECT_EQ(last.argument, 0u);
    EXPECT_EQ(last.sender, ::getpid());
    EXPECT_EQ(Command(fd, OV_CMD_REGISTER_WINDOW, 0x4400001)->result, 0);
    EXPECT_EQ(window.seen().back().argument, 0x4400001u) << "an X11 window id goes on as it is";
    ::close(fd);
}

TEST_F(WindowsClientsTest, WithoutTheKeysNothingReachesTheWindow)
{
    struct Case {
        const char* what;
        std::function<void(int fd)> act;
    };
    channel::Key wrong = contact.clientKey;
    wrong[7] ^= 0x20;
    const Case cases[] = {
        {"a wrong key", [&](int fd) {
             const auto h = channel::Hello(channel::kClientHello, wrong);
             ::send(fd, h.data(), h.size(), MSG_NOSIGNAL);
         }},
        {"the server's key", [&](int fd) {
             const auto h = channel::Hello(channel::kClientHello, contact.serverKey);
             ::send(fd, h.data(), h.size(), MSG_NOSIGNAL);
         }},
        {"a command for a hello", [&](int fd) {
             const channel::Request r[3] = {{OV_CMD_UNREGISTER_WINDOW, 0}, {OV_CMD_STOP_DATA, 0}, {0, 0}};
             ::send(fd, r, sizeof r, MSG_NOSIGNAL);
         }},
        {"half a hello, then silence", [&](int fd) {
             const auto h = channel::Hello(channel::kClientHello, contact.clientKey);
             ::send(fd, h.data(), 10, MSG_NOSIGNAL);
         }},
        {"silence", [](int) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = Connect(contact.port);
        ASSERT_GE(fd, 0);
        std::uint8_t hello[channel::kHelloBytes];
        ASSERT_EQ(ReadUpTo(fd, hello, sizeof hello), static_cast<ssize_t>(sizeof hello));
        EXPECT_TRUE(channel::IsHello(hello, channel::kServerHello, contact.serverKey));
        c.act(fd);
        // Closed without a word more (the silent ones after the hello's wait).
        const auto t0 = std::chrono::steady_clock::now();
        char more[8];
        EXPECT_EQ(ReadUpTo(fd, more, sizeof more), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
        ::close(fd);
    }
    EXPECT_TRUE(window.seen().empty());
}

TEST_F(WindowsClientsTest, StoppingEndsEveryConnectionAndJoinsItsThreadAtOnce)
{
    std::vector<int> fds;
    for (int i = 0; i < 5; ++i) {
        fds.push_back(Join(contact, contact.clientKey));
        ASSERT_GE(fds.back(), 0);
    }
    // One more only connected, in the middle of its hello.
    fds.push_back(Connect(contact.port));
    ASSERT_TRUE(WaitUntil([&] { return link->Clients() == 6; }, 5s));
    const auto t0 = std::chrono::steady_clock::now();
    link.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    for (int fd : fds) {
        char b[32];
        // What is left of the hello, then the end.
        ReadUpTo(fd, b, sizeof b);
        EXPECT_EQ(::recv(fd, b, sizeof b, 0), 0);
        ::close(fd);
    }
}

// Another local user meets the port (anyone may connect to a TCP port):
// closed before a byte goes either way, and never read.
TEST_F(WindowsClientsTest, AnotherUsersConnectionIsClosedBeforeAByteGoesEitherWay)
{
    ORVANE_REQUIRE_OTHER_USER();
    const std::uint16_t port = contact.port;
    const channel::Contact known = contact; // as if the stranger had the keys
    const int rc = testing_support::runAsOtherUser([port, known] {
        int bytes = 0;
        for (int i = 0; i < 20; ++i) {
            const int fd = Connect(port);
            if (fd < 0)
                continue;
            const auto h = channel::Hello(channel::kClientHello, known.clientKey);
            ::send(fd, h.data(), h.size(), MSG_NOSIGNAL);
            const channel::Request r{OV_CMD_UNREGISTER_WINDOW, 0};
            ::send(fd, &r, sizeof r, MSG_NOSIGNAL);
            char b[64];
            const ssize_t n = ::recv(fd, b, sizeof b, 0);
            bytes += n > 0 ? static_cast<int>(n) : 0;
            ::close(fd);
        }
        return bytes == 0 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0) << "the stranger read something";
    EXPECT_TRUE(window.seen().empty());
    EXPECT_GE(link->Strangers(), 1);
    // The channel's file is out of the stranger's reach.
    const std::string file = link->File();
    EXPECT_NE(testing_support::runAsOtherUser([file] { return ::access(file.c_str(), R_OK) == 0 ? 0 : 1; }), 0);
}

} // namespace
