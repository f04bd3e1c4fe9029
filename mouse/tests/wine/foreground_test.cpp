// The mouse emulator with a Windows game in front, under Wine: the real
// program on a private X server, beside an engine publisher in this
// process, and stand-in games built with mingw-w64 (testing/wine/) run
// under wine64. The emulator moves the pointer only while the program in
// front uses DirectInput, a module whose name begins with "dinput": under
// Wine that is the game's dinput8.dll among the files its process maps.
// The test program keeps to processes of its own, where Wine's processes
// end with it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>


#include "../emulator_process.h"
#include "engine/VSLEnhanced.h"
#include "mouse/client.h"
#include "testing/private_processes.h"
#include "testing/temp_dir.h"
#include "testing/temp_registry.h"
#include "testing/temp_session.h"
#include "testing/vistrel_process.h"
#include "testing/wine_test.h"

// Xlib last: its macros (Status, None...) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>


namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::registry::Root;
using testing_support::WaitUntil;
using testing_support::WineGame;

class WineForeground : public testing_support::WineTest {
protected:
    void SetUp() override
    {
        WineTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        display = XOpenDisplay(xvfb.name().c_str());
        ASSERT_NE(display, nullptr);
        XChangePointerControl(display, True, True, 1, 1, 0); // no acceleration
    }
    void TearDown() override
    {
        if (display)
            XCloseDisplay(display);
    }

    // The game's top-level window: the one that names its process.
    Window windowOf(pid_t pid)
    {
        const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
            return 0;
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            XWindowAttributes attributes{};
            if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success &&
                data != nullptr && items == 1 && static_cast<pid_t>(*reinterpret_cast<long*>(data)) == pid &&
                XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                found = children[i];
            if (data)
                XFree(data);
        }
        if (children)
            XFree(children);
        return found;
    }

    // Puts the game's window in front, as a window manager would when the
    // user clicks it (there is none on this server).
    bool bringToFront(pid_t pid)
    {
        Window w = 0;
        if (!WaitUntil([&] { return (w = windowOf(pid)) != 0; }, 30s))
            return false;
        XRaiseWindow(display, w);
        XSetInputFocus(display, w, RevertToParent, CurrentTime);
        XSync(display, False);
        return WaitUntil([&] {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(display, &focus, &revert);
            return focus == w;
        });
    }

    std::pair<int, int> pointer()
    {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }
    void warp(int x, int y)
    {
        XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
        XSync(display, False);
    }

    Display* display = nullptr;
};

// With a game that loads dinput8.dll in front the pointer moves with the
// head; with one that does not it stays; and again when the first comes
// back in front.
TEST_F(WineForeground, ThePointerMovesOnlyWhileAGameWithDirectInputIsInFront)
{
    testing_support::TempSession session;
    testing_support::TempRegistry registry;
    auto store = registry.store();
    ASSERT_EQ(store->createKey(Root::CurrentUser, vslmouse::kLocationKey), 0);
    ASSERT_EQ(store->setString(Root::CurrentUser, vslmouse::kLocationKey, vslmouse::kLocationValue,
                               u"" OVCLIENT_DIR "\\"),
              0);

    auto withInput = startGame("Flyer.exe", {"--dinput", "--class", "Flyer", "--title", "Flyer"});
    auto without = startGame("Notes.exe", {"--class", "Notes", "--title", "Notes"});
    ASSERT_TRUE(bringToFront(withInput->pid()));

    CVSLEnhanced link(store);
    link.Start();
    ASSERT_TRUE(link.IsLibraryLoaded());
    mouse_test::EmulatorProcess emulator(xvfb.name());
    ASSERT_TRUE(emulator.started());
    ASSERT_TRUE(WaitUntil([&] { return link.Transmitting() == 1; }));

    // Each step: the pointer put at (100, 100) (which the emulator may take
    // for the user's move: it then pauses for MouseOverrideDelay, 0 here),
    // the last pose again, then yaw 100 further left and pitch 50 further
    // down: 20 right and 10 down (Scaling 5) when the emulator sends.
    float yaw = 0, pitch = 0;
    auto step = [&] {
        warp(100, 100);
        link.PublishPose(0, 0, 0, 0, pitch, yaw);
        std::this_thread::sleep_for(100ms); // the emulator's poll takes it (every 8 ms)
        yaw -= 100;
        pitch += 50;
        link.PublishPose(0, 0, 0, 0, pitch, yaw);
    };

    step();
    EXPECT_TRUE(WaitUntil([&] { return pointer() == std::pair{120, 110}; }, 10s))
        << "pointer at " << pointer().first << "," << pointer().second;

    ASSERT_TRUE(bringToFront(without->pid()));
    step();
    std::this_thread::sleep_for(300ms); // many polls: a move would have come by now
    EXPECT_EQ(pointer(), (std::pair{100, 100}));

    ASSERT_TRUE(bringToFront(withInput->pid()));
    step();
    EXPECT_TRUE(WaitUntil([&] { return pointer() == std::pair{120, 110}; }, 10s))
        << "pointer at " << pointer().first << "," << pointer().second;
    link.Stop();
}

} // namespace

int main(int argc, char** argv)
{
    testing_support::EnterPrivateProcesses(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
