#include "platform/messages.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/session.h"
#include "platform/shared.h"
#include "wire.h"

namespace platform {

namespace {

// ---- the session window table (shared memory) ---------------------------------
//
// No process ever waits on another to read or change the table: a process
// stopped (SIGSTOP) or killed anywhere must cost the others nothing. Each
// entry is guarded by a sequence word of its own: a writer claims the entry
// by turning the word odd (a compare-and-swap that also records its pid),
// writes, and makes it even again; a reader copies the entry and uses the
// copy only when the word was even and unchanged around the copy. An entry
// whose writer stopped mid-write is skipped by readers; one whose writer died
// is taken over by the next writer. Every field is read and written as an
// atomic word, so the copies are never torn into a data race.

constexpr std::size_t kTableEntries = 256;
constexpr HWND kFirstHandle = 0x00010000;
constexpr std::size_t kClassWords = 8;   // 64 bytes
constexpr std::size_t kTitleWords = 16;  // 128 bytes
constexpr std::size_t kSocketWords = 8;  // 64 bytes: the socket's name in the session folder

struct TableEntry {
    std::uint64_t guard;  // sequence (low half; odd while written), writer's pid (high half) while written
    std::uint64_t handle; // the handle (low half), 0: free; bit 32: top-level
    std::uint64_t pid;
    std::uint64_t startTime; // guards against a reused pid
    std::uint64_t className[kClassWords];
    std::uint64_t title[kTitleWords];
    std::uint64_t socket[kSocketWords];
};

struct TableBlock {
    std::uint64_t nextHandle;
    // Changes whenever a window is listed or leaves the list: what a reader
    // found stays true until it changes (or the window's process ends).
    std::uint64_t generation;
    TableEntry entries[kTableEntries];
};

constexpr std::uint64_t kTopLevelBit = std::uint64_t{1} << 32;

template <typename T>
std::atomic_ref<T> atom(T& word)
{
    return std::atomic_ref<T>(word);
}

// A copy of an entry as a reader takes it.
struct EntryCopy {
    HWND handle = 0;
    bool topLevel = false;
    int pid = 0;
    std::uint64_t startTime = 0;
    std::uint64_t className[kClassWords] = {};
    std::uint64_t title[kTitleWords] = {};
    std::uint64_t socket[kSocketWords] = {};

    const char* classText() const { return reinterpret_cast<const char*>(className); }
    const char* titleText() const { return reinterpret_cast<const char*>(title); }
    std::string socketName() const
    {
        const char* text = reinterpret_cast<const char*>(socket);
        return std::string(text, ::strnlen(text, sizeof socket));
    }
};

// Readers load every word with acquire and writers store with release, so
// that the second look at an entry's sequence word is ordered after the
// words and a word written after the word turned odd brings the odd word
// with it (a seqlock without fences, which the thread checker cannot see).
template <std::size_t N>
void loadWords(std::uint64_t (&to)[N], std::uint64_t (&from)[N])
{
    for (std::size_t i = 0; i < N; ++i)
        to[i] = atom(from[i]).load(std::memory_order_acquire);
}

// Text into words, cut to leave a terminating NUL.
template <std::size_t N>
void storeText(std::uint64_t (&to)[N], const std::string& text)
{
    std::uint64_t words[N] = {};
    std::memcpy(words, text.data(), std::min(text.size(), N * 8 - 1));
    for (std::size_t i = 0; i < N; ++i)
        atom(to[i]).store(words[i], std::memory_order_release);
}

// Copies entry `e`: false when it is free, being written, or kept changing.
// `texts`: the class, title and socket too (a liveness check needs none).
bool readEntry(TableEntry& e, EntryCopy& out, bool texts)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::uint64_t before = atom(e.guard).load(std::memory_order_acquire);
        if ((before & 1) != 0)
            return false;
        const std::uint64_t handle = atom(e.handle).load(std::memory_order_acquire);
        out.handle = static_cast<HWND>(handle);
        out.topLevel = (handle & kTopLevelBit) != 0;
        out.pid = static_cast<int>(atom(e.pid).load(std::memory_order_acquire));
        out.startTime = atom(e.startTime).load(std::memory_order_acquire);
        if (texts && out.handle != 0) {
            loadWords(out.className, e.className);
            loadWords(out.title, e.title);
            loadWords(out.socket, e.socket);
        }
        if (atom(e.guard).load(std::memory_order_relaxed) == before)
            return out.handle != 0;
    }
    return false;
}

// Whether process `pid` has ended (one of another user, or a reused pid,
// counts as running).
bool processEnded(int pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Claims entry `e` for writing: true with the entry ours until release().
// An entry another process is writing is taken only when that process died.
bool claim(TableEntry& e)
{
    const auto self = static_cast<std::uint64_t>(static_cast<std::uint32_t>(::getpid())) << 32;
    std::uint64_t seen = atom(e.guard).load(std::memory_order_acquire);
    std::uint64_t mine;
    if ((seen & 1) != 0) {
        if (!processEnded(static_cast<int>(seen >> 32)))
            return false;
        mine = self | ((seen + 2) & 0xffffffffu); // stays odd: still being written, now by us
    } else {
        mine = self | ((seen + 1) & 0xffffffffu);
    }
    return atom(e.guard).compare_exchange_strong(seen, mine, std::memory_order_acq_rel);
}

void release(TableEntry& e)
{
    const std::uint64_t odd = atom(e.guard).load(std::memory_order_relaxed);
    atom(e.guard).store((odd + 1) & 0xffffffffu, std::memory_order_release);
}

// Start time of a process (clock ticks since boot) and whether it still
// runs; a zombie counts as dead.
bool processStart(int pid, std::uint64_t& start)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    const char* p = std::strrchr(buf, ')');
    if (p == nullptr)
        return false;
    p += 2; // state
    if (*p == 'Z' || *p == 'X')
        return false;
    // Field 22 (starttime) is the 20th after the state.
    for (int field = 0; field < 19 && *p != '\0'; ++field) {
        p = std::strchr(p, ' ');
        if (p == nullptr)
            return false;
        ++p;
    }
    start = std::strtoull(p, nullptr, 10);
    return true;
}

