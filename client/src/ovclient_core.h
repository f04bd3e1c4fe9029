#pragma once
// What the client library does the same on Linux (OVClient.so) and under
// Wine (OVClient.dll): the pose record's sequence protocol, the executable
// table, the notify slots, the parameters' rules and which command window a
// call of a process may use. Each build's edge supplies the platform: how
// the section is mapped, how a command reaches the command window, how long
// a reader waits. Header only, nothing but the C++ library and the
// library's own headers.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "client/ovclient.h"

namespace ovclient::core {

template <typename T>
std::atomic_ref<T> Word(T& w)
{
    return std::atomic_ref<T>(w);
}

// ---- the executable table ------------------------------------------------------

// ASCII letters compared without case, as the executable names are.
inline bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

struct ExeProfile {
    const char* exe;
    std::uint16_t id;
};
inline constexpr ExeProfile kExeProfiles[] = {
    {"SwgClient_r.exe", 6001}, {"targetware.exe", 1202}, {"vsl2joy.exe", 2202}, {"ww2.exe", 3301},
    {"VSLF4.exe", 2203},       {"CRC_DEMO.exe", 4801},   {"mf.exe", 5101},      {"Trainz.exe", 4701},
};

// The id OV_StartDataTransmission registers first for the calling
// executable (the table's first match); 0 when it registers none.
inline std::uint16_t StartProfileFor(std::string_view exe)
{
    for (const ExeProfile& row : kExeProfiles)
        if (EqualNoCase(exe, row.exe))
            return row.id;
    return 0;
}

// What OV_RegisterProgramProfileID sends for `id` from executable `exe`.
inline std::uint32_t ProfileArgument(std::uint16_t id, std::string_view exe)
{
    return id == 0 && EqualNoCase(exe, "LockOn.exe") ? OV_LOCKON_PROFILE : id;
}

// ---- commands --------------------------------------------------------------------

inline bool IsRegistration(std::uint32_t code)
{
    return code == OV_CMD_REGISTER_WINDOW || code == OV_CMD_REGISTER_PROFILE;
}

// Which command window a call of this process may use. A game that
// registered with one program and saw it go (ended, or ended and started
// again) hears "no command window" on every call but a registration until
// it registers again; one that never registered uses whichever there is.
// Servers are named by a non-zero number of the edge's (a window handle, a
// connection's number); 0 is none.
class Registration {
public:
    // The server a call may use when `current` is the one there is now.
    std::uint32_t ServerFor(bool registers, std::uint32_t current) const
    {
        if (registers)
            return current;
        const std::uint32_t registered = registeredWith_.load(std::memory_order_relaxed);
        return registered != 0 && registered != current ? 0 : current;
    }
    // Whether this process holds a registration with some server.
    bool Registered() const { return registeredWith_.load(std::memory_order_relaxed) != 0; }
    // What command `code`'s result on `server` changes.
    void After(std::uint32_t code, std::uint32_t server, std::int32_t result)
    {
        if (result == OV_OK && IsRegistration(code))
            registeredWith_.store(server, std::memory_order_relaxed);
        else if (result == OV_OK && code == OV_CMD_UNREGISTER_WINDOW)
            registeredWith_.store(0, std::memory_order_relaxed);
    }

private:
    std::atomic<std::uint32_t> registeredWith_{0};
};

// ---- parameters and notify slots ------------------------------------------------

// OV_GetParameter's answer before it reads: 0 when the read is to be made.
inline std::int32_t GetParameterCheck(std::int32_t index, const std::int32_t* out)
{
    return out == nullptr || index < 0 || index > 2 ? OV_BAD_ARGUMENT : OV_OK;
}

// OV_SetParameter's answer: 0 when parameter 2 is to be cleared.
inline std::int32_t SetParameterCheck(std::int32_t index, std::int32_t value)
{
    if (index == 0 || index == 1)
        return OV_READ_ONLY;
    return index == 2 && value == 0 ? OV_OK : OV_BAD_ARGUMENT;
}

// Slot of a notify type: exactly one bit, 1/2/4 -> 0-2, 16..32768 -> 3-14;
// -1 for any other type (8 included).
inline int NotifySlot(std::uint16_t type)
{
    if (type == 0 || (type & (type - 1)) != 0 || type == 8)
        return -1;
    int bit = 0;
    while ((type >> bit) != 1)
        ++bit;
    return bit < 3 ? bit : bit - 1;
}

// ---- the pose record: a sequence lock over its 17 words ---------------------------

inline constexpr std::size_t kRecordWords = sizeof(OVPosePacket) / sizeof(std::uint32_t);
static_assert(sizeof(OVPosePacket) % sizeof(std::uint32_t) == 0);

inline std::uint32_t* RecordWords(OVClientMapping& m) { return reinterpret_cast<std::uint32_t*>(&m.section.pose); }

// Copies the record out, with the values clients notified since it was
// written laid over it; false when a writer kept it busy for as long as
// `wait` allows. No lock and no system call unless a writer is at work
// meanwhile: the sequence is odd while a writer changes the record, and a
// copy is kept only when it was even and unchanged around it. After 64 quick
// tries `wait(attempt)` is asked each time (from attempt 64 on): it may yield
// the processor, and answers false to give up.
template <typename Wait>
bool ReadRecord(OVClientMapping& m, OVPosePacket& out, Wait&& wait)
{
    auto sequence = Word(m.poseSequence);
    std::uint32_t* words = RecordWords(m);
    OVNotifyOverlay& overlay = m.section.notify;
    std::uint32_t copy[kRecordWords];
    for (unsigned attempt = 0;; ++attempt) {
        const std::uint32_t before = sequence.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            // Acquire per word keeps the second look at the sequence behind
            // them (and writers store with release: a seqlock without
            // fences, which the thread checker cannot see).
            for (std::size_t i = 0; i < kRecordWords; ++i)
                copy[i] = Word(words[i]).load(std::memory_order_acquire);
            // The mask before the values: a bit seen means its value was
            // stored before it (or a later notify's since).
            const std::uint32_t mask = Word(overlay.mask).load(std::memory_order_acquire);
            std::uint32_t notified[15] = {};
            for (std::uint32_t bits = mask; bits != 0; bits &= bits - 1) {
                const int slot = NotifySlot(static_cast<std::uint16_t>(bits & (~bits + 1)));
                if (slot >= 0)
                    notified[slot] = Word(overlay.value[slot]).load(std::memory_order_acquire);
            }
            if (sequence.load(std::memory_order_relaxed) == before) {
                std::memcpy(&out, copy, sizeof out);
                out.status = static_cast<std::uint16_t>(out.status | mask);
                for (std::uint32_t bits = mask; bits != 0; bits &= bits - 1) {
                    const int slot = NotifySlot(static_cast<std::uint16_t>(bits & (~bits + 1)));
                    if (slot >= 0)
                        std::memcpy(&out.value[slot], &notified[slot], sizeof(float));
                }
                return true;
            }
        }
        // A writer is at work: it copies 68 bytes, unless it was stopped or
        // preempted in between.
        if (attempt >= 64 && !wait(attempt))
            return false;
    }
}

