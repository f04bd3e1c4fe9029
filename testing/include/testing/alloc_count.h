#pragma once
// The heap allocations of another process, for the tools and benchmarks
// that measure a running program from outside: the preload
// orvane_alloc_count (testing/alloc_count/alloc_count.c), loaded into the
// program, counts them into a file that this side makes and maps, and reads
// while the program runs. Every allocation is counted, and apart those of
// the program's main thread (its GUI thread). Header-only; the preload
// exists only in builds without a sanitizer (whose own allocator lets no
// other one in).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace testing_support {

class AllocCountFile {
public:
    // Makes `file` (mode 0600, emptied) with the counts at zero, and maps it.
    explicit AllocCountFile(std::filesystem::path file) : file_(std::move(file))
    {
        const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        if (::ftruncate(fd, sizeof(Counts)) == 0) {
            void* p = ::mmap(nullptr, sizeof(Counts), PROT_READ, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED)
                counts_ = static_cast<const Counts*>(p);
        }
        ::close(fd);
    }
    ~AllocCountFile()
    {
        if (counts_ != nullptr)
            ::munmap(const_cast<Counts*>(counts_), sizeof(Counts));
    }
    AllocCountFile(const AllocCountFile&) = delete;
    AllocCountFile& operator=(const AllocCountFile&) = delete;

    bool ok() const { return counts_ != nullptr; }
    // What the program gets in its environment to count into this file:
    // the preload at `preload` (it alone: LD_PRELOAD is replaced) and the
    // file's name. The file may be removed once the program has started:
    // the mappings stay.
    std::vector<std::pair<std::string, std::string>> environment(const std::string& preload) const
    {
        return {{"LD_PRELOAD", preload}, {"ORVANE_ALLOC_COUNT_FILE", file_.string()}};
    }
    // The program's allocations so far: all of them, and its main thread's.
    std::uint64_t all() const { return counts_ != nullptr ? counts_->all.load(std::memory_order_relaxed) : 0; }
    std::uint64_t main() const { return counts_ != nullptr ? counts_->main.load(std::memory_order_relaxed) : 0; }

private:
    // As the preload lays them out: two 64-bit words, all then main.
    struct Counts {
        std::atomic<std::uint64_t> all;
        std::atomic<std::uint64_t> main;
    };
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free && sizeof(Counts) == 16);

    std::filesystem::path file_;
    const Counts* counts_ = nullptr;
};

} // namespace testing_support