// Life of other processes, asked on every find: a process once checked by
// its start time is then watched through a pidfd, which reports its exit at
// the cost of one poll. The lock is this process's own, held for a look-up.
class ProcessWatch {
public:
    bool alive(int pid, std::uint64_t startTime)
    {
        std::lock_guard lock(mutex_);
        auto it = watched_.find(pid);
        if (it != watched_.end()) {
            if (it->second.startTime == startTime) {
                pollfd p{it->second.fd, POLLIN, 0};
                if (::poll(&p, 1, 0) == 0)
                    return true;
            }
            ::close(it->second.fd);
            watched_.erase(it);
        }
        std::uint64_t start = 0;
        if (!processStart(pid, start) || start != startTime)
            return false;
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0)
            return true; // no pidfd here: the start time check stands
        // The pid could have been reused between the check and the open.
        if (!processStart(pid, start) || start != startTime) {
            ::close(fd);
            return false;
        }
        watched_[pid] = Watched{startTime, fd};
        return true;
    }
    ~ProcessWatch()
    {
        for (auto& [pid, w] : watched_)
            ::close(w.fd);
    }

private:
    struct Watched {
        std::uint64_t startTime;
        int fd;
    };
    std::mutex mutex_;
    std::unordered_map<int, Watched> watched_;
};

bool ownerAlive(const EntryCopy& e)
{
    if (e.pid == ::getpid())
        return true;
    static ProcessWatch watch;
    return watch.alive(e.pid, e.startTime);
}

thread_local std::string t_windowError;

class WindowTable {
public:
    // The table of the current session; null when it cannot be opened
    // (sharedObjectError() says why). No lock and no system call once the
    // session's table is open.
    static WindowTable* current()
    {
        const std::string& session = currentSession();
        WindowTable* last = last_.load(std::memory_order_acquire);
        if (last != nullptr && last->session_ == session)
            return last;
        WindowTable* table = forSession(session);
        if (table != nullptr)
            last_.store(table, std::memory_order_release);
        return table;
    }
    static WindowTable* forSession(const std::string& session)
    {
        static std::mutex mutex;
        // Kept for the life of the process: callers hold plain pointers.
        static std::map<std::string, std::unique_ptr<WindowTable>, std::less<>> tables;
        std::lock_guard lock(mutex);
        auto it = tables.find(session);
        if (it != tables.end())
            return it->second.get();
        auto section = SharedSection::open("windows", sizeof(TableBlock), [](void* bytes, std::size_t) {
            static_cast<TableBlock*>(bytes)->nextHandle = kFirstHandle;
        });
        if (!section)
            return nullptr;
        auto folder = SessionFolder::open();
        if (!folder)
            return nullptr;
        auto table = std::unique_ptr<WindowTable>(new WindowTable(session, std::move(folder), std::move(section)));
        WindowTable* raw = table.get();
        tables.emplace(session, std::move(table));
        return raw;
    }

    TableBlock& block() const { return *static_cast<TableBlock*>(section_->data()); }
    const SessionFolder& folder() const { return *folder_; }
    std::uint64_t generation() const { return atom(block().generation).load(std::memory_order_acquire); }
    void changed() { atom(block().generation).fetch_add(1, std::memory_order_acq_rel); }

    // Lists a window; 0 when the table is full or out of handles.
    HWND add(const WindowDesc& desc, const std::string& socket)
    {
        std::uint64_t start = 0;
        processStart(::getpid(), start);
        TableBlock& b = block();
        for (TableEntry& e : b.entries) {
            EntryCopy seen;
            if (readEntry(e, seen, false) && ownerAlive(seen))
                continue;
            if (!claim(e))
                continue;
            // Ours now; still free, or its owner's process ended?
            EntryCopy now;
            now.handle = static_cast<HWND>(atom(e.handle).load(std::memory_order_relaxed));
            now.pid = static_cast<int>(atom(e.pid).load(std::memory_order_relaxed));
            now.startTime = atom(e.startTime).load(std::memory_order_relaxed);
            if (now.handle != 0 && ownerAlive(now)) {
                release(e);
                continue;
            }
            const std::uint64_t next = atom(b.nextHandle).fetch_add(1, std::memory_order_relaxed);
            if (next > 0xffffffffu) {
                atom(e.handle).store(0, std::memory_order_release);
                release(e);
                t_windowError = "the session has used up its window handles";
                return 0;
            }
            const auto handle = static_cast<HWND>(next);
            atom(e.pid).store(static_cast<std::uint64_t>(::getpid()), std::memory_order_release);
            atom(e.startTime).store(start, std::memory_order_release);
            storeText(e.className, desc.className);
            storeText(e.title, desc.title);
            storeText(e.socket, socket);
            atom(e.handle).store(handle | (desc.topLevel ? kTopLevelBit : 0), std::memory_order_release);
            release(e);
            changed();
            return handle;
        }
        t_windowError = "the session's window table is full (" + std::to_string(kTableEntries) + " windows)";
        return 0;
    }

