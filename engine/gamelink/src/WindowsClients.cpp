#include "engine/WindowsClients.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/ovclient.h"
#include "platform/debug.h"
#include "platform/file_replace.h"
#include "platform/loopback.h"
#include "platform/session.h"

namespace channel = ovclient::channel;
using Clock = std::chrono::steady_clock;

namespace {

bool RandomKey(channel::Key& key)
{
    std::size_t got = 0;
    while (got < key.size()) {
        const ssize_t n = ::getrandom(key.data() + got, key.size() - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Wine's server holds a copy of every socket of a Windows program: it
// relays the socket and stands for no game.
bool IsWineServer(int pid)
{
    std::string comm;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), comm);
    return comm.starts_with("wineserver");
}

// Reads exactly `size` bytes, waiting for them until `deadline` (none: as
// long as it takes), or until the channel stops. False at the end of the
// connection, an error, the deadline or the stop.
bool ReadExactly(int fd, int wake, void* out, std::size_t size, std::optional<Clock::time_point> deadline)
{
    auto* p = static_cast<std::uint8_t*>(out);
    while (size > 0) {
        int wait = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            wait = static_cast<int>(left);
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        const int n = ::poll(fds, 2, wait);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || (fds[1].revents & POLLIN) != 0)
            return false;
        const ssize_t got = ::recv(fd, p, size, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got <= 0)
            return false;
        p += got;
        size -= static_cast<std::size_t>(got);
        // A frame begun is finished soon, or not at all.
        if (!deadline)
            deadline = Clock::now() + std::chrono::seconds(3);
    }
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Closes a connection at once, with a reset: no byte was or will be
// exchanged, and nothing lingers.
void Refuse(int fd)
{
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

} // namespace

std::unique_ptr<WindowsClientChannel> WindowsClientChannel::Start(platform::HWND commandWindow, Options options)
{
    auto fail = [](const std::string& why) {
        platform::debug::output("game link: no channel for Windows games: " + why);
        return std::unique_ptr<WindowsClientChannel>();
    };
    const auto folder = platform::SessionFolder::open();
    if (!folder)
        return fail(platform::sessionFolderError());
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
        return fail(std::string("no socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const std::string why = std::strerror(errno);
        ::close(listener);
        return fail("cannot listen on the loopback interface: " + why);
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(listener);
        return fail(std::string("no eventfd: ") + std::strerror(errno));
    }
    std::unique_ptr<WindowsClientChannel> c(
        new WindowsClientChannel(commandWindow, options, listener, wake, ntohs(address.sin_port)));
    c->contact_.port = c->port_;
    if (!RandomKey(c->contact_.clientKey) || !RandomKey(c->contact_.serverKey))
        return fail("no random keys");
    // Listening first: the file never names a port that is not this
    // program's.
    c->file_ = folder->objectPath(channel::kFileName);
    if (!platform::files::ReplaceFile(c->file_, channel::FormatContact(c->contact_), 0600))
        return fail("cannot write " + c->file_ + ": " + std::strerror(errno));
    c->acceptor_ = std::thread([raw = c.get()] { raw->Accept(); });
    return c;
}

WindowsClientChannel::WindowsClientChannel(platform::HWND window, Options options, int listener, int wake,
                                           std::uint16_t port)
    : window_(window), options_(options), listener_(listener), wake_(wake), port_(port)
{
}

WindowsClientChannel::~WindowsClientChannel()
{
    // The file goes first, when it is still this channel's: no game comes
    // to a door that closes.
    if (!file_.empty()) {
        std::ifstream in(file_);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str() == channel::FormatContact(contact_))
            ::unlink(file_.c_str());
    }
    stop_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    if (acceptor_.joinable())
        acceptor_.join();
    std::list<Connection> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (Connection& c : connections) {
        if (c.thread.joinable())
            c.thread.join();
        ::close(c.fd);
    }
    ::close(listener_);
    ::close(wake_);
}

std::size_t WindowsClientChannel::Clients() const
{
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Connection& c : connections_)
        n += !c.done.load();
    return n;
}

void WindowsClientChannel::ReapFinished()
{
    std::list<Connection> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            auto next = std::next(it);
            if (it->done.load())
                finished.splice(finished.end(), connections_, it);
            it = next;
        }
    }
    for (Connection& c : finished) {
        c.thread.join();
        ::close(c.fd);
    }
}

