#pragma once
// Runs a piece of a test as another local user: the stranger that the
// program must keep out. The code runs in a forked child that has dropped
// to user and group "nobody" (65534), so this works only when the test runs
// as root (CI does); elsewhere such tests skip.
#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace testing_support {

inline constexpr unsigned kOtherUid = 65534;

// Whether runAsOtherUser can work here; when not, `why` says why (for the
// test's skip message).
bool canRunAsOtherUser(std::string* why = nullptr);

// Forks; the child drops to uid/gid 65534 (no supplementary groups), runs
// `fn` and exits with its result (0..255). Returns that exit code, 126 when
// the ids could not be dropped, or -1 when the child did not end within
// `timeout` (it is killed then). Only async-signal-safe work and plain
// system calls belong in `fn`: the child is a copy of a threaded process.
int runAsOtherUser(const std::function<int()>& fn,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// Puts a file at `path` that belongs to the other user, open to everyone
// (mode 0666, `bytes` long): an object of the session as that user would
// have made it, had the session's folder let them in. Only root can place
// it there (tests of the objects' own checks, behind the folder's); false
// when it could not.
bool placeObjectOfOtherUser(const std::string& path, long bytes = 4096);

// The message socket of process `pid` in the session folder `folder`
// (empty when it has none there), and a raw connection to a socket file
// (-1 when it cannot be made; at once for a non-blocking one).
std::string messageSocketOf(int pid, const std::string& folder);
int connectToMessageSocket(const std::string& path, bool nonBlocking = false);

} // namespace testing_support

// In a test body: skips the test, saying why, when no other user is at hand.
#define ORVANE_REQUIRE_OTHER_USER()                                                                                    \
    do {                                                                                                               \
        std::string why_;                                                                                              \
        if (!::testing_support::canRunAsOtherUser(&why_))                                                              \
            GTEST_SKIP() << why_;                                                                                      \
    } while (0)
