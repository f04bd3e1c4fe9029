// The client library. It keeps no state of its own besides the mapping of
// the shared section and the named mutex of the current session, what it
// last found of the main program's command window, and which command window
// this process registered with.
#include "client/ovclient.h"

#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "platform/messages.h"
#include "platform/session.h"
#include "platform/shared.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kRecordWait = 25ms;
constexpr const char* kServerTitle = "Orvane";
// How long what the library found of the command window is trusted before
// it looks whether the window's process still runs (a window destroyed or
// made is seen at once).
constexpr auto kServerRecheck = 100ms;

struct Link {
    explicit Link(std::string s) : session(std::move(s)) {}

    const std::string session;
    std::unique_ptr<platform::SharedSection> section;
    std::unique_ptr<platform::NamedMutex> recordMutex;
    platform::WindowFinder server{nullptr, kServerTitle, kServerRecheck};
    // The command window this process registered a window or an id with,
    // 0 when none: a game whose main program went away (ended, or ended
    // and started again) hears so on every call until it registers again.
    std::atomic<platform::HWND> registeredWith{0};

    OVClientMapping& mapping() const { return *static_cast<OVClientMapping*>(section->data()); }
    OVSharedSection& shared() const { return mapping().section; }
};

// The link of the current session, made on first use in it and kept for the
// life of the process (as the section and mutex are never closed). Once
// made, finding it again takes no lock.
std::atomic<Link*> g_lastLink{nullptr};

Link* link()
{
    const std::string& session = platform::currentSession();
    if (Link* last = g_lastLink.load(std::memory_order_acquire); last != nullptr && last->session == session)
        return last;
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<Link>, std::less<>> links;
    std::lock_guard lock(mutex);
    auto it = links.find(session);
    if (it != links.end()) {
        g_lastLink.store(it->second.get(), std::memory_order_release);
        return it->second.get();
    }
    // An object that is not this user's (or not of our layout), or a
    // session folder that is not this user's alone, is refused by the
    // layer; the game is told once which and why on its error output, as
    // the library has no other way to tell anyone.
    static std::atomic<bool> told{false};
    auto refused = [&] {
        if (!told.exchange(true))
            std::fprintf(stderr, "OVClient: %s\n", platform::sharedObjectError().c_str());
    };
    auto section = platform::SharedSection::open(OV_SECTION_NAME, sizeof(OVClientMapping), OVInitSharedSection);
    if (!section) {
        refused();
        return nullptr;
    }
    auto l = std::make_unique<Link>(session);
    l->section = std::move(section);
    l->recordMutex = platform::NamedMutex::open(OV_RECORD_MUTEX_NAME);
    if (!l->recordMutex)
        refused();
    Link* raw = l.get();
    links.emplace(session, std::move(l));
    g_lastLink.store(raw, std::memory_order_release);
    return raw;
}

// Loading the library creates (or opens) the section and the mutex.
[[gnu::constructor]] void attach() { link(); }

template <typename T>
std::atomic_ref<T> word(T& w)
{
    return std::atomic_ref<T>(w);
}

// The command window a call of this process may use: 0 when there is none,
// or when this process registered with one that has gone since.
platform::HWND serverFor(Link& l)
{
    const platform::HWND server = l.server.find();
    const platform::HWND registered = l.registeredWith.load(std::memory_order_relaxed);
    return registered != 0 && registered != server ? 0 : server;
}

// ---- the pose record: a sequence lock over its 17 words ------------------------

constexpr std::size_t kRecordWords = sizeof(OVPosePacket) / sizeof(std::uint32_t);
static_assert(sizeof(OVPosePacket) % sizeof(std::uint32_t) == 0);

std::uint32_t* recordWords(Link& l) { return reinterpret_cast<std::uint32_t*>(&l.shared().pose); }

// Slot of a notify type: exactly one bit, 1/2/4 -> 0-2, 16..32768 -> 3-14.
int notifySlot(std::uint32_t type)
{
    if (type == 0 || type > 0xffff || (type & (type - 1)) != 0 || type == 8)
        return -1;
    const int bit = __builtin_ctz(type);
    return bit < 3 ? bit : bit - 1;
}

