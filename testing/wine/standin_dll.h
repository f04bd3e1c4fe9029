/* The entry point of the stand-in DLLs, which are nothing but their
 * sections (linked without the C runtime, entry DllMain). */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
