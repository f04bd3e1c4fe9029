#pragma once
// Who is at the other end of a TCP connection over the loopback interface.
// A TCP peer carries no credentials (an AF_UNIX socket's SO_PEERCRED), so
// the kernel's socket table is asked instead: its sock_diag interface (what
// `ss` reads) gives the user that owns the peer's socket and the socket's
// inode, and the process that holds the socket is found among the open
// files of the user's processes (/proc/<pid>/fd).
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace platform::loopback {

struct PeerSocket {
    unsigned uid = 0;         // the user that owns the peer's socket
    std::uint64_t inode = 0;  // the peer socket's inode (0: none, such as a socket being closed)
};

// The peer socket of the connected IPv4 TCP socket `fd`; none when the
// connection is not between two loopback addresses, or the kernel no longer
// lists the peer (it closed meanwhile).
std::optional<PeerSocket> peerSocket(int fd);

// The processes of user `uid` that hold socket `inode` among their open
// files, less those for which `skip` answers true (a relay of the socket,
// such as Wine's server). Only processes whose files this process may look
// at are seen.
std::vector<int> processesHolding(std::uint64_t inode, unsigned uid, const std::function<bool(int pid)>& skip = {});

} // namespace platform::loopback