    // Takes window `h` off the list.
    void remove(HWND h)
    {
        for (TableEntry& e : block().entries) {
            EntryCopy seen;
            if (!readEntry(e, seen, false) || seen.handle != h)
                continue;
            // Only this process writes its entries, but a writer that took
            // one over may hold it a moment: try again, bounded.
            for (int attempt = 0; attempt < 1000; ++attempt) {
                if (claim(e)) {
                    if (static_cast<HWND>(atom(e.handle).load(std::memory_order_relaxed)) == h)
                        atom(e.handle).store(0, std::memory_order_release);
                    release(e);
                    changed();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            return;
        }
    }

    // The first live top-level window matching (null matches any); when
    // `out` is given, a copy of its entry.
    HWND find(const char* className, const char* title, EntryCopy* out = nullptr)
    {
        for (TableEntry& e : block().entries) {
            EntryCopy c;
            if (!readEntry(e, c, true) || !c.topLevel)
                continue;
            if (className != nullptr && std::strncmp(c.classText(), className, sizeof c.className) != 0)
                continue;
            if (title != nullptr && std::strncmp(c.titleText(), title, sizeof c.title) != 0)
                continue;
            if (!ownerAlive(c))
                continue; // its process died without tidying up
            if (out != nullptr)
                *out = c;
            return c.handle;
        }
        return 0;
    }

    // The live entry of window `h`.
    bool lookup(HWND h, EntryCopy& out, bool texts)
    {
        if (h == 0)
            return false;
        for (TableEntry& e : block().entries) {
            if (static_cast<HWND>(atom(e.handle).load(std::memory_order_relaxed)) != h)
                continue;
            return readEntry(e, out, texts) && out.handle == h && ownerAlive(out);
        }
        return false;
    }

private:
    WindowTable(std::string session, std::shared_ptr<const SessionFolder> folder, std::unique_ptr<SharedSection> s)
        : session_(std::move(session)), folder_(std::move(folder)), section_(std::move(s))
    {
    }
    static inline std::atomic<WindowTable*> last_{nullptr};
    const std::string session_;
    std::shared_ptr<const SessionFolder> folder_;
    std::unique_ptr<SharedSection> section_;
};

// ---- queues ------------------------------------------------------------------------

struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::function<void(bool handled, LRESULT result)> complete;
    int senderPid; // the process that sent it
    bool done = false;

    SentMessage(HWND h, UINT m, WPARAM w, LPARAM l, std::function<void(bool, LRESULT)> c, int pid = ::getpid())
        : hwnd(h), message(m), wParam(w), lParam(l), complete(std::move(c)), senderPid(pid)
    {
    }
    SentMessage(const SentMessage&) = delete;
    SentMessage& operator=(const SentMessage&) = delete;

    void finish(bool handled, LRESULT result)
    {
        if (done)
            return;
        done = true;
        if (complete)
            complete(handled, result);
    }
    ~SentMessage() { finish(false, 0); }
};

struct Timer {
    HWND hwnd;
    std::uintptr_t id;
    Duration interval;
    Duration due;
};

std::atomic<Clock*> g_clock{nullptr};
Clock& messageClock()
{
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c != nullptr ? *c : systemClock();
}

class ThreadQueue {
public:
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Msg> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<Timer> timers;
    std::uint64_t timerChanges = 0; // a timer set or killed: a wait for the next one looks again
    bool closed = false;
    // Made by the owner thread on request (queueWakeDescriptor); written by
    // whoever gives the queue something, so a loop that polls it wakes.
    std::atomic<int> wakeFd{-1};

    ThreadQueue() = default;
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;
    ~ThreadQueue()
    {
        if (const int fd = wakeFd.load(); fd >= 0)
            ::close(fd);
    }

    // When the next timer is due on the message clock (Duration::max() when
    // there is none); with the mutex held.
    Duration nextDue() const
    {
        Duration due = Duration::max();
        for (const Timer& t : timers)
            due = std::min(due, t.due);
        return due;
    }

    // Wakes the owner, waiting in waitMessage or in a loop over wakeFd.
    void notify()
    {
        cv.notify_all();
        if (const int fd = wakeFd.load(std::memory_order_acquire); fd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
        }
    }
    void post(const Msg& m)
    {
        {
            std::lock_guard lock(mutex);
            if (closed)
                return;
            posted.push_back(m);
        }
        notify();
    }
    bool pushSent(std::shared_ptr<SentMessage> m)
    {
        {
            std::lock_guard lock(mutex);
            if (closed)
                return false;
            sent.push_back(std::move(m));
        }
        notify();
        return true;
    }
};

struct LocalWindow {
    std::shared_ptr<WindowProc> proc;
    std::weak_ptr<ThreadQueue> queue;
    bool topLevel;
    std::string session; // the window table it is listed in
};

// Windows of this process (of this copy of the layer).
struct LocalWindows {
    std::mutex mutex;
    std::unordered_map<HWND, LocalWindow> map;
};
LocalWindows& locals()
{
    static LocalWindows w;
    return w;
}

std::optional<LocalWindow> findLocal(HWND h)
{
    auto& l = locals();
    std::lock_guard lock(l.mutex);
    auto it = l.map.find(h);
    if (it == l.map.end())
        return std::nullopt;
    return it->second;
}

void removeFromTable(HWND h, const std::string& session)
{
    if (WindowTable* t = WindowTable::forSession(session))
        t->remove(h);
}

bool destroyLocal(HWND h, bool onOwner);

struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
    ~QueueHolder()
    {
        // The thread ends: its windows go, and senders still waiting on it
        // hear that their message was not handled.
        std::vector<HWND> mine;
        {
            auto& l = locals();
            std::lock_guard lock(l.mutex);
            for (auto& [h, w] : l.map)
                if (w.queue.lock() == queue)
                    mine.push_back(h);
        }
        for (HWND h : mine)
            destroyLocal(h, false);
        std::deque<std::shared_ptr<SentMessage>> pending;
        {
            std::lock_guard lock(queue->mutex);
            queue->closed = true;
            pending.swap(queue->sent);
            queue->posted.clear();
        }
        pending.clear();
    }
};

