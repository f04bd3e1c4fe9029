/* Counts the heap allocations of a program that another process measures
 * (testing/alloc_count.h reads the counts): loaded into the program with
 * LD_PRELOAD, it stands in front of the C library's allocation functions
 * (operator new and Qt's containers come through malloc too) and counts
 * every call, and apart those of the program's main thread, which in the
 * suite's programs is the GUI thread. The counts are two 64-bit words, all
 * then main, at the start of the file that ORVANE_ALLOC_COUNT_FILE names,
 * mapped shared, so that the measuring process reads them while the program
 * runs. The calls go on to the C library's own allocator. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* p, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

struct counts {
    uint64_t all;
    uint64_t main;
};

/* Null until the constructor has mapped the file: nothing is counted
 * before, nor without the file. */
static struct counts* counts;
static pid_t mainThread;
/* -1 unknown, 0 another thread, 1 the main thread. Initial-exec: the
 * dynamic model may allocate on a thread's first use, inside malloc. */
static __thread int onMainThread __attribute__((tls_model("initial-exec"))) = -1;

__attribute__((constructor)) static void map_counts(void)
{
    mainThread = getpid();
    const char* file = getenv("ORVANE_ALLOC_COUNT_FILE");
    if (file == NULL)
        return;
    const int fd = open(file, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    /* A shorter file would leave the words outside it. */
    if (fstat(fd, &st) == 0 && st.st_size >= (off_t)sizeof(struct counts)) {
        void* p = mmap(NULL, sizeof(struct counts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED)
            counts = p;
    }
    close(fd);
}

static void count(void)
{
    struct counts* c = counts;
    if (c == NULL)
        return;
    __atomic_fetch_add(&c->all, 1, __ATOMIC_RELAXED);
    if (onMainThread < 0)
        onMainThread = (pid_t)syscall(SYS_gettid) == mainThread;
    if (onMainThread)
        __atomic_fetch_add(&c->main, 1, __ATOMIC_RELAXED);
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