// Copies the record out, with the values clients notified since it was
// written laid over it; false when a writer kept it busy for the record's
// wait. No lock and no system call unless a writer is at work meanwhile.
bool readRecord(Link& l, OVPosePacket& out)
{
    auto sequence = word(l.mapping().poseSequence);
    std::uint32_t* words = recordWords(l);
    OVNotifyOverlay& overlay = l.shared().notify;
    std::uint32_t copy[kRecordWords];
    std::chrono::steady_clock::time_point giveUp{};
    for (unsigned attempt = 0;; ++attempt) {
        const std::uint32_t before = sequence.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            // Acquire per word keeps the second look at the sequence behind
            // them (and writers store with release: a seqlock without
            // fences, which the thread checker cannot see).
            for (std::size_t i = 0; i < kRecordWords; ++i)
                copy[i] = word(words[i]).load(std::memory_order_acquire);
            // The mask before the values: a bit seen means its value was
            // stored before it (or a later notify's since).
            const std::uint32_t mask = word(overlay.mask).load(std::memory_order_acquire);
            std::uint32_t notified[15];
            for (std::uint32_t bits = mask; bits != 0; bits &= bits - 1) {
                const int slot = notifySlot(bits & (~bits + 1));
                if (slot >= 0)
                    notified[slot] = word(overlay.value[slot]).load(std::memory_order_acquire);
            }
            if (sequence.load(std::memory_order_relaxed) == before) {
                std::memcpy(&out, copy, sizeof out);
                out.status = static_cast<std::uint16_t>(out.status | mask);
                for (std::uint32_t bits = mask; bits != 0; bits &= bits - 1) {
                    const int slot = notifySlot(bits & (~bits + 1));
                    if (slot >= 0)
                        std::memcpy(&out.value[slot], &notified[slot], sizeof(float));
                }
                return true;
            }
        }
        // A writer is at work: it copies 68 bytes, unless it was stopped or
        // preempted in between. Spin briefly, then yield, bounded.
        if (attempt < 64)
            continue;
        const auto now = std::chrono::steady_clock::now();
        if (attempt == 64)
            giveUp = now + kRecordWait;
        else if (now > giveUp)
            return false;
        std::this_thread::yield();
    }
}

// Runs `change` on the record as its writer, under the writers' mutex.
template <typename Change>
std::int32_t writeRecord(Link& l, std::chrono::milliseconds wait, Change&& change)
{
    if (!l.recordMutex)
        return OV_MUTEX_TIMEOUT;
    platform::NamedLock lock(*l.recordMutex, wait);
    if (!lock.owns())
        return OV_MUTEX_TIMEOUT;
    auto sequence = word(l.mapping().poseSequence);
    // A writer that died half-way left the sequence odd: the record is
    // whatever it left, and this write makes it whole again.
    const std::uint32_t start = sequence.load(std::memory_order_relaxed) | 1;
    sequence.store(start, std::memory_order_relaxed);
    std::uint32_t* words = recordWords(l);
    OVPosePacket record;
    std::uint32_t copy[kRecordWords];
    for (std::size_t i = 0; i < kRecordWords; ++i)
        copy[i] = word(words[i]).load(std::memory_order_relaxed);
    std::memcpy(&record, copy, sizeof record);
    const std::int32_t result = change(record);
    if (result == OV_OK) {
        std::memcpy(copy, &record, sizeof record);
        // Release per word keeps the odd sequence ahead of every word.
        for (std::size_t i = 0; i < kRecordWords; ++i)
            word(words[i]).store(copy[i], std::memory_order_release);
        // The new record replaces what clients notified into the old one.
        word(l.shared().notify.mask).store(0, std::memory_order_release);
    }
    sequence.store(start + 1, std::memory_order_release);
    return result;
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Base name of the calling process's executable (a copy of a program keeps
// the name it was copied under; a symbolic link does not).
std::string ownExeName()
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    std::string path(buf, static_cast<std::size_t>(n));
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::int32_t command(std::uint32_t code, std::uint32_t argument)
{
    Link* l = link();
    if (l == nullptr)
        return OV_NO_SERVER;
    // A registration goes to the command window there is now; every other
    // command only to the one this process registered with, if any.
    const bool registers = code == OV_CMD_REGISTER_WINDOW || code == OV_CMD_REGISTER_PROFILE;
    const platform::HWND server = registers ? l->server.find() : serverFor(*l);
    if (server == 0)
        return OV_NO_SERVER;
    word(l->shared().lastError).store(0);
    // The command window answers with the command's result as well as in
    // the shared last-error word: the word is one for all clients, so two
    // clients' commands at once could read each other's there. A send
    // that did not reach a handler (window gone, owner died, no answer in
    // time) is "no command window".
    const auto answer =
        platform::sendMessage(server, OV_COMMAND_MESSAGE, code, static_cast<platform::LPARAM>(argument));
    if (!answer)
        return OV_NO_SERVER;
    const auto result = static_cast<std::int32_t>(*answer);
    if (result == OV_OK && registers)
        l->registeredWith.store(server, std::memory_order_relaxed);
    else if (result == OV_OK && code == OV_CMD_UNREGISTER_WINDOW)
        l->registeredWith.store(0, std::memory_order_relaxed);
    return result;
}

struct ExeProfile {
    const char* exe;
    std::uint16_t id;
};
constexpr ExeProfile kExeProfiles[] = {
    {"SwgClient_r.exe", 6001}, {"targetware.exe", 1202}, {"vsl2joy.exe", 2202}, {"ww2.exe", 3301},
    {"VSLF4.exe", 2203},       {"CRC_DEMO.exe", 4801},   {"mf.exe", 5101},      {"Trainz.exe", 4701},
};


} // namespace

OVCLIENT_API std::int32_t OV_RegisterProgramProfileID(std::uint16_t id)
{
    std::uint32_t argument = id;
    if (id == 0 && equalNoCase(ownExeName(), "LockOn.exe"))
        argument = OV_LOCKON_PROFILE;
    return command(OV_CMD_REGISTER_PROFILE, argument);
}