QueueHolder& holder()
{
    thread_local QueueHolder h;
    return h;
}
ThreadQueue& currentQueue() { return *holder().queue; }
std::shared_ptr<ThreadQueue> currentQueueShared() { return holder().queue; }

// ---- the process's message socket ---------------------------------------------

// Connections a process keeps open at once: those whose request is not read
// yet and those whose send awaits its answer; in all, and from any one peer
// process. Commands come one at a time from each client thread, so both are
// far above any real use. A peer that opens more than its share (a burst of
// thousands of connects) loses only its own: its newest connections are
// closed, and when the whole is full, room is made among the connections of
// the peer that holds the most, never among those of a peer with few.
constexpr std::size_t kMaxConnections = 256;
constexpr std::size_t kMaxPeerConnections = 32;
// The kernel's queue of connections not yet accepted (it caps this at
// net.core.somaxconn): a burst waits there while the listener catches up,
// and a client's blocking connect waits for room, bounded by its time-out.
constexpr int kListenBacklog = 4096;
// How long an accepted connection may sit without its (whole) request.
constexpr auto kRequestWait = std::chrono::milliseconds(1000);
// After accept fails for want of descriptors or memory, the listener is left
// alone this long instead of being polled (it stays readable: polling it at
// once again would spin).
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// Peer credentials of a connected socket; nullopt when the kernel gives none.
std::optional<ucred> peerCredentials(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return cred;
}

// Open connections by peer process, shared by the listener thread and the
// answers of sends (which may come on the owner thread, and after the
// listener has gone at exit).
class PeerConnections {
public:
    void add(int pid)
    {
        std::lock_guard lock(mutex_);
        ++byPeer_[pid];
        ++total_;
    }
    void remove(int pid)
    {
        std::lock_guard lock(mutex_);
        auto it = byPeer_.find(pid);
        if (it != byPeer_.end() && --it->second == 0)
            byPeer_.erase(it);
        --total_;
    }
    std::size_t of(int pid) const
    {
        std::lock_guard lock(mutex_);
        const auto it = byPeer_.find(pid);
        return it != byPeer_.end() ? it->second : 0;
    }
    std::size_t total() const
    {
        std::lock_guard lock(mutex_);
        return total_;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<int, std::size_t> byPeer_;
    std::size_t total_ = 0;
};

class Receiver {
public:
    static Receiver& instance()
    {
        static Receiver r;
        return r;
    }

    // The name of the socket this process answers on in the current
    // session's folder, binding it on first use; empty when that fails
    // (windowError() then says why).
    std::string endpoint(const SessionFolder& folder)
    {
        const std::string session = sessionName();
        std::lock_guard lock(mutex_);
        auto it = names_.find(session);
        if (it != names_.end())
            return it->second.name;
        removeStaleSockets(folder);
        // The pid names the owner; the random part keeps a later process
        // that gets the same pid from meeting a file this one left.
        char name[32];
        std::snprintf(name, sizeof name, "ipc.%d.%06x", ::getpid(), randomTag());
        const std::string address = folder.socketPath(name);
        if (address.empty()) {
            t_windowError = "the message socket's path in " + folder.path() + " is too long for a socket address";
            return {};
        }
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            t_windowError = std::string("no message socket can be made: ") + std::strerror(errno);
            return {};
        }
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, address.data(), address.size());
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + 1);
        const std::string path = folder.objectPath(name);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
            ::listen(fd, kListenBacklog) != 0) {
            t_windowError = "the message socket " + path + " cannot be made: " + std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());
            return {};
        }
        listeners_.push_back(fd);
        names_.emplace(session, Bound{name, path});
        if (!thread_.joinable()) {
            wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            thread_ = std::thread([this] { run(); });
        } else {
            wakeUp();
        }
        return name;
    }

    ~Receiver()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        if (thread_.joinable()) {
            wakeUp();
            thread_.join();
        }
        for (int fd : listeners_)
            ::close(fd);
        // The sockets' files go with this process (its peers already see it
        // gone by its pid).
        for (const auto& [session, bound] : names_)
            ::unlink(bound.path.c_str());
        if (wake_ >= 0)
            ::close(wake_);
    }

