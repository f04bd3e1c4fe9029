// OVClient.dll: the client library for Windows games under Wine. The logic
// is the Linux library's (ovclient_core.h); what differs is how it reaches
// the main program, which runs beside Wine as a Linux program:
//
//  - The shared section is the session's section file, mapped through
//    Wine's view of the Unix file system (\\?\unix\..., else the Z: drive),
//    so the pose record the program writes is read in place, under the same
//    sequence word, with no system call and no lock per read.
//  - Commands go over the Windows clients' channel (client/windows_channel.h):
//    one loopback TCP connection per process, opened by the first call that
//    may use a program and kept; a call answered by the program's command
//    window returns its result. No helper runs in the Wine prefix and no
//    Linux system call is made from here.
//  - "No command window" is the connection's absence. Whether it still
//    stands is looked at (a non-blocking select) at most every 100 ms by
//    the pose reads, and by every command: a game started before the
//    program hears 1, and is served once the program runs, with no reload.
//
// The pose record's writers (the main program alone) hold a Linux mutex
// that Windows code cannot take: OVPriv_SetData and OVPriv_TrySetData
// answer 6 here. OVPriv_ClientNotify takes no lock and works as on Linux.
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "client/ovclient.h"
#include "client/windows_channel.h"
#include "platform/section_layout.h"
#include "platform/session_rule.h"

#include "ovclient_core.h"

namespace {

using ovclient::core::Word;
namespace channel = ovclient::channel;

// How long what was found of the program is trusted before a pose read
// looks again (as the Linux library's window finder).
constexpr DWORD kRecheckMs = 100;
constexpr DWORD kRecordWaitMs = 25;
constexpr DWORD kHandshakeWaitMs = 3000;
// The command window answers within 5 s or not at all; a margin on top.
constexpr DWORD kCommandWaitMs = 8000;

class ExclusiveLock {
public:
    explicit ExclusiveLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~ExclusiveLock() { ReleaseSRWLockExclusive(&lock_); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

private:
    SRWLOCK& lock_;
};

struct State {
    // The section's mapping, made once it can be.
    SRWLOCK mapLock = SRWLOCK_INIT;
    std::atomic<OVClientMapping*> mapping{nullptr};
    std::atomic<bool> mapTried{false};
    std::atomic<DWORD> mapTriedAt{0};