OVCLIENT_API std::int32_t OV_RegisterWindowHandle(OVWindow window) { return command(OV_CMD_REGISTER_WINDOW, window); }
OVCLIENT_API std::int32_t OV_UnregisterWindowHandle() { return command(OV_CMD_UNREGISTER_WINDOW, 0); }
OVCLIENT_API std::int32_t OV_RequestData(std::uint16_t flags) { return command(OV_CMD_REQUEST_DATA, flags); }

OVCLIENT_API std::int32_t OV_StartDataTransmission()
{
    const std::string exe = ownExeName();
    for (const auto& row : kExeProfiles) {
        if (equalNoCase(exe, row.exe)) {
            OV_RegisterProgramProfileID(row.id); // its result does not matter here
            break;
        }
    }
    return command(OV_CMD_START_DATA, 0);
}

OVCLIENT_API std::int32_t OV_StopDataTransmission() { return command(OV_CMD_STOP_DATA, 0); }
OVCLIENT_API std::int32_t OV_StartCursor() { return command(OV_CMD_START_CURSOR, 0); }
OVCLIENT_API std::int32_t OV_StopCursor() { return command(OV_CMD_STOP_CURSOR, 0); }
OVCLIENT_API std::int32_t OV_ReCenter() { return command(OV_CMD_RECENTER, 0); }

OVCLIENT_API std::int32_t OV_GetData(OVPosePacket* out)
{
    if (out == nullptr)
        return OV_BAD_ARGUMENT;
    Link* l = link();
    if (l == nullptr || serverFor(*l) == 0)
        return OV_NO_SERVER;
    OVPosePacket copy;
    if (!readRecord(*l, copy))
        return OV_MUTEX_TIMEOUT;
    *out = copy;
    return OV_OK;
}

OVCLIENT_API std::int32_t OV_QueryVersion(std::uint16_t* out)
{
    if (out == nullptr)
        return OV_BAD_ARGUMENT;
    *out = 0;
    Link* l = link();
    if (l == nullptr || l->server.find() == 0)
        return OV_NO_SERVER;
    *out = word(l->shared().version).load();
    return OV_OK;
}

OVCLIENT_API std::int32_t OV_GetParameter(std::int32_t index, std::int32_t* out)
{
    if (out == nullptr || index < 0 || index > 2)
        return OV_BAD_ARGUMENT;
    Link* l = link();
    if (l == nullptr)
        return OV_NO_SERVER;
    *out = word(l->shared().parameter[index]).load();
    return OV_OK;
}

OVCLIENT_API std::int32_t OV_SetParameter(std::int32_t index, std::int32_t value)
{
    if (index == 0 || index == 1)
        return OV_READ_ONLY;
    if (index != 2 || value != 0)
        return OV_BAD_ARGUMENT;
    Link* l = link();
    if (l == nullptr)
        return OV_NO_SERVER;
    word(l->shared().parameter[2]).store(0);
    return OV_OK;
}

namespace {
std::int32_t setData(const OVPosePacket* record, std::chrono::milliseconds wait)
{
    if (record == nullptr)
        return OV_BAD_ARGUMENT;
    Link* l = link();
    if (l == nullptr || l->server.find() == 0)
        return OV_NO_SERVER;
    return writeRecord(*l, wait, [&](OVPosePacket& r) {
        r = *record;
        return OV_OK;
    });
}
} // namespace

OVCLIENT_API std::int32_t OVPriv_SetData(const OVPosePacket* record) { return setData(record, kRecordWait); }
OVCLIENT_API std::int32_t OVPriv_TrySetData(const OVPosePacket* record) { return setData(record, 0ms); }

OVCLIENT_API void OVPriv_SetVersion(std::uint16_t version)
{
    if (Link* l = link())
        word(l->shared().version).store(version);
}

OVCLIENT_API void OVPriv_SetLastError(std::int32_t code)
{
    if (Link* l = link())
        word(l->shared().lastError).store(code);
}

OVCLIENT_API std::int32_t OVPriv_GetLastError()
{
    Link* l = link();
    return l != nullptr ? word(l->shared().lastError).load() : 0;
}

OVCLIENT_API std::int32_t OVPriv_SetParameter(std::int32_t index, std::int32_t value)
{
    if (index < 0 || index > 2)
        return index - 2;
    if (Link* l = link())
        word(l->shared().parameter[index]).store(value);
    return value;
}

// Any client may fill a slot: its value into the overlay, then its bit into
// the overlay's mask, one atomic store each. Neither waits for anyone, and a
// caller stopped between them has made no change a reader can see.
OVCLIENT_API std::int32_t OVPriv_ClientNotify(std::uint16_t type, std::uint16_t value)
{
    const int slot = notifySlot(type);
    if (slot < 0)
        return OV_BAD_ARGUMENT;
    Link* l = link();
    if (l == nullptr)
        return OV_MUTEX_TIMEOUT;
    const float v = static_cast<float>(value);
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    OVNotifyOverlay& overlay = l->shared().notify;
    word(overlay.value[slot]).store(bits, std::memory_order_release);
    word(overlay.mask).fetch_or(type, std::memory_order_acq_rel);
    return OV_OK;
}