void WindowsClientChannel::Accept()
{
    const unsigned self = ::geteuid();
    while (!stop_.load()) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if ((fds[1].revents & POLLIN) != 0)
            break;
        ReapFinished();
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    // Out of descriptors, say: wait a little rather than spin.
                    pollfd w{wake_, POLLIN, 0};
                    ::poll(&w, 1, 10);
                }
                break;
            }
            // Before anything else: whose is it? Another user's connection
            // is closed before a byte goes either way.
            const auto peer = platform::loopback::peerSocket(fd);
            if (!peer || peer->uid != self) {
                Refuse(fd);
                if (strangers_.fetch_add(1) == 0)
                    platform::debug::output("game link: refused a connection to the Windows games' channel of " +
                                            (peer ? "user " + std::to_string(peer->uid) : std::string("an unknown peer")) +
                                            " (further ones are refused without a word)");
                continue;
            }
            std::lock_guard lock(mutex_);
            std::size_t live = 0;
            for (const Connection& c : connections_)
                live += !c.done.load();
            if (live >= options_.maxClients) {
                Refuse(fd);
                platform::debug::output("game link: " + std::to_string(live) +
                                        " Windows games connected already; one more refused");
                continue;
            }
            Connection& c = connections_.emplace_back();
            c.fd = fd;
            c.thread = std::thread([this, &c, inode = peer->inode] { Serve(c, inode); });
        }
    }
}

void WindowsClientChannel::Serve(Connection& c, std::uint64_t inode)
{
    const int fd = c.fd;
    // The program proves itself first; the game answers with its key; then
    // its process is looked for.
    const auto hello = channel::Hello(channel::kServerHello, contact_.serverKey);
    std::uint8_t theirs[channel::kHelloBytes];
    int pid = 0;
    if (!stop_.load() && WriteAll(fd, hello.data(), hello.size()) &&
        ReadExactly(fd, wake_, theirs, sizeof theirs, Clock::now() + options_.handshakeWait) &&
        channel::IsHello(theirs, channel::kClientHello, contact_.clientKey)) {
        pid = ClientProcess(inode);
        if (pid == 0)
            platform::debug::output("game link: a Windows game connected, but its process cannot be told; refused");
    }
    if (pid != 0 && WriteAll(fd, channel::kAccepted, sizeof channel::kAccepted)) {
        platform::debug::output("game link: Windows game " + std::to_string(pid) + " connected");
        for (;;) {
            channel::Request request{};
            if (!ReadExactly(fd, wake_, &request, sizeof request, std::nullopt))
                break;
            std::uint32_t argument = request.argument;
            // The handle is an X11 window or none; never taken for a window
            // of this program's own.
            if (request.code == OV_CMD_REGISTER_WINDOW && argument != 0 && platform::isWindow(argument))
                argument = 0;
            const auto answer = platform::sendMessageFrom(pid, window_, OV_COMMAND_MESSAGE, request.code,
                                                          static_cast<platform::LPARAM>(argument), options_.commandWait);
            const channel::Reply reply{answer ? static_cast<std::int32_t>(*answer) : OV_NO_SERVER, answer ? 1u : 0u};
            if (!WriteAll(fd, &reply, sizeof reply))
                break;
        }
        platform::debug::output("game link: Windows game " + std::to_string(pid) + " disconnected");
    }
    ::shutdown(fd, SHUT_RDWR);
    c.done = true;
}

int WindowsClientChannel::ClientProcess(std::uint64_t inode) const
{
    const std::vector<int> holders = platform::loopback::processesHolding(inode, ::geteuid(), IsWineServer);
    // One process, or none that can be told from another.
    return holders.size() == 1 ? holders.front() : 0;
}
