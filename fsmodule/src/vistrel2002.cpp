// Vistrel-2002: the flight simulator's head-tracking module. A client of
// OVClient like any game: on init it registers a hidden window of its own
// and the program profile id 2302, starts data transmission, and a thread
// copies yaw and pitch from the pose record into the simulator's view as
// simulator events every period.
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fsmodule/module_interface.h"
#include "fsmodule/view.h"
#include "module_records.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/session.h"
#include "platform/shared.h"
#include "platform/sync.h"

using fsmodule::Word;
using fsmodule::records::SimulatorEntry;

namespace {

// The shared view section of the current session, opened on first use and
// again when the session changes; holders keep theirs alive.
std::shared_ptr<platform::SharedSection> ViewSection()
{
    static std::mutex mutex;
    static std::string session;
    static std::shared_ptr<platform::SharedSection> section;
    std::lock_guard lock(mutex);
    const std::string& current = platform::currentSession();
    if (!section || session != current) {
        section = platform::SharedSection::open(fsmodule::kSectionName, fsmodule::kSectionBytes,
                                                [](void* bytes, std::size_t) { fsmodule::ViewSlots::Initialise(bytes); });
        session = current;
    }
    return section;
}

// Per-process state of the module, owned by init and deinit.
struct ModuleState {
    std::mutex mutex; // init and deinit
    fsmodule::ClientLink client;
    platform::HWND window = 0;
    std::thread thread;
    platform::Event wake{platform::Event::Reset::Manual};
    std::atomic<bool> running{false};
    std::atomic<std::uint32_t> periodMs{fsmodule::kDefaultPeriodMs};
    std::atomic<std::uint32_t> startTime{0};
    std::atomic<std::uint32_t> callbackTime{0};
    std::atomic<bool> suppressCallback{false};
    std::atomic<Word> callbackWord{0};
    std::shared_ptr<platform::SharedSection> section;
};

ModuleState& State()
{
    static ModuleState state;
    return state;
}

void ViewThread(std::shared_ptr<platform::SharedSection> section)
{
    ModuleState& state = State();
    fsmodule::ViewSlots slots(section->data());
    const auto send = reinterpret_cast<fsmodule::SimSendEvent>(SimulatorEntry(fsmodule::kSimSendEvent));
    while (state.running.load()) {
        fsmodule::ViewPeriod(slots, [&](OVPosePacket* pose) { return state.client.GetData(pose); }, send);
        state.wake.wait(state.periodMs.load());
    }
}

} // namespace

void FSMODULE_CALL fsmodule::records::ModuleInit()
{
    ModuleState& state = State();
    std::lock_guard lock(state.mutex);
    if (state.running.load())
        return; // a second init without deinit would start a second thread
    state.startTime = platform::TickCount();
    {
        platform::registry::Store store(platform::registry::defaultPath());
        state.periodMs = fsmodule::ReadPeriod(store, state.periodMs.load());
        state.client.Bind(store);
    }
    state.window = platform::createWindow({"OVFSWindowClass", "", true},
                                          [](platform::HWND, platform::UINT, platform::WPARAM, platform::LPARAM) {
                                              return platform::LRESULT{0};
                                          });
    if (state.client.IsBound()) {
        state.client.RegisterWindowHandle(state.window);
        state.client.RequestData(OV_AXIS_ALL);
        state.client.RegisterProgramProfileID(fsmodule::ClientLink::kProgramProfileId);
        state.client.StartDataTransmission();
    }
    state.section = ViewSection();
    state.wake.reset();
    state.running = true;
    if (state.section) {
        state.thread = std::thread(ViewThread, state.section);
        fsmodule::ViewSlots(state.section->data()).Set(fsmodule::kInitialised, 1);
    }
}

void FSMODULE_CALL fsmodule::records::ModuleDeinit()
{
    ModuleState& state = State();
    std::lock_guard lock(state.mutex);
    if (!state.running.load())
        return;
    state.running = false;
    state.wake.set();
    if (state.thread.joinable())
        state.thread.join();
    state.client.UnregisterWindowHandle();
    state.client.StopDataTransmission();
    if (state.section)
        fsmodule::ViewSlots(state.section->data()).Set(fsmodule::kInitialised, 0);
    if (state.window != 0)
        platform::destroyWindow(state.window);
    state.window = 0;
    state.client.Unbind();
    state.section.reset();
}

namespace {

template <typename Fn>
std::int32_t WithSlots(Fn fn)
{
    const auto section = ViewSection();
    if (!section)
        return fsmodule::kViewNotInitialised;
    fsmodule::ViewSlots slots(section->data());
    return fn(slots);
}

} // namespace

FSMODULE_API std::int32_t FSMODULE_CALL FSSetView(std::int32_t a, std::int32_t b)
{
    return WithSlots([&](fsmodule::ViewSlots& s) { return s.SetView(a, b); });
}

FSMODULE_API std::int32_t FSMODULE_CALL FSSetViewEx(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                                      std::int32_t e, std::int32_t f)
{
    return WithSlots([&](fsmodule::ViewSlots& s) { return s.SetViewEx(a, b, c, d, e, f); });
}

FSMODULE_API std::int32_t FSMODULE_CALL FSSetCustomView(std::int32_t id, std::int32_t value)
{
    return WithSlots([&](fsmodule::ViewSlots& s) { return s.SetCustomView(id, value); });
}

FSMODULE_API std::int32_t FSMODULE_CALL FSResetView()
{
    // Answers 0 even before init (and without a section, when nothing can be stored).
    WithSlots([](fsmodule::ViewSlots& s) { return s.ResetView(); });
    return fsmodule::kViewOk;
}

// The simulator's callback (reached through the callback record): hands it
// the module's block, then keeps the block's first word.
FSMODULE_API void FSMODULE_CALL FSModuleCallback()
{
    ModuleState& state = State();
    state.callbackTime = platform::TickCount();
    if (!state.suppressCallback.load()) {
        const Word fn = SimulatorEntry(fsmodule::kSimCallback);
        if (fn != 0)
            reinterpret_cast<fsmodule::SimCallback>(fn)(fsmodule::records::CallbackBlock());
    }
    state.callbackWord = std::atomic_ref(fsmodule::records::CallbackBlock()[0]).load();
}