// Runs `change` on the record as its writer (the caller holds the writers'
// lock); the record is stored only when `change` answers 0, whose answer is
// returned.
template <typename Change>
std::int32_t WriteRecord(OVClientMapping& m, Change&& change)
{
    auto sequence = Word(m.poseSequence);
    // A writer that died half-way left the sequence odd: the record is
    // whatever it left, and this write makes it whole again.
    const std::uint32_t start = sequence.load(std::memory_order_relaxed) | 1;
    sequence.store(start, std::memory_order_relaxed);
    std::uint32_t* words = RecordWords(m);
    OVPosePacket record;
    std::uint32_t copy[kRecordWords];
    for (std::size_t i = 0; i < kRecordWords; ++i)
        copy[i] = Word(words[i]).load(std::memory_order_relaxed);
    std::memcpy(&record, copy, sizeof record);
    const std::int32_t result = change(record);
    if (result == OV_OK) {
        std::memcpy(copy, &record, sizeof record);
        // Release per word keeps the odd sequence ahead of every word.
        for (std::size_t i = 0; i < kRecordWords; ++i)
            Word(words[i]).store(copy[i], std::memory_order_release);
        // The new record replaces what clients notified into the old one.
        Word(m.section.notify.mask).store(0, std::memory_order_release);
    }
    sequence.store(start + 1, std::memory_order_release);
    return result;
}

// OVPriv_ClientNotify: any client may fill a slot, its value into the
// overlay and then its bit into the overlay's mask, one atomic store each.
// Neither waits for anyone, and a caller stopped between them has made no
// change a reader can see. 3 for a type that names no slot.
inline std::int32_t Notify(OVClientMapping& m, std::uint16_t type, std::uint16_t value)
{
    const int slot = NotifySlot(type);
    if (slot < 0)
        return OV_BAD_ARGUMENT;
    const float v = static_cast<float>(value);
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    OVNotifyOverlay& overlay = m.section.notify;
    Word(overlay.value[slot]).store(bits, std::memory_order_release);
    Word(overlay.mask).fetch_or(type, std::memory_order_acq_rel);
    return OV_OK;
}

} // namespace ovclient::core