private:
    using Clock = std::chrono::steady_clock;

    struct Bound {
        std::string name; // in the session folder
        std::string path;
    };

    static unsigned randomTag()
    {
        unsigned tag = 0;
        if (::getrandom(&tag, sizeof tag, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof tag))
            tag = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
        return tag & 0xffffff;
    }

    // Socket files of processes that ended without taking theirs away (a
    // crash, a kill): nothing listens on them any more.
    static void removeStaleSockets(const SessionFolder& folder)
    {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path(), ec)) {
            const std::string file = entry.path().filename().string();
            int pid = 0;
            if (std::sscanf(file.c_str(), "ipc.%d.", &pid) == 1 && processEnded(pid) && entry.is_socket(ec))
                ::unlink(entry.path().c_str());
        }
    }

    struct Pending {
        int fd;
        Clock::time_point since;
        int peerPid; // from the peer credentials
    };

    void wakeUp()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    }

    void run()
    {
        std::deque<Pending> pending; // accepted, request not yet read
        Clock::time_point acceptPausedUntil{};
        for (;;) {
            const auto now = Clock::now();
            // A connection that did not bring its request in time goes.
            while (!pending.empty() && now - pending.front().since >= kRequestWait) {
                drop(pending.front());
                pending.pop_front();
            }
            const bool accepting = now >= acceptPausedUntil;
            std::vector<pollfd> fds;
            {
                std::lock_guard lock(mutex_);
                if (stop_)
                    break;
                fds.push_back({wake_, POLLIN, 0});
                if (accepting)
                    for (int fd : listeners_)
                        fds.push_back({fd, POLLIN, 0});
            }
            const std::size_t firstPending = fds.size();
            for (const Pending& p : pending)
                fds.push_back({p.fd, POLLIN, 0});
            // Sleep until something happens, the oldest connection's time
            // is up or the listener may be polled again.
            auto until = now + std::chrono::milliseconds(1000);
            if (!pending.empty())
                until = std::min(until, pending.front().since + kRequestWait);
            if (!accepting)
                until = std::min(until, acceptPausedUntil);
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
            if (::poll(fds.data(), fds.size(), static_cast<int>(wait)) < 0 && errno != EINTR)
                break;
            if (fds[0].revents & POLLIN) {
                std::uint64_t v;
                [[maybe_unused]] ssize_t n = ::read(wake_, &v, sizeof v);
            }
            // Serve what arrived; the rest keep their order (oldest first).
            std::deque<Pending> still;
            for (std::size_t i = firstPending; i < fds.size(); ++i) {
                const Pending& p = pending[i - firstPending];
                if (fds[i].revents == 0)
                    still.push_back(p);
                else
                    serve(p);
            }
            pending.swap(still);
            for (std::size_t i = 1; i < firstPending; ++i) {
                if ((fds[i].revents & POLLIN) != 0 && !acceptAll(fds[i].fd, pending))
                    acceptPausedUntil = Clock::now() + kAcceptPause;
            }
        }
        for (const Pending& p : pending)
            drop(p);
    }

    void drop(const Pending& p)
    {
        ::close(p.fd);
        peers_->remove(p.peerPid);
    }

    // Accepts every waiting connection of a listener. Peers of another user
    // are closed at once; a peer that has its share open loses its newest;
    // when the process has its fill, the oldest unread connection of the
    // peer with the most makes room (or else the newest goes). False when
    // accept failed for want of resources (the caller pauses the listener).
    bool acceptAll(int listener, std::deque<Pending>& pending)
    {
        for (;;) {
            const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            const auto cred = peerCredentials(c);
            if (!cred || cred->uid != ::geteuid()) {
                ::close(c);
                continue;
            }
            const int pid = static_cast<int>(cred->pid);
            if (peers_->of(pid) >= kMaxPeerConnections) {
                ::close(c);
                continue;
            }
            if (peers_->total() >= kMaxConnections && !makeRoom(pending, pid)) {
                ::close(c);
                continue;
            }
            pending.push_back({c, Clock::now(), pid});
            peers_->add(pid);
        }
    }

    // Closes the oldest unread connection of the peer holding the most
    // (more than `pid` would hold with one more); false when none has more.
    bool makeRoom(std::deque<Pending>& pending, int pid)
    {
        auto oldest = pending.end();
        std::size_t most = peers_->of(pid) + 1;
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            const std::size_t n = peers_->of(it->peerPid);
            if (n > most) {
                most = n;
                oldest = it; // the first seen of that peer is its oldest
            }
        }
        if (oldest == pending.end())
            return false;
        const auto it = oldest;
        drop(*it);
        pending.erase(it);
        return true;
    }

    // Reads the request of a connection and hands it to the window's owner;
    // a send keeps the connection until the owner answers.
    void serve(const Pending& p)
    {
        const int fd = p.fd;
        std::uint8_t frame[wire::kMaxFrame];
        const ssize_t n = ::recv(fd, frame, sizeof frame, MSG_TRUNC | MSG_DONTWAIT);
        const auto req = n > 0 && static_cast<std::size_t>(n) <= sizeof frame
                             ? wire::parseRequest(std::span<const std::uint8_t>(frame, static_cast<std::size_t>(n)))
                             : std::nullopt;
        if (!req) {
            drop(p);
            return;
        }
        auto w = findLocal(req->hwnd);
        auto queue = w ? w->queue.lock() : nullptr;
        if (req->kind == wire::kPost) {
            if (queue)
                queue->post({req->hwnd, req->message, static_cast<WPARAM>(req->wParam),
                             static_cast<LPARAM>(req->lParam)});
            drop(p);
            return;
        }
        // The connection stays counted to its peer until the answer.
        auto reply = [fd, pid = p.peerPid, peers = peers_](bool handled, LRESULT result) {
            const wire::Reply r{wire::kMagic, handled ? 1u : 0u, static_cast<std::int64_t>(result)};
            // The sender waits for this in a poll; a full buffer means it is gone.
            [[maybe_unused]] ssize_t s = ::send(fd, &r, sizeof r, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            peers->remove(pid);
        };
        auto sent = std::make_shared<SentMessage>(req->hwnd, req->message, static_cast<WPARAM>(req->wParam),
                                                  static_cast<LPARAM>(req->lParam), reply, p.peerPid);
        if (!queue || !queue->pushSent(sent))
            sent->finish(false, 0);
    }

    std::mutex mutex_;
    std::map<std::string, Bound> names_;
    std::vector<int> listeners_;
    int wake_ = -1;
    bool stop_ = false;
    // Connections open by peer: unread, and sends handed to an owner thread
    // and not answered yet; shared with the answers, which may come after
    // this object is gone at exit.
    std::shared_ptr<PeerConnections> peers_ = std::make_shared<PeerConnections>();
    std::thread thread_;
};

