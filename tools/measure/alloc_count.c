/* Counts the heap allocations of a program's main thread, which in the
 * suite's programs is the GUI thread, for tools/measure/measure_run.cpp.
 * Loaded with LD_PRELOAD: every malloc-family call (operator new and Qt's
 * containers come through malloc too) made by the main thread adds one to a
 * 64-bit counter in the file that ORVANE_ALLOC_COUNT_FILE names, mapped
 * shared, so that another process reads it while the program runs. The
 * calls go on to the C library's own allocator. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* p, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static uint64_t fallback;
static uint64_t* counter = &fallback;
static pid_t mainThread;
/* -1 unknown, 0 another thread, 1 the main thread */
static __thread int onMainThread = -1;

__attribute__((constructor)) static void map_counter(void)
{
    mainThread = getpid();
    const char* file = getenv("ORVANE_ALLOC_COUNT_FILE");
    if (file == NULL)
        return;
    const int fd = open(file, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    void* p = mmap(NULL, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p != MAP_FAILED)
        counter = p;
}

static void count(void)
{
    if (onMainThread < 0) {
        if (mainThread == 0)
            return; /* before the constructor: not yet known, not counted */
        onMainThread = (pid_t)syscall(SYS_gettid) == mainThread;
    }
    if (onMainThread)
        __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED);
}

void* malloc(size_t size)
{
    count();
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size)
{
    count();
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size)
{
    count();
    return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size)
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    count();
    void* p = __libc_memalign(alignment, size);
    if (p == NULL && size != 0)
        return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size)
{
    count();
    return __libc_memalign((size_t)sysconf(_SC_PAGESIZE), size);
}
