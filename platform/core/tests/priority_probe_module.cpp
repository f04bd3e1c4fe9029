// A shared library with a copy of the priority layer of its own, as the
// camera library has in the program: starts a raised thread from its copy.
#include "platform/sync.h"

extern "C" __attribute__((visibility("default"))) void priority_probe_module_thread()
{
    platform::Thread thread([] {}, platform::ThreadPriority::Highest, "module");
}
