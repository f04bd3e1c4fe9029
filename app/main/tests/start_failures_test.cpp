// Every start that does not come up says why and ends with status 1; a
// second start that hands over to the running program ends with 0. The real
// vistrel, headless: what it says goes to standard error.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/shared.h"
#include "testing/vistrel_process.h"

namespace {

using namespace std::chrono_literals;
using testing_support::VistrelProcess;
using testing_support::WaitUntil;

// The program's instance mutex and the sibling product's, held as their
// holders hold them.
std::shared_ptr<void> Hold(const char* name)
{
    std::shared_ptr<platform::NamedMutex> mutex = platform::NamedMutex::open(name);
    if (!mutex || !platform::holds(mutex->lock(0ms)))
        return nullptr;
    return std::shared_ptr<void>(mutex.get(), [mutex](void*) { mutex->unlock(); });
}

TEST(StartFailures, EachSaysWhyAndEndsWithOne)
{
    struct Case {
        const char* what;
        // Sets up what the program meets, in its session; what it holds is
        // kept until the program has ended.
        std::function<std::shared_ptr<void>()> before;
        const char* said;
    };
    const Case cases[] = {
        {"the session's window table is full",
         [] {
             auto windows = std::make_shared<std::vector<platform::HWND>>();
             for (;;) {
                 const platform::HWND h = platform::createWindow(
                     {"Filler", "Filler", true},
                     [](platform::HWND, platform::UINT, platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
                         return 0;
                     });
                 if (h == 0)
                     break;
                 windows->push_back(h);
             }
             return std::shared_ptr<void>(windows.get(), [windows](void*) {
                 for (platform::HWND h : *windows)
                     platform::destroyWindow(h);
             });
         },
         "vistrel: Vistrel cannot start. Its main window cannot be made: the session's window table is full "
         "(256 windows)."},
        {"the sibling product runs",
         [] { return Hold("AD7B7D4B-D9FE-417F-BE04-B2AF057275E3"); },
         "vistrel: Zorbel and Vistrel cannot be used at the same time.  Close Zorbel before running Vistrel."},
        {"another instance holds the instance mutex but has no window",
         [] { return Hold("{4BC482E9-655D-4070-8EFE-1ECE585874AB}"); },
         "vistrel: Vistrel is already running, but its window could not be brought to the front."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto options = testing_support::ProgramOptions();
        options.waitReady = false;
        options.separateErrors = true;
        std::shared_ptr<void> held;
        options.beforeStart = [&](const std::string&) { held = c.before(); };
        VistrelProcess program(options);
        ASSERT_TRUE(held);
        ASSERT_TRUE(WaitUntil([&] { return !program.running(); }, 60s)) << program.output();
        EXPECT_EQ(program.stop(), 1) << program.output();
        EXPECT_NE(program.errors().find(c.said), std::string::npos) << program.errors();
    }
}

} // namespace