struct RemoteTarget {
    int pid = 0;
    std::string address; // what a socket address holds to reach the owner's socket
};

std::optional<RemoteTarget> lookupRemote(HWND h)
{
    WindowTable* t = WindowTable::current();
    EntryCopy e;
    if (t == nullptr || !t->lookup(h, e, true))
        return std::nullopt;
    const std::string socket = e.socketName();
    if (socket.empty() || socket.find('/') != std::string::npos)
        return std::nullopt;
    std::string address = t->folder().socketPath(socket);
    if (address.empty())
        return std::nullopt;
    return RemoteTarget{e.pid, std::move(address)};
}

// Connects to the owner's socket; -1 when that fails or does not end
// within `timeout`, or when the socket is not held by the owner process
// the table names, of this user.
int connectTo(const RemoteTarget& target, std::chrono::milliseconds timeout)
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The send time-out bounds connect (a peer whose backlog is full) and
    // the request's send alike.
    const auto ms = std::max<std::int64_t>(timeout.count(), 1);
    const timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t n = std::min(target.address.size(), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path, target.address.data(), n);
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + 1);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
    } while (rc != 0 && errno == EINTR);
    const auto cred = rc == 0 ? peerCredentials(fd) : std::nullopt;
    if (!cred || cred->uid != ::geteuid() || cred->pid != target.pid) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<LRESULT> remoteCall(HWND h, std::uint32_t kind, UINT message, WPARAM wParam,
                                  LPARAM lParam, std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    };
    auto target = lookupRemote(h);
    if (!target)
        return std::nullopt;
    const int fd = connectTo(*target, left());
    if (fd < 0)
        return std::nullopt;
    const wire::Request req{wire::kMagic, kind, h, message, static_cast<std::uint64_t>(wParam),
                            static_cast<std::int64_t>(lParam)};
    if (::send(fd, &req, sizeof req, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof req)) {
        ::close(fd);
        return std::nullopt;
    }
    if (kind == wire::kPost) {
        ::close(fd);
        return 0;
    }
    std::optional<LRESULT> out;
    for (;;) {
        const auto ms = left().count();
        if (ms < 0)
            break;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(ms) + 1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        std::uint8_t frame[wire::kMaxFrame];
        const ssize_t n = ::recv(fd, frame, sizeof frame, MSG_TRUNC | MSG_DONTWAIT);
        if (n > 0 && static_cast<std::size_t>(n) <= sizeof frame)
            if (const auto reply = wire::parseReply(std::span<const std::uint8_t>(frame, static_cast<std::size_t>(n)));
                reply && reply->handled != 0)
                out = static_cast<LRESULT>(reply->result);
        break; // answer, or end of connection: the owner is gone
    }
    ::close(fd);
    return out;
}

// The sender of the sent message whose procedure runs on this thread.
thread_local int t_senderPid = 0;

// Handles every sent message waiting in `q`, on its owner thread.
void runSent(ThreadQueue& q)
{
    for (;;) {
        std::shared_ptr<SentMessage> m;
        {
            std::lock_guard lock(q.mutex);
            if (q.sent.empty())
                return;
            m = std::move(q.sent.front());
            q.sent.pop_front();
        }
        auto w = findLocal(m->hwnd);
        if (w) {
            const int outer = t_senderPid;
            t_senderPid = m->senderPid;
            const LRESULT result = (*w->proc)(m->hwnd, m->message, m->wParam, m->lParam);
            t_senderPid = outer;
            m->finish(true, result);
        } else {
            m->finish(false, 0);
        }
    }
}

// Takes the next posted or due timer message. Caller holds q.mutex.
bool takeLocked(ThreadQueue& q, Msg& out, bool remove)
{
    if (!q.posted.empty()) {
        out = q.posted.front();
        if (remove)
            q.posted.pop_front();
        return true;
    }
    if (!q.timers.empty()) {
        const Duration now = messageClock().now();
        for (auto& t : q.timers)
            if (now >= t.due) {
                out = Msg{t.hwnd, WM_TIMER, t.id, 0};
                if (remove)
                    t.due = now + t.interval;
                return true;
            }
    }
    return false;
}