    // Commands, connecting, and looks at the connection take turns.
    SRWLOCK commandLock = SRWLOCK_INIT;
    SOCKET socket = INVALID_SOCKET; // under commandLock
    bool winsock = false;           // under commandLock
    std::uint32_t connections = 0;  // under commandLock: the last connection's number
    // The live connection's number, 0 when there is none.
    std::atomic<std::uint32_t> server{0};
    std::atomic<DWORD> lookedAt{0};
    std::atomic<bool> connectTried{false};
    std::atomic<DWORD> connectTriedAt{0};
    ovclient::core::Registration registration;
};
State g;

// ---- text and paths --------------------------------------------------------------

std::wstring Environment(const wchar_t* name)
{
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0)
        return {};
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
    value.resize(got < n ? got : 0);
    return value;
}

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Wide(std::string_view text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// A Unix file opened through Wine: by its \\?\unix path, else through the
// Z: drive (which Wine maps to / unless the user took it away).
HANDLE OpenUnixFile(const std::string& unixPath, DWORD access)
{
    if (unixPath.empty() || unixPath[0] != '/' || unixPath.find('\\') != std::string::npos)
        return INVALID_HANDLE_VALUE;
    std::wstring windows = Wide(unixPath);
    for (wchar_t& c : windows)
        if (c == L'/')
            c = L'\\';
    for (const wchar_t* root : {L"\\\\?\\unix", L"Z:"}) {
        const HANDLE h = CreateFileW((root + windows).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return h;
    }
    return INVALID_HANDLE_VALUE;
}

// A small text file, whole; empty when it cannot be read.
std::string ReadSmallFile(const std::string& unixPath)
{
    const HANDLE h = OpenUnixFile(unixPath, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    std::string text;
    char buffer[1024];
    DWORD n = 0;
    while (text.size() < 16384 && ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0)
        text.append(buffer, n);
    CloseHandle(h);
    return text;
}

// This user's id. Windows code cannot ask Linux for it; Wine's server runs
// as the user (Wine uses no server of another user), and Wine opens
// /proc/self for a Windows program as its server's.
bool UserId(unsigned& uid)
{
    const std::string status = ReadSmallFile("/proc/self/status");
    const std::size_t at = status.find("\nUid:");
    if (at == std::string::npos)
        return false;
    // "Uid:\t<real>\t<effective>\t...": the effective one, as the Linux side uses.
    const char* p = status.c_str() + at + 5;
    unsigned long ids[2] = {0, 0};
    for (unsigned long& id : ids) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p < '0' || *p > '9')
            return false;
        id = 0;
        while (*p >= '0' && *p <= '9')
            id = id * 10 + static_cast<unsigned long>(*p++ - '0');
    }
    uid = static_cast<unsigned>(ids[1]);
    return true;
}

// The session's folder (its Unix path) by the Linux layer's rule; empty
// when it cannot be told.
std::string SessionFolder()
{
    const std::string runtime = Utf8(Environment(L"XDG_RUNTIME_DIR"));
    const std::string session = Utf8(Environment(L"ORVANE_SESSION"));
    const char* runtimeDir = runtime.empty() ? nullptr : runtime.c_str();
    unsigned uid = 0;
    if (!platform::session_rule::RuntimeDirCounts(runtimeDir) && !UserId(uid))
        return {};
    return platform::session_rule::SessionFolder(runtimeDir, platform::session_rule::kTmp, uid,
                                                 platform::session_rule::SessionOf(session.c_str()));
}

// ---- the section -----------------------------------------------------------------

constexpr std::size_t kSectionFileBytes = platform::section_layout::FileSize(sizeof(OVClientMapping));
constexpr std::size_t kControlAt = platform::section_layout::ControlOffset(sizeof(OVClientMapping));

// The session's section, mapped once it exists and its maker has set it up
// (the main program does at its start); null until then, looked for again
// at most every 100 ms.
OVClientMapping* Mapping()
{
    if (OVClientMapping* m = g.mapping.load(std::memory_order_acquire))
        return m;
    const DWORD now = GetTickCount();
    if (g.mapTried.load() && now - g.mapTriedAt.load() < kRecheckMs)
        return nullptr;
    ExclusiveLock lock(g.mapLock);
    if (OVClientMapping* m = g.mapping.load(std::memory_order_acquire))
        return m;
    g.mapTriedAt.store(now);
    g.mapTried.store(true);
    const std::string folder = SessionFolder();
    if (folder.empty())
        return nullptr;
    const HANDLE file = OpenUnixFile(folder + "/" + OV_SECTION_NAME, GENERIC_READ | GENERIC_WRITE);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    LARGE_INTEGER size{};
    HANDLE section = nullptr;
    if (GetFileSizeEx(file, &size) && size.QuadPart == static_cast<LONGLONG>(kSectionFileBytes))
        section = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    CloseHandle(file);
    if (section == nullptr)
        return nullptr;
    void* view = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    CloseHandle(section);
    if (view == nullptr)
        return nullptr;
    // The control word's low half: the section's state.
    auto* control = reinterpret_cast<std::uint32_t*>(static_cast<char*>(view) + kControlAt);
    if (Word(*control).load(std::memory_order_acquire) != platform::section_layout::kSectionReady) {
        UnmapViewOfFile(view);
        return nullptr;
    }
    auto* m = static_cast<OVClientMapping*>(view);
    g.mapping.store(m, std::memory_order_release);
    return m;
}

// ---- the connection ----------------------------------------------------------------

bool SendAll(SOCKET s, const void* data, int size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const int n = send(s, p, size, 0);
        if (n <= 0)
            return false;
        p += n;
        size -= n;
    }
    return true;
}

bool ReceiveAll(SOCKET s, void* data, int size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const int n = recv(s, p, size, 0);
        if (n <= 0)
            return false;
        p += n;
        size -= n;
    }
    return true;
}

