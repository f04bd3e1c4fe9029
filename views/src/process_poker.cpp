#include "views/process_poker.h"

#include "platform/debug.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

CProcessPoker::CProcessPoker(platform::ProcessSystem& system) : system_(system) {}

CProcessPoker::~CProcessPoker()
{
    Undo();
}

bool CProcessPoker::Attach(std::uint32_t pid)
{
    process_.reset();
    pid_ = pid;
    process_ = system_.open(static_cast<int>(pid));
    return process_ != nullptr;
}

void CProcessPoker::closeWhenGone()
{
    // A game that has exited keeps no handle: every later access fails at once.
    if (process_ && !process_->alive()) {
        process_.reset();
        pid_ = 0;
    }
}

bool CProcessPoker::Read(void* buffer, std::uint32_t address, std::uint32_t size)
{
    if (!process_)
        return false;
    if (process_->read(address, {static_cast<std::uint8_t*>(buffer), size}))
        return true;
    closeWhenGone();
    return false;
}

bool CProcessPoker::Write(const void* bytes, std::uint32_t address, std::uint32_t size)
{
    if (!process_)
        return false;
    if (process_->write(address, {static_cast<const std::uint8_t*>(bytes), size}))
        return true;
    closeWhenGone();
    return false;
}

std::unique_ptr<platform::ThreadHold> CProcessPoker::hold()
{
    auto held = process_->holdThreads(std::chrono::seconds(1));
    if (!held->refusal().empty() && platform::debug::enabled())
        platform::debug::output("VSLViews: process " + std::to_string(pid_) +
                                ": not every thread held while its code changes (" + held->refusal() + ")");
    return held;
}

bool CProcessPoker::inside(const platform::ThreadPlace& thread, const Range& range)
{
    const std::uint64_t from = range.address, to = from + range.size;
    if (range.code == Code::Site)
        return thread.ip > from && thread.ip < to;
    if (thread.ip >= from && thread.ip < to)
        return true;
    if (range.returns.empty())
        return false;
    // The thread's stack, from its top to the end of its mapping (a
    // megabyte at most), word by word as calls push their return addresses.
    // A word that only happens to hold a return point's value (a stale
    // local) counts too: the cave is then left rather than put back under a
    // call that would return into it.
    std::uint64_t end = 0;
    for (const auto& r : process_->regions())
        if (thread.sp >= r.start && thread.sp < r.end)
            end = std::min(r.end, thread.sp + (std::uint64_t{1} << 20));
    if (end <= thread.sp)
        return false;
    std::vector<std::uint8_t> stack(static_cast<std::size_t>(end - thread.sp));
    if (!process_->read(thread.sp, stack))
        return false;
    const std::size_t word = thread.wide ? 8 : 4;
    for (std::size_t at = 0; at + word <= stack.size(); at += word) {
        std::uint64_t value = 0;
        std::memcpy(&value, stack.data() + at, word);
        if (std::find(range.returns.begin(), range.returns.end(), value) != range.returns.end())
            return true;
    }
    return false;
}