bool destroyLocal(HWND h, bool onOwner)
{
    LocalWindow w;
    {
        auto& l = locals();
        std::lock_guard lock(l.mutex);
        auto it = l.map.find(h);
        if (it == l.map.end())
            return false;
        w = it->second;
    }
    if (onOwner)
        (*w.proc)(h, WM_DESTROY, 0, 0);
    {
        auto& l = locals();
        std::lock_guard lock(l.mutex);
        l.map.erase(h);
    }
    if (auto q = w.queue.lock()) {
        std::lock_guard lock(q->mutex);
        std::erase_if(q->timers, [h](const Timer& t) { return t.hwnd == h; });
    }
    removeFromTable(h, w.session);
    return true;
}

} // namespace

// ---- public operations -------------------------------------------------------------

bool openWindowTable() { return WindowTable::current() != nullptr; }

const std::string& windowError() { return t_windowError; }

HWND createWindow(const WindowDesc& desc, WindowProc proc)
{
    t_windowError.clear();
    if (!proc) {
        t_windowError = "a window needs a procedure";
        return 0;
    }
    WindowTable* table = WindowTable::current();
    if (table == nullptr) {
        t_windowError = sharedObjectError();
        return 0;
    }
    const std::string endpoint = Receiver::instance().endpoint(table->folder());
    if (endpoint.empty())
        return 0;
    const HWND handle = table->add(desc, endpoint);
    if (handle == 0)
        return 0;
    auto& l = locals();
    std::lock_guard lock(l.mutex);
    l.map[handle] = LocalWindow{std::make_shared<WindowProc>(std::move(proc)), currentQueueShared(),
                                desc.topLevel, sessionName()};
    return handle;
}

bool destroyWindow(HWND hwnd)
{
    auto w = findLocal(hwnd);
    if (!w)
        return false;
    const bool onOwner = w->queue.lock().get() == &currentQueue();
    return destroyLocal(hwnd, onOwner);
}

bool isWindow(HWND hwnd)
{
    // Runs on every frame (the watchdog): no copies, no allocation.
    if (hwnd == 0)
        return false;
    {
        auto& l = locals();
        std::lock_guard lock(l.mutex);
        if (l.map.count(hwnd) != 0)
            return true;
    }
    WindowTable* t = WindowTable::current();
    EntryCopy e;
    return t != nullptr && t->lookup(hwnd, e, false);
}

HWND findWindow(const char* className, const char* title)
{
    WindowTable* t = WindowTable::current();
    return t != nullptr ? t->find(className, title) : 0;
}

std::string windowTitle(HWND hwnd)
{
    WindowTable* t = WindowTable::current();
    EntryCopy e;
    if (t == nullptr || !t->lookup(hwnd, e, true))
        return {};
    return std::string(e.titleText(), ::strnlen(e.titleText(), sizeof e.title));
}

WindowFinder::WindowFinder(const char* className, const char* title, std::chrono::milliseconds recheck)
    : className_(className != nullptr ? className : ""), title_(title != nullptr ? title : ""),
      anyClass_(className == nullptr), anyTitle_(title == nullptr), table_(WindowTable::current()),
      recheckNs_(std::chrono::duration_cast<std::chrono::nanoseconds>(recheck).count())
{
}

namespace {
// The coarse monotonic clock: read from the vDSO page without a system
// call on every clock source, to a few milliseconds.
std::int64_t coarseNowNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
} // namespace

HWND WindowFinder::find()
{
    if (table_ == nullptr)
        return 0;
    auto* t = static_cast<WindowTable*>(table_);
    const std::uint64_t generation = t->generation() & 0xffffffffu;
    const std::uint64_t found = found_.load(std::memory_order_acquire);
    const std::int64_t now = coarseNowNs();
    if ((found >> 32) == generation && now - checkedNs_.load(std::memory_order_acquire) < recheckNs_)
        return static_cast<HWND>(found);
    // Look again: the list changed, or the window's process is to be seen
    // running again.
    const HWND h = t->find(anyClass_ ? nullptr : className_.c_str(), anyTitle_ ? nullptr : title_.c_str());
    found_.store((generation << 32) | h, std::memory_order_release);
    checkedNs_.store(now, std::memory_order_release);
    return h;
}

bool postMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (hwnd == 0) {
        currentQueue().post({0, message, wParam, lParam});
        return true;
    }
    if (auto w = findLocal(hwnd)) {
        auto q = w->queue.lock();
        if (!q)
            return false;
        q->post({hwnd, message, wParam, lParam});
        return true;
    }
    return remoteCall(hwnd, wire::kPost, message, wParam, lParam, kDefaultSendTimeout).has_value();
}

void postQuitMessage(int exitCode)
{
    currentQueue().post({0, WM_QUIT, static_cast<WPARAM>(exitCode), 0});
}

namespace {

// A send to a window of this process, handled as sent by `senderPid`.
std::optional<LRESULT> sendLocal(const LocalWindow& w, int senderPid, HWND hwnd, UINT message,
                                 WPARAM wParam, LPARAM lParam, std::chrono::milliseconds timeout)
{
    auto q = w.queue.lock();
    if (!q)
        return std::nullopt;
    if (q.get() == &currentQueue()) {
        const int outer = t_senderPid;
        t_senderPid = senderPid;
        const LRESULT result = (*w.proc)(hwnd, message, wParam, lParam);
        t_senderPid = outer;
        return result;
    }

    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        bool handled = false;
        LRESULT result = 0;
    };
    auto state = std::make_shared<State>();
    auto sent = std::make_shared<SentMessage>(hwnd, message, wParam, lParam,
                                                          [state](bool handled, LRESULT result) {
                                                              std::lock_guard lock(state->mutex);
                                                              state->done = true;
                                                              state->handled = handled;
                                                              state->result = result;
                                                              state->cv.notify_all();
                                                          },
                                                          senderPid);
    if (!q->pushSent(sent)) {
        sent->done = true;
        return std::nullopt;
    }
    sent.reset();
    std::unique_lock lock(state->mutex);
    if (!state->cv.wait_for(lock, timeout, [&] { return state->done; }) || !state->handled)
        return std::nullopt;
    return state->result;
}

} // namespace