void SetWaits(SOCKET s, DWORD ms)
{
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

// Under commandLock.
void Drop()
{
    if (g.socket != INVALID_SOCKET)
        closesocket(g.socket);
    g.socket = INVALID_SOCKET;
    g.server.store(0, std::memory_order_release);
}

// Under commandLock: a new connection to the program the session's channel
// file names; false when there is none (no program, or not the program).
bool Connect()
{
    Drop();
    g.connectTriedAt.store(GetTickCount());
    g.connectTried.store(true);
    if (!g.winsock) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            return false;
        g.winsock = true;
    }
    const std::string folder = SessionFolder();
    if (folder.empty())
        return false;
    const auto contact = channel::ParseContact(ReadSmallFile(folder + "/" + channel::kFileName));
    if (!contact)
        return false;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return false;
    SetWaits(s, kHandshakeWaitMs);
    const BOOL noDelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(contact->port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::uint8_t hello[channel::kHelloBytes];
    char accepted[4];
    const auto mine = channel::Hello(channel::kClientHello, contact->clientKey);
    // The program proves itself first; only then goes the client's key.
    const bool ok = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    ReceiveAll(s, hello, sizeof hello) &&
                    channel::IsHello(hello, channel::kServerHello, contact->serverKey) &&
                    SendAll(s, mine.data(), static_cast<int>(mine.size())) &&
                    ReceiveAll(s, accepted, sizeof accepted) &&
                    std::memcmp(accepted, channel::kAccepted, sizeof accepted) == 0;
    if (!ok) {
        closesocket(s);
        return false;
    }
    SetWaits(s, kCommandWaitMs);
    g.socket = s;
    if (++g.connections == 0)
        g.connections = 1;
    g.lookedAt.store(GetTickCount());
    g.server.store(g.connections, std::memory_order_release);
    return true;
}

// Under commandLock: whether the connection still stands. The program never
// writes unasked, so anything to read means it closed (or broke).
bool StillConnected()
{
    if (g.socket == INVALID_SOCKET)
        return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(g.socket, &readable);
    timeval now{0, 0};
    return select(0, &readable, nullptr, nullptr, &now) == 0;
}

// The live connection's number for a call that does not command (a pose
// read, a version query); 0 when there is none. From memory within 100 ms
// of the last look; else it looks (and, when `mayConnect`, connects, at most
// every 100 ms). `wait`: wait for a command under way rather than answer
// from what is known.
std::uint32_t LiveServer(bool mayConnect, bool wait)
{
    std::uint32_t server = g.server.load(std::memory_order_acquire);
    const DWORD now = GetTickCount();
    if (server != 0 && now - g.lookedAt.load() < kRecheckMs)
        return server;
    if (server == 0 && (!mayConnect || (g.connectTried.load() && now - g.connectTriedAt.load() < kRecheckMs)))
        return 0;
    if (wait)
        AcquireSRWLockExclusive(&g.commandLock);
    else if (!TryAcquireSRWLockExclusive(&g.commandLock))
        return server;
    server = g.server.load();
    if (server != 0) {
        if (StillConnected())
            g.lookedAt.store(now);
        else
            Drop();
        server = g.server.load();
    }
    if (server == 0 && mayConnect && Connect())
        server = g.server.load();
    ReleaseSRWLockExclusive(&g.commandLock);
    return server;
}

std::int32_t Command(std::uint32_t code, std::uint32_t argument)
{
    OVClientMapping* m = Mapping();
    if (m == nullptr)
        return OV_NO_SERVER;
    const bool registers = ovclient::core::IsRegistration(code);
    ExclusiveLock lock(g.commandLock);
    // A call that may use whichever program there is (a registration, or any
    // call of a process that holds no registration) connects when it must;
    // a connection found broken is made again once.
    const bool mayConnect = registers || !g.registration.Registered();
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::uint32_t current = g.server.load();
        if (current == 0 && mayConnect && Connect())
            current = g.server.load();
        const std::uint32_t server = g.registration.ServerFor(registers, current);
        if (server == 0)
            return OV_NO_SERVER;
        Word(m->section.lastError).store(0);
        const channel::Request request{code, argument};
        channel::Reply reply{};
        if (SendAll(g.socket, &request, sizeof request) && ReceiveAll(g.socket, &reply, sizeof reply)) {
            g.lookedAt.store(GetTickCount());
            const std::int32_t result = reply.handled != 0 ? reply.result : OV_NO_SERVER;
            g.registration.After(code, server, result);
            return result;
        }
        Drop();
        if (!mayConnect)
            break;
    }
    return OV_NO_SERVER;
}

