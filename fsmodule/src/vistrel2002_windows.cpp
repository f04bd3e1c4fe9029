// Vistrel-2002.dll: the flight-simulator module for the simulator under
// Wine. The records, the view state and the view thread's work are the
// Linux module's (module_records.cpp, view_slots.h); the edge is Windows':
// the client library (OVClient.dll) is bound through the registry value the
// main program writes into the Wine prefix, the hidden window is a Windows
// window, and the view section is a shared section of this image, which
// Wine, as Windows, maps once for every process of the prefix that loads the
// module, so that another program can set the view through the exports.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "client/client_functions.h"
#include "client/ovclient.h"
#include "fsmodule/module_interface.h"
#include "fsmodule/view_slots.h"
#include "module_records.h"

using fsmodule::Word;
using fsmodule::records::SimulatorEntry;

namespace {

// One instance for every process that maps the module.
__attribute__((section(".fsview"), shared)) std::int32_t gView[fsmodule::kSlotCount] = {
    fsmodule::kInitialSlots[0],  fsmodule::kInitialSlots[1],  fsmodule::kInitialSlots[2],  fsmodule::kInitialSlots[3],
    fsmodule::kInitialSlots[4],  fsmodule::kInitialSlots[5],  fsmodule::kInitialSlots[6],  fsmodule::kInitialSlots[7],
    fsmodule::kInitialSlots[8],  fsmodule::kInitialSlots[9],  fsmodule::kInitialSlots[10], fsmodule::kInitialSlots[11],
    fsmodule::kInitialSlots[12], fsmodule::kInitialSlots[13], fsmodule::kInitialSlots[14], fsmodule::kInitialSlots[15],
    fsmodule::kInitialSlots[16], fsmodule::kInitialSlots[17], fsmodule::kInitialSlots[18], fsmodule::kInitialSlots[19],
    fsmodule::kInitialSlots[20], fsmodule::kInitialSlots[21],
};

constexpr const char* kWindowClass = "OVFSWindowClass";

// Per-process state of the module, owned by init and deinit.
struct ModuleState {
    std::atomic<HINSTANCE> module{nullptr};
    SRWLOCK lock = SRWLOCK_INIT; // init and deinit
    HMODULE client = nullptr;
    ovclient::ClientFunctions fn;
    HWND window = nullptr;
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    HANDLE wake = nullptr;
    std::atomic<bool> running{false};
    std::atomic<std::uint32_t> periodMs{fsmodule::kDefaultPeriodMs};
    std::atomic<std::uint32_t> startTime{0};
    std::atomic<std::uint32_t> callbackTime{0};
    std::atomic<bool> suppressCallback{false};
    std::atomic<Word> callbackWord{0};
};
ModuleState g;

// The client library's folder: the value "Path" of the current user's key
// ovclient::kLocationKey; the registry's error, or 8 when the buffer cannot
// be had.
LONG ReadClientLocationA(std::string& folder)
{
    HKEY key = nullptr;
    LONG r = RegOpenKeyExA(HKEY_CURRENT_USER, ovclient::kLocationKey, 0, KEY_READ, &key);
    if (r != ERROR_SUCCESS)
        return r;
    DWORD type = 0, size = 0;
    r = RegQueryValueExA(key, ovclient::kLocationValue, nullptr, &type, nullptr, &size);
    if (r == ERROR_SUCCESS) {
        char* buffer = new (std::nothrow) char[size + 1];
        if (buffer == nullptr) {
            r = ERROR_NOT_ENOUGH_MEMORY;
        } else {
            r = RegQueryValueExA(key, ovclient::kLocationValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
            buffer[r == ERROR_SUCCESS ? size : 0] = '\0';
            folder = buffer;
            delete[] buffer;
        }
    }
    RegCloseKey(key);
    return r;
}

// Loads and binds the client library; false when the folder cannot be read
// or the library not loaded (every call then answers 4).
bool BindClientLibrary()
{
    std::string folder;
    if (ReadClientLocationA(folder) != ERROR_SUCCESS)
        return false;
    std::string path = folder;
    if (!path.empty())
        path += '\\';
    path += ovclient::kClientLibrary;
    g.client = LoadLibraryA(path.c_str());
    if (g.client == nullptr)
        return false;
    g.fn = ovclient::BindClientFunctions(
        [](const char* name) { return reinterpret_cast<void*>(GetProcAddress(g.client, name)); });
    return true;
}

void UnbindClientLibrary()
{
    g.fn = {};
    if (g.client != nullptr)
        FreeLibrary(g.client);
    g.client = nullptr;
}

// HKEY_LOCAL_MACHINE "SOFTWARE\Orvane\Vistrel" "MSFSSleepTime", raised to 20
// and limited to 500 ms; `current` when it is not there.
std::uint32_t ReadPeriod(std::uint32_t current)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\Vistrel", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return current;
    DWORD value = 0, size = sizeof value, type = 0;
    const LONG r = RegQueryValueExA(key, "MSFSSleepTime", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS && size == sizeof value ? fsmodule::ClampPeriod(value) : current;
}

LRESULT CALLBACK FSWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeWindow()
{
    WNDCLASSEXA type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = FSWindowProc;
    type.hInstance = g.module.load();
    type.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    type.lpszClassName = kWindowClass;
    RegisterClassExA(&type); // already there after an earlier init: fine
    const HWND window = CreateWindowExA(0, kWindowClass, "", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, g.module.load(), nullptr);
    if (window != nullptr) {
        ShowWindow(window, SW_HIDE);
        UpdateWindow(window);
    }
    return window;
}

DWORD WINAPI ViewThread(void*)
{
    fsmodule::ViewSlots slots(gView);
    const auto send = reinterpret_cast<fsmodule::SimSendEvent>(SimulatorEntry(fsmodule::kSimSendEvent));
    while (g.running.load()) {
        fsmodule::ViewPeriod(
            slots, [](OVPosePacket* pose) { return ovclient::CallBound(g.fn.getData, pose); }, send);
        WaitForSingleObject(g.wake, g.periodMs.load());
    }
    return 0;
}

class ExclusiveLock {
public:
    explicit ExclusiveLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~ExclusiveLock() { ReleaseSRWLockExclusive(&lock_); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

private:
    SRWLOCK& lock_;
};

} // namespace

void FSMODULE_CALL fsmodule::records::ModuleInit()
{
    ExclusiveLock lock(g.lock);
    if (g.running.load())
        return; // a second init without deinit would start a second thread
    g.startTime = GetTickCount();
    g.periodMs = ReadPeriod(g.periodMs.load());
    const bool bound = BindClientLibrary();
    g.window = MakeWindow();
    if (bound) {
        const auto window = static_cast<OVWindow>(reinterpret_cast<std::uintptr_t>(g.window));
        ovclient::CallBound(g.fn.registerWindowHandle, window);
        ovclient::CallBound(g.fn.requestData, static_cast<std::uint16_t>(OV_AXIS_ALL));
        ovclient::CallBound(g.fn.registerProgramProfileID, fsmodule::kProgramProfileId);
        ovclient::CallBound(g.fn.startDataTransmission);
    }
    if (g.wake == nullptr)
        g.wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(g.wake);
    g.running = true;
    g.thread = CreateThread(nullptr, 0, ViewThread, nullptr, 0, &g.threadId);
    if (g.thread == nullptr)
        g.running = false;
    fsmodule::ViewSlots(gView).Set(fsmodule::kInitialised, 1);
}

void FSMODULE_CALL fsmodule::records::ModuleDeinit()
{
    ExclusiveLock lock(g.lock);
    if (!g.running.load() && g.thread == nullptr)
        return;
    g.running = false;
    SetEvent(g.wake);
    // Waited for in 10 ms steps until it has ended.
    if (g.thread != nullptr) {
        while (WaitForSingleObject(g.thread, 10) == WAIT_TIMEOUT) {
        }
        CloseHandle(g.thread);
        g.thread = nullptr;
    }
    ovclient::CallBound(g.fn.unregisterWindowHandle);
    ovclient::CallBound(g.fn.stopDataTransmission);
    fsmodule::ViewSlots(gView).Set(fsmodule::kInitialised, 0);
    // A window goes by its own thread's hand: asked to close when deinit
    // runs on another.
    if (g.window != nullptr && !DestroyWindow(g.window))
        PostMessageA(g.window, WM_CLOSE, 0, 0);
    g.window = nullptr;
    UnbindClientLibrary();
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID)
{
    g.module = instance;
    return TRUE;
}

FSMODULE_API std::int32_t FSMODULE_CALL FSSetView(std::int32_t a, std::int32_t b)
{
    return fsmodule::ViewSlots(gView).SetView(a, b);
}

FSMODULE_API std::int32_t FSMODULE_CALL FSSetViewEx(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                                                    std::int32_t e, std::int32_t f)
{
    return fsmodule::ViewSlots(gView).SetViewEx(a, b, c, d, e, f);
}

FSMODULE_API std::int32_t FSMODULE_CALL FSSetCustomView(std::int32_t id, std::int32_t value)
{
    return fsmodule::ViewSlots(gView).SetCustomView(id, value);
}

FSMODULE_API std::int32_t FSMODULE_CALL FSResetView() { return fsmodule::ViewSlots(gView).ResetView(); }

// The simulator's callback (reached through the callback record): hands it
// the module's block, then keeps the block's first word.
FSMODULE_API void FSMODULE_CALL FSModuleCallback()
{
    g.callbackTime = GetTickCount();
    if (!g.suppressCallback.load()) {
        const Word fn = SimulatorEntry(fsmodule::kSimCallback);
        if (fn != 0)
            reinterpret_cast<fsmodule::SimCallback>(fn)(fsmodule::records::CallbackBlock());
    }
    g.callbackWord = std::atomic_ref(fsmodule::records::CallbackBlock()[0]).load();
}