std::optional<LRESULT> sendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                   std::chrono::milliseconds timeout)
{
    if (hwnd == 0)
        return std::nullopt;
    auto w = findLocal(hwnd);
    if (!w)
        return remoteCall(hwnd, wire::kSend, message, wParam, lParam, timeout);
    return sendLocal(*w, ::getpid(), hwnd, message, wParam, lParam, timeout);
}

std::optional<LRESULT> sendMessageFrom(int senderPid, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                       std::chrono::milliseconds timeout)
{
    const auto w = hwnd != 0 ? findLocal(hwnd) : std::nullopt;
    if (!w)
        return std::nullopt;
    return sendLocal(*w, senderPid, hwnd, message, wParam, lParam, timeout);
}

int messageSenderPid() { return t_senderPid; }

bool peekMessage(Msg& out, bool remove)
{
    ThreadQueue& q = currentQueue();
    runSent(q);
    std::lock_guard lock(q.mutex);
    return takeLocked(q, out, remove);
}

bool waitMessage(std::chrono::milliseconds timeout)
{
    ThreadQueue& q = currentQueue();
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runSent(q);
        std::unique_lock lock(q.mutex);
        Msg m;
        if (takeLocked(q, m, false))
            return true;
        if (!q.sent.empty())
            continue;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return false;
        auto slice = until - now;
        if (!q.timers.empty()) {
            // On the system clock, sleep until the next one is due (setting or
            // killing a timer wakes the wait); a test clock moves by itself,
            // so then look again at least every 10 ms.
            std::chrono::steady_clock::duration next = std::chrono::milliseconds(10);
            if (messageClockIsSystem())
                next = std::chrono::duration_cast<std::chrono::steady_clock::duration>(q.nextDue() -
                                                                                       messageClock().now()) +
                       std::chrono::microseconds(100);
            slice = std::min(slice, next);
        }
        const std::uint64_t timerChanges = q.timerChanges;
        q.cv.wait_for(lock, slice,
                      [&] { return !q.posted.empty() || !q.sent.empty() || q.timerChanges != timerChanges; });
    }
}

int getMessage(Msg& out)
{
    for (;;) {
        if (peekMessage(out, true))
            return out.message == WM_QUIT ? 0 : 1;
        waitMessage(std::chrono::milliseconds(1000));
    }
}

int queueWakeDescriptor()
{
    ThreadQueue& q = currentQueue();
    int fd = q.wakeFd.load(std::memory_order_acquire);
    if (fd < 0) {
        fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0)
            return -1;
        q.wakeFd.store(fd, std::memory_order_release);
        // What came before the descriptor existed is not lost: look now.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    }
    return fd;
}

void clearQueueWake()
{
    if (const int fd = currentQueue().wakeFd.load(std::memory_order_acquire); fd >= 0) {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
    }
}

std::optional<std::chrono::milliseconds> nextTimerDue()
{
    ThreadQueue& q = currentQueue();
    std::lock_guard lock(q.mutex);
    if (q.timers.empty())
        return std::nullopt;
    const Duration left = q.nextDue() - messageClock().now();
    if (left <= Duration::zero())
        return std::chrono::milliseconds(0);
    // Rounded up: a loop woken before the due time would only find nothing.
    return std::chrono::ceil<std::chrono::milliseconds>(left);
}

bool messageClockIsSystem() { return g_clock.load(std::memory_order_acquire) == nullptr; }

LRESULT dispatchMessage(const Msg& msg)
{
    if (msg.hwnd == 0)
        return 0;
    auto w = findLocal(msg.hwnd);
    if (!w)
        return 0;
    return (*w->proc)(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

bool setTimer(HWND hwnd, std::uintptr_t id, std::uint32_t elapseMs)
{
    auto w = findLocal(hwnd);
    auto q = w ? w->queue.lock() : nullptr;
    if (!q)
        return false;
    const Duration interval = std::chrono::milliseconds(std::max<std::uint32_t>(elapseMs, 1));
    {
        std::lock_guard lock(q->mutex);
        const Duration due = messageClock().now() + interval;
        auto it = std::find_if(q->timers.begin(), q->timers.end(),
                               [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
        if (it != q->timers.end()) {
            it->interval = interval;
            it->due = due;
        } else {
            q->timers.push_back({hwnd, id, interval, due});
        }
        ++q->timerChanges;
    }
    q->notify();
    return true;
}

bool killTimer(HWND hwnd, std::uintptr_t id)
{
    auto w = findLocal(hwnd);
    auto q = w ? w->queue.lock() : nullptr;
    if (!q)
        return false;
    bool killed;
    {
        std::lock_guard lock(q->mutex);
        const auto before = q->timers.size();
        std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
        killed = q->timers.size() != before;
        if (killed)
            ++q->timerChanges;
    }
    // A loop that sleeps until this timer's time looks again.
    if (killed)
        q->notify();
    return killed;
}

void setMessageClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

} // namespace platform