// The calling process's executable file name, as a process snapshot lists it.
std::string OwnExeName()
{
    char name[260] = {};
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return {};
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            std::memcpy(name, entry.szExeFile, sizeof name - 1);
            break;
        }
    }
    CloseHandle(snapshot);
    return name;
}

// A writer's wait for the record: spins, then yields the processor, for at
// most 25 ms.
bool ReadRecord(OVClientMapping& m, OVPosePacket& out)
{
    LARGE_INTEGER frequency{}, giveUp{};
    return ovclient::core::ReadRecord(m, out, [&](unsigned attempt) {
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        if (attempt == 64) {
            QueryPerformanceFrequency(&frequency);
            giveUp.QuadPart = now.QuadPart + frequency.QuadPart * kRecordWaitMs / 1000;
        } else if (now.QuadPart > giveUp.QuadPart) {
            return false;
        }
        SwitchToThread();
        return true;
    });
}

} // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    // Unloaded (not the process's end): the connection goes with the
    // library, and the program sees it close.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        if (g.socket != INVALID_SOCKET)
            closesocket(g.socket);
        g.socket = INVALID_SOCKET;
        if (OVClientMapping* m = g.mapping.exchange(nullptr))
            UnmapViewOfFile(m);
    }
    return TRUE;
}

OVCLIENT_API std::int32_t OV_CALL OV_RegisterProgramProfileID(std::uint16_t id)
{
    return Command(OV_CMD_REGISTER_PROFILE, ovclient::core::ProfileArgument(id, OwnExeName()));
}

OVCLIENT_API std::int32_t OV_CALL OV_RegisterWindowHandle(OVWindow window)
{
    // The program cannot look at a Windows window. It watches the X11
    // window Wine made for it, which goes with the window and with the
    // game; for a handle that is no window, the game's process.
    std::uint32_t x11 = 0;
    const HWND hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
    if (window != 0 && IsWindow(hwnd))
        x11 = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(GetPropW(hwnd, L"__wine_x11_whole_window")));
    return Command(OV_CMD_REGISTER_WINDOW, x11);
}

OVCLIENT_API std::int32_t OV_CALL OV_UnregisterWindowHandle() { return Command(OV_CMD_UNREGISTER_WINDOW, 0); }
OVCLIENT_API std::int32_t OV_CALL OV_RequestData(std::uint16_t flags) { return Command(OV_CMD_REQUEST_DATA, flags); }

OVCLIENT_API std::int32_t OV_CALL OV_StartDataTransmission()
{
    if (const std::uint16_t id = ovclient::core::StartProfileFor(OwnExeName()); id != 0)
        OV_RegisterProgramProfileID(id); // its result does not matter here
    return Command(OV_CMD_START_DATA, 0);
}

OVCLIENT_API std::int32_t OV_CALL OV_StopDataTransmission() { return Command(OV_CMD_STOP_DATA, 0); }
OVCLIENT_API std::int32_t OV_CALL OV_StartCursor() { return Command(OV_CMD_START_CURSOR, 0); }
OVCLIENT_API std::int32_t OV_CALL OV_StopCursor() { return Command(OV_CMD_STOP_CURSOR, 0); }
OVCLIENT_API std::int32_t OV_CALL OV_ReCenter() { return Command(OV_CMD_RECENTER, 0); }

