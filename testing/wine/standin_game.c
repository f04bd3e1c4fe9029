/* A stand-in for a supported Windows game, built with mingw-w64 and run
 * under Wine: a window of a game's class and title, and the bytes the game
 * view library's writers check, at the games' own addresses in the image.
 *
 * The image is linked at the games' base, 0x400000, without relocations, as
 * the games are: Wine must load it there (or not at all), and the writers'
 * fixed addresses then hold. It carries, each in a section of its own:
 *   F1 Challenge 99-02: the code at 0x4F0A2A that the writer replaces, the
 *     empty code area at 0x59D5F0 its cave goes to, and the data at
 *     0x5E4700 it adds to the view (set to 01 02 ... 0C here);
 *   Wings of War: the jump at 0x40A266 the writer turns, the state word at
 *     0x4E5B30 (2: flying), and at 0x4E5B14 the pointer to the camera
 *     record at 0x4E5C00 (set to 5A bytes here).
 * The program's own code and data lie from 0x600000 on.
 *
 * Arguments:
 *   --class NAME, --title TEXT  the window's class and title (none: no window)
 *   --decoy     the checked code is not the game's (its first bytes changed)
 *   --fs2004    loads WINDOW.DLL and CONTROLS.DLL from its folder, as Flight
 *               Simulator 2004 does, and points CONTROLS.DLL's view holder
 *               at a view named "VIRTUAL COCKPIT" with a camera record
 *   --dinput    loads dinput8.dll, as a game that reads DirectInput does
 * It says "ready" on standard output, then obeys lines on standard input:
 *   close   destroys its window and says "closed"; the program goes on
 *   exit    ends the program
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

__asm__(".section .wowcode,\"xr\"\n"
        ".space 0x266\n"
        ".byte 0x74, 0x74\n"
        ".section .wowdata,\"dw\"\n"
        ".space 0xB14\n"
        ".long 0x4E5C00\n"
        ".space 0xB30 - 0xB18\n"
        ".long 2\n"
        ".space 0xC00 - 0xB34\n"
        ".fill 0xB0, 1, 0x5A\n"
        ".section .f1code,\"xr\"\n"
        ".space 0xA2A\n"
        ".byte 0x8B, 0x54, 0x24, 0x70, 0x8B, 0x44, 0x24, 0x74, 0x8D, 0x8B, 0xF0, 0x0F, 0x00\n"
        ".byte 0x00, 0x89, 0x11, 0x8B, 0x54, 0x24, 0x78, 0x89, 0x41, 0x04, 0x89, 0x51, 0x08\n"
        ".section .f1cave,\"xr\"\n"
        ".space 0x5F0 + 75\n"
        ".section .f1data,\"dw\"\n"
        ".space 0x700\n"
        ".byte 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12\n"
        ".text\n");

#define WM_CLOSE_GAME (WM_APP + 1)

static HWND window;

/* The view the Flight Simulator 2004 writer follows: CONTROLS.DLL + 0x1C05C
 * holds a pointer to the holder, whose word at 0x118C points to the view;
 * the view's first word points to its name, its word at 24 to the camera.
 * 32-bit pointers, as the game's: all of it lies in this image, below 4 GB. */
static unsigned char holder[0x1190];
static unsigned int view[8];
static char viewName[32] = "VIRTUAL COCKPIT - FRONT";
static float camera[40];

static unsigned int low32(const void* p)
{
    return (unsigned int)(ULONG_PTR)p;
}

static int loadFs2004(void)
{
    HMODULE w = LoadLibraryA("WINDOW.DLL");
    HMODULE c = LoadLibraryA("CONTROLS.DLL");
    unsigned int at;
    DWORD old;
    if (!w || !c)
        return 0;
    at = low32(view);
    memcpy(holder + 0x118C, &at, 4);
    view[0] = low32(viewName);
    view[6] = low32(camera);
    at = low32(holder);
    if (!VirtualProtect((char*)c + 0x1C05C, 4, PAGE_READWRITE, &old))
        return 0;
    memcpy((char*)c + 0x1C05C, &at, 4);
    return 1;
}

/* Another program's code at the places the writers check. */
static void becomeDecoy(void)
{
    static const ULONG_PTR sites[] = {0x4F0A2A, 0x40A266};
    size_t i;
    for (i = 0; i < sizeof sites / sizeof sites[0]; ++i) {
        DWORD old;
        VirtualProtect((void*)sites[i], 1, PAGE_EXECUTE_READWRITE, &old);
        *(volatile unsigned char*)sites[i] = 0x90;
        VirtualProtect((void*)sites[i], 1, old, &old);
    }
}

static LRESULT CALLBACK windowProc(HWND w, UINT message, WPARAM wp, LPARAM lp)
{
    if (message == WM_CLOSE_GAME) {
        DestroyWindow(w);
        window = NULL;
        return 0;
    }
    return DefWindowProcW(w, message, wp, lp);
}

/* Standard input on a thread of its own; the window's thread does the work. */
static DWORD WINAPI commands(void* mainThread)
{
    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        if (strncmp(line, "close", 5) == 0) {
            if (window)
                SendMessageW(window, WM_CLOSE_GAME, 0, 0);
            printf("closed\n");
            fflush(stdout);
        } else if (strncmp(line, "exit", 4) == 0) {
            ExitProcess(0);
        } else {
            printf("unknown\n");
            fflush(stdout);
        }
    }
    (void)mainThread;
    ExitProcess(0);
    return 0;
}

static WCHAR* wide(const char* text)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
    WCHAR* out = (WCHAR*)calloc((size_t)n + 1, sizeof(WCHAR));
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out, n);
    return out;
}

int main(int argc, char** argv)
{
    const char* cls = NULL;
    const char* title = NULL;
    int i;
    MSG msg;
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--class") == 0 && i + 1 < argc) {
            cls = argv[++i];
        } else if (strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
            title = argv[++i];
        } else if (strcmp(argv[i], "--decoy") == 0) {
            becomeDecoy();
        } else if (strcmp(argv[i], "--fs2004") == 0) {
            if (!loadFs2004()) {
                fprintf(stderr, "WINDOW.DLL or CONTROLS.DLL not loaded (%lu)\n", GetLastError());
                return 2;
            }
        } else if (strcmp(argv[i], "--dinput") == 0) {
            if (!LoadLibraryA("dinput8.dll")) {
                fprintf(stderr, "dinput8.dll not loaded (%lu)\n", GetLastError());
                return 2;
            }
        } else {
            fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (cls) {
        WNDCLASSW wc;
        memset(&wc, 0, sizeof wc);
        wc.lpfnWndProc = windowProc;
        wc.hInstance = GetModuleHandleW(NULL);
        wc.lpszClassName = wide(cls);
        wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
        if (!RegisterClassW(&wc))
            return 2;
        window = CreateWindowW(wc.lpszClassName, wide(title ? title : ""), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                               320, 240, NULL, NULL, wc.hInstance, NULL);
        if (!window)
            return 2;
        SetForegroundWindow(window);
    }
    printf("ready\n");
    fflush(stdout);
    CreateThread(NULL, 0, commands, NULL, 0, NULL);
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
