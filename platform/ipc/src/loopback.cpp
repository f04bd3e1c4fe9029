#include "platform/loopback.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace platform::loopback {

namespace {

bool isLoopback(const sockaddr_in& a) { return (ntohl(a.sin_addr.s_addr) >> 24) == 127; }

// A whole number from the start of `text`; -1 when it is none.
long number(const char* text)
{
    if (*text < '0' || *text > '9')
        return -1;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    return *end == '\0' ? v : -1;
}

} // namespace

std::optional<PeerSocket> peerSocket(int fd)
{
    sockaddr_in local{}, peer{};
    socklen_t localLen = sizeof local, peerLen = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0 || local.sin_family != AF_INET ||
        peer.sin_family != AF_INET || !isLoopback(local) || !isLoopback(peer))
        return std::nullopt;

    platform::UniqueFd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (nl.get() < 0)
        return std::nullopt;
    // One socket, named by its four ends as the peer sees them: no dump of
    // the table, however many sockets there are.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = peer.sin_port;
    message.request.id.idiag_dport = local.sin_port;
    message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(nl.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message))
        return std::nullopt;
    // The kernel answers at once; bounded all the same.
    pollfd p{nl.get(), POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1)
        return std::nullopt;
    alignas(nlmsghdr) char reply[8192];
    const ssize_t n = ::recv(nl.get(), reply, sizeof reply, MSG_DONTWAIT);
    if (n < static_cast<ssize_t>(sizeof(nlmsghdr)))
        return std::nullopt;
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return std::nullopt; // NLMSG_ERROR: no such socket
        const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (d->id.idiag_sport != peer.sin_port || d->id.idiag_dport != local.sin_port)
            continue;
        return PeerSocket{d->idiag_uid, d->idiag_inode};
    }
    return std::nullopt;
}

std::vector<int> processesHolding(std::uint64_t inode, unsigned uid, const std::function<bool(int pid)>& skip)
{
    std::vector<int> out;
    if (inode == 0)
        return out;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return out;
    while (const dirent* e = ::readdir(proc)) {
        const long pid = number(e->d_name);
        if (pid <= 0)
            continue;
        // /proc/<pid> belongs to the process's user.
        struct stat st{};
        if (::fstatat(::dirfd(proc), e->d_name, &st, 0) != 0 || st.st_uid != uid)
            continue;
        const std::string fdPath = "/proc/" + std::string(e->d_name) + "/fd";
        DIR* fds = ::opendir(fdPath.c_str());
        if (fds == nullptr)
            continue;
        bool holds = false;
        char target[64];
        while (const dirent* f = ::readdir(fds)) {
            if (number(f->d_name) < 0)
                continue;
            const ssize_t len = ::readlinkat(::dirfd(fds), f->d_name, target, sizeof target);
            if (len == static_cast<ssize_t>(wanted.size()) && std::memcmp(target, wanted.data(), wanted.size()) == 0) {
                holds = true;
                break;
            }
        }
        ::closedir(fds);
        if (holds && !(skip && skip(static_cast<int>(pid))))
            out.push_back(static_cast<int>(pid));
    }
    ::closedir(proc);
    return out;
}

} // namespace platform::loopback