OVCLIENT_API std::int32_t OV_CALL OV_GetData(OVPosePacket* out)
{
    if (out == nullptr)
        return OV_BAD_ARGUMENT;
    OVClientMapping* m = Mapping();
    if (m == nullptr)
        return OV_NO_SERVER;
    const std::uint32_t server = LiveServer(!g.registration.Registered(), false);
    if (g.registration.ServerFor(false, server) == 0)
        return OV_NO_SERVER;
    OVPosePacket copy;
    if (!ReadRecord(*m, copy))
        return OV_MUTEX_TIMEOUT;
    *out = copy;
    return OV_OK;
}

OVCLIENT_API std::int32_t OV_CALL OV_QueryVersion(std::uint16_t* out)
{
    if (out == nullptr)
        return OV_BAD_ARGUMENT;
    *out = 0;
    OVClientMapping* m = Mapping();
    if (m == nullptr || LiveServer(true, true) == 0)
        return OV_NO_SERVER;
    *out = Word(m->section.version).load();
    return OV_OK;
}

OVCLIENT_API std::int32_t OV_CALL OV_GetParameter(std::int32_t index, std::int32_t* out)
{
    if (const std::int32_t check = ovclient::core::GetParameterCheck(index, out); check != OV_OK)
        return check;
    OVClientMapping* m = Mapping();
    if (m == nullptr)
        return OV_NO_SERVER;
    *out = Word(m->section.parameter[index]).load();
    return OV_OK;
}

OVCLIENT_API std::int32_t OV_CALL OV_SetParameter(std::int32_t index, std::int32_t value)
{
    if (const std::int32_t check = ovclient::core::SetParameterCheck(index, value); check != OV_OK)
        return check;
    OVClientMapping* m = Mapping();
    if (m == nullptr)
        return OV_NO_SERVER;
    Word(m->section.parameter[2]).store(0);
    return OV_OK;
}

namespace {
// The record's writers' answer from Windows code: the writers' mutex is
// not to be had here.
std::int32_t SetData(const OVPosePacket* record)
{
    if (record == nullptr)
        return OV_BAD_ARGUMENT;
    if (Mapping() == nullptr || LiveServer(!g.registration.Registered(), false) == 0)
        return OV_NO_SERVER;
    return OV_MUTEX_TIMEOUT;
}
} // namespace

OVCLIENT_API std::int32_t OV_CALL OVPriv_SetData(const OVPosePacket* record) { return SetData(record); }
OVCLIENT_API std::int32_t OV_CALL OVPriv_TrySetData(const OVPosePacket* record) { return SetData(record); }
OVCLIENT_API std::int32_t OV_CALL OVPriv_ClientNotify(std::uint16_t type, std::uint16_t value)
{
    if (ovclient::core::NotifySlot(type) < 0)
        return OV_BAD_ARGUMENT;
    OVClientMapping* m = Mapping();
    return m != nullptr ? ovclient::core::Notify(*m, type, value) : OV_MUTEX_TIMEOUT;
}

OVCLIENT_API void OV_CALL OVPriv_SetVersion(std::uint16_t version)
{
    if (OVClientMapping* m = Mapping())
        Word(m->section.version).store(version);
}

OVCLIENT_API void OV_CALL OVPriv_SetLastError(std::int32_t code)
{
    if (OVClientMapping* m = Mapping())
        Word(m->section.lastError).store(code);
}

OVCLIENT_API std::int32_t OV_CALL OVPriv_GetLastError()
{
    OVClientMapping* m = Mapping();
    return m != nullptr ? Word(m->section.lastError).load() : 0;
}

OVCLIENT_API std::int32_t OV_CALL OVPriv_SetParameter(std::int32_t index, std::int32_t value)
{
    if (index < 0 || index > 2)
        return index - 2;
    if (OVClientMapping* m = Mapping())
        Word(m->section.parameter[index]).store(value);
    return value;
}