std::unique_ptr<platform::ThreadHold> CProcessPoker::holdOutside(const Range& range)
{
    const auto deadline = std::chrono::steady_clock::now() + codeWait_;
    for (;;) {
        auto held = hold();
        const auto& threads = held->threads();
        if (std::none_of(threads.begin(), threads.end(), [&](const auto& t) { return inside(t, range); }))
            return held;
        held.reset();
        if (std::chrono::steady_clock::now() >= deadline)
            return nullptr;
        // Let the threads go on out of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool CProcessPoker::WriteCode(const void* bytes, std::uint32_t address, std::uint32_t size)
{
    if (!process_)
        return false;
    const auto held = holdOutside({address, size, {}, Code::Site, {}});
    if (!held) {
        if (platform::debug::enabled())
            platform::debug::output("VSLViews: process " + std::to_string(pid_) +
                                    ": a thread stayed in the midst of the code to change");
        return false;
    }
    return Write(bytes, address, size);
}

bool CProcessPoker::Remember(std::uint32_t address, std::uint32_t size, Code code,
                             std::vector<std::uint32_t> returns)
{
    Range range{address, size, std::vector<std::uint8_t>(size), code, std::move(returns)};
    if (!Read(range.bytes.data(), address, size))
        return false;
    patches_.push_back(std::move(range));
    return true;
}

bool CProcessPoker::MakeExecutable(std::uint32_t address, std::uint32_t size)
{
    if (!process_ || size == 0)
        return false;
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t first = address & ~(page - 1);
    const std::uint64_t last = (std::uint64_t{address} + size + page - 1) & ~(page - 1);
    auto regions = process_->regions();
    std::sort(regions.begin(), regions.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    std::uint64_t covered = first;
    for (const auto& r : regions) {
        if (r.end <= covered || r.start >= last)
            continue;
        if (r.start > covered)
            return false; // a hole: nothing mapped there
        const std::uint64_t to = std::min(r.end, last);
        if (!r.executable) {
            const int protection = PROT_EXEC | (r.readable ? PROT_READ : 0) | (r.writable ? PROT_WRITE : 0);
            const auto call = process_->protect(covered, to - covered, protection, std::chrono::seconds(2));
            if (!call.done || call.result != 0) {
                if (platform::debug::enabled())
                    platform::debug::output("VSLViews: process " + std::to_string(pid_) +
                                            ": its code area could not be made executable (" +
                                            (call.done ? "error " + std::to_string(-static_cast<std::int64_t>(call.result))
                                                       : call.error) +
                                            ")");
                closeWhenGone();
                return false;
            }
        }
        covered = to;
        if (covered >= last)
            return true;
    }
    return false;
}

bool CProcessPoker::Snapshot(int slot, std::uint32_t address, std::uint32_t size)
{
    if (slot < 0 || slot >= kSnapshotSlots)
        return false;
    Range& s = snapshots_[static_cast<std::size_t>(slot)];
    s = Range{};
    Range taken{address, size, std::vector<std::uint8_t>(size), Code::None, {}};
    if (size == 0 || !Read(taken.bytes.data(), address, size))
        return false;
    s = std::move(taken);
    return true;
}

bool CProcessPoker::RestoreSnapshot(int slot, bool keep)
{
    if (slot < 0 || slot >= kSnapshotSlots)
        return false;
    Range& s = snapshots_[static_cast<std::size_t>(slot)];
    if (s.size != 0 && process_) {
        if (!Write(s.bytes.data(), s.address, s.size))
            return false;
    }
    if (!keep)
        s = Range{};
    return true;
}

std::span<const std::uint8_t> CProcessPoker::GetSnapshot(int slot) const
{
    if (slot < 0 || slot >= kSnapshotSlots)
        return {};
    return snapshots_[static_cast<std::size_t>(slot)].bytes;
}

void CProcessPoker::Undo()
{
    if (!process_)
        return;
    // Newest first: the jump out before the cave, the cave before the data
    // it reads, and a range remembered twice (patched over a patch) ends
    // with its first original bytes. Code goes back while the game's
    // threads are held out of it; a cave that a thread stays in is left.
    for (auto it = patches_.rbegin(); it != patches_.rend() && process_; ++it) {
        if (it->code == Code::None) {
            Write(it->bytes.data(), it->address, it->size);
        } else if (const auto held = holdOutside(*it)) {
            Write(it->bytes.data(), it->address, it->size);
        } else if (platform::debug::enabled()) {
            platform::debug::output("VSLViews: process " + std::to_string(pid_) + ": a thread stayed in the code at " +
                                    std::to_string(it->address) + ", which is left as it is");
        }
    }
    patches_.clear();
    for (int i = 0; i < kSnapshotSlots; ++i)
        RestoreSnapshot(i, false);
}
