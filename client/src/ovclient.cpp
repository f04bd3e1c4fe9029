// The client library. It keeps no state of its own besides the mapping of
// the shared section and the named mutex of the current session, what it
// last found of the main program's command window, and which command window
// this process registered with.
#include "client/ovclient.h"

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <unistd.h>

#include "platform/messages.h"
#include "platform/session.h"
#include "platform/shared.h"

#include "ovclient_core.h"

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
    // The command window this process registered a window or an id with:
    // a game whose main program went away (ended, or ended and started
    // again) hears so on every call until it registers again.
    ovclient::core::Registration registration;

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

using ovclient::core::Word;

// The command window a call of this process may use: 0 when there is none,
// or when this process registered with one that has gone since.
platform::HWND serverFor(Link& l, bool registers = false)
{
    return l.registration.ServerFor(registers, l.server.find());
}

// Copies the record out; false when a writer kept it busy for the record's
// wait. No lock and no system call unless a writer is at work meanwhile:
// it spins briefly, then yields, bounded.
bool readRecord(Link& l, OVPosePacket& out)
{
    std::chrono::steady_clock::time_point giveUp{};
    return ovclient::core::ReadRecord(l.mapping(), out, [&](unsigned attempt) {
        const auto now = std::chrono::steady_clock::now();
        if (attempt == 64)
            giveUp = now + kRecordWait;
        else if (now > giveUp)
            return false;
        std::this_thread::yield();
        return true;
    });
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
    return ovclient::core::WriteRecord(l.mapping(), std::forward<Change>(change));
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
    const platform::HWND server = serverFor(*l, ovclient::core::IsRegistration(code));
    if (server == 0)
        return OV_NO_SERVER;
    Word(l->shared().lastError).store(0);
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
    l->registration.After(code, server, result);
    return result;
}

} // namespace

OVCLIENT_API std::int32_t OV_RegisterProgramProfileID(std::uint16_t id)
{
    return command(OV_CMD_REGISTER_PROFILE, ovclient::core::ProfileArgument(id, ownExeName()));
}

OVCLIENT_API std::int32_t OV_RegisterWindowHandle(OVWindow window) { return command(OV_CMD_REGISTER_WINDOW, window); }
OVCLIENT_API std::int32_t OV_UnregisterWindowHandle() { return command(OV_CMD_UNREGISTER_WINDOW, 0); }
OVCLIENT_API std::int32_t OV_RequestData(std::uint16_t flags) { return command(OV_CMD_REQUEST_DATA, flags); }

OVCLIENT_API std::int32_t OV_StartDataTransmission()
{
    if (const std::uint16_t id = ovclient::core::StartProfileFor(ownExeName()); id != 0)
        OV_RegisterProgramProfileID(id); // its result does not matter here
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
    *out = Word(l->shared().version).load();
    return OV_OK;
}

OVCLIENT_API std::int32_t OV_GetParameter(std::int32_t index, std::int32_t* out)
{
    if (const std::int32_t check = ovclient::core::GetParameterCheck(index, out); check != OV_OK)
        return check;
    Link* l = link();
    if (l == nullptr)
        return OV_NO_SERVER;
    *out = Word(l->shared().parameter[index]).load();
    return OV_OK;
}

OVCLIENT_API std::int32_t OV_SetParameter(std::int32_t index, std::int32_t value)
{
    if (const std::int32_t check = ovclient::core::SetParameterCheck(index, value); check != OV_OK)
        return check;
    Link* l = link();
    if (l == nullptr)
        return OV_NO_SERVER;
    Word(l->shared().parameter[2]).store(0);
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
        Word(l->shared().version).store(version);
}

OVCLIENT_API void OVPriv_SetLastError(std::int32_t code)
{
    if (Link* l = link())
        Word(l->shared().lastError).store(code);
}

OVCLIENT_API std::int32_t OVPriv_GetLastError()
{
    Link* l = link();
    return l != nullptr ? Word(l->shared().lastError).load() : 0;
}

OVCLIENT_API std::int32_t OVPriv_SetParameter(std::int32_t index, std::int32_t value)
{
    if (index < 0 || index > 2)
        return index - 2;
    if (Link* l = link())
        Word(l->shared().parameter[index]).store(value);
    return value;
}

// Any client may fill a slot, and waits for no one doing so (see
// ovclient::core::Notify).
OVCLIENT_API std::int32_t OVPriv_ClientNotify(std::uint16_t type, std::uint16_t value)
{
    if (ovclient::core::NotifySlot(type) < 0)
        return OV_BAD_ARGUMENT;
    Link* l = link();
    if (l == nullptr)
        return OV_MUTEX_TIMEOUT;
    return ovclient::core::Notify(l->mapping(), type, value);
}
