// Counts the heap allocations of a process that another one measures: loaded
// into the measured program by LD_PRELOAD, it stands in front of the C
// library's allocation functions (which operator new uses too) and counts
// every allocation, and apart those of the process's main thread (the GUI
// thread of a Qt program). The counts live in the file that
// ORVANE_ALLOC_PROBE names (two 64-bit words, all then main), mapped, so the
// measuring process reads them while the program runs.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {

struct Counts {
    std::atomic<std::uint64_t> all;
    std::atomic<std::uint64_t> main;
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

Counts* g_counts = nullptr;
pid_t g_main = 0;
__attribute__((tls_model("initial-exec"))) thread_local int t_isMain = -1;

__attribute__((constructor)) void Map()
{
    g_main = ::getpid();
    const char* path = std::getenv("ORVANE_ALLOC_PROBE");
    if (path == nullptr)
        return;
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    void* p = ::mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p != MAP_FAILED)
        g_counts = static_cast<Counts*>(p);
}

inline void Count()
{
    Counts* c = g_counts;
    if (c == nullptr)
        return;
    c->all.fetch_add(1, std::memory_order_relaxed);
    if (t_isMain < 0)
        t_isMain = static_cast<pid_t>(::syscall(SYS_gettid)) == g_main ? 1 : 0;
    if (t_isMain == 1)
        c->main.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void* malloc(std::size_t n)
{
    Count();
    return __libc_malloc(n);
}

__attribute__((visibility("default"))) void* calloc(std::size_t n, std::size_t size)
{
    Count();
    return __libc_calloc(n, size);
}

__attribute__((visibility("default"))) void* realloc(void* p, std::size_t n)
{
    Count();
    return __libc_realloc(p, n);
}

__attribute__((visibility("default"))) void* aligned_alloc(std::size_t alignment, std::size_t n)
{
    Count();
    return __libc_memalign(alignment, n);
}

__attribute__((visibility("default"))) void* memalign(std::size_t alignment, std::size_t n)
{
    Count();
    return __libc_memalign(alignment, n);
}

__attribute__((visibility("default"))) int posix_memalign(void** out, std::size_t alignment, std::size_t n)
{
    Count();
    void* p = __libc_memalign(alignment, n);
    if (p == nullptr)
        return 12;  // ENOMEM
    *out = p;
    return 0;
}

} // extern "C"
