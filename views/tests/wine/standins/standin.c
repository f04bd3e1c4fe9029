/* The harness of the 32-bit stand-in games (standin32.h): a window of the
 * game's class and title, the game's loop on a thread of its own, an
 * optional second thread that runs the game's code in a tight loop, and the
 * line protocol on standard input and output. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "standin32.h"

#define WM_CLOSE_GAME (WM_APP + 1)
#define WM_SHOW_GAME (WM_APP + 2)

static CRITICAL_SECTION lock;
static float lastView[STANDIN_MAX_VIEW];
static long frames, ours, torn;

/* The spinning thread's counts, handed over under the lock now and then. */
static unsigned long long spinRuns, spinOurs, spinTorn;

static DWORD mainThread;
static HANDLE windowDone;
static HWND window;
static WCHAR* className;
static WCHAR* titleText;

int standin_poke(unsigned long address, const void* bytes, unsigned long size)
{
    DWORD old;
    void* at = (void*)address;
    if (!VirtualProtect(at, size, PAGE_EXECUTE_READWRITE, &old))
        return 0;
    memcpy(at, bytes, size);
    VirtualProtect(at, size, old, &old);
    FlushInstructionCache(GetCurrentProcess(), at, size);
    return 1;
}

static DWORD WINAPI gameLoop(void* unused)
{
    float view[STANDIN_MAX_VIEW];
    (void)unused;
    for (;;) {
        int ran, bad;
        memset(view, 0, sizeof view);
        ran = standin.frame(view) != 0;
        bad = standin.torn(view) != 0;
        EnterCriticalSection(&lock);
        memcpy(lastView, view, sizeof view);
        ++frames;
        ours += ran;
        torn += bad;
        LeaveCriticalSection(&lock);
        Sleep(1);
    }
    return 0;
}

static DWORD WINAPI spinLoop(void* unused)
{
    float view[STANDIN_MAX_VIEW];
    unsigned long long runs = 0, ran = 0, bad = 0;
    (void)unused;
    for (;;) {
        const int r = standin.frame(view) != 0;
        ran += r;
        bad += r && standin.torn(view);
        if ((++runs & 0xFFF) == 0 || bad != spinTorn) {
            EnterCriticalSection(&lock);
            spinRuns = runs;
            spinOurs = ran;
            spinTorn = bad;
            LeaveCriticalSection(&lock);
        }
    }
    return 0;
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

static void makeWindow(void)
{
    window = CreateWindowW(className, titleText, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320, 240, NULL, NULL,
                           GetModuleHandleW(NULL), NULL);
    if (window)
        SetForegroundWindow(window);
}

static void say(const char* text)
{
    printf("%s\n", text);
    fflush(stdout);
}

static DWORD WINAPI commands(void* unused)
{
    char line[256];
    (void)unused;
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (strcmp(line, "view") == 0) {
            int i;
            EnterCriticalSection(&lock);
            printf("view %ld %ld %ld", frames, ours, torn);
            for (i = 0; i < standin.floats; ++i)
                printf(" %.9g", lastView[i]);
            LeaveCriticalSection(&lock);
            say("");
        } else if (strcmp(line, "spin") == 0) {
            EnterCriticalSection(&lock);
            /* Whole numbers below 2^53, as doubles: one format for every C library. */
            printf("spin %.0f %.0f %.0f\n", (double)spinRuns, (double)spinOurs, (double)spinTorn);
            LeaveCriticalSection(&lock);
            fflush(stdout);
        } else if (strcmp(line, "close") == 0) {
            if (window)
                SendMessageW(window, WM_CLOSE_GAME, 0, 0);
            say("closed");
        } else if (strcmp(line, "show") == 0) {
            PostThreadMessageW(mainThread, WM_SHOW_GAME, 0, 0);
            WaitForSingleObject(windowDone, 10000);
            say(window ? "shown" : "no window");
        } else if (strcmp(line, "exit") == 0) {
            ExitProcess(0);
        } else {
            say(standin.command(line) ? "ok" : "unknown");
        }
    }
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
    const char* title = "";
    int decoy = 0, spin = 0, hidden = 0, i;
    MSG msg;
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--class") == 0 && i + 1 < argc) {
            cls = argv[++i];
        } else if (strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
            title = argv[++i];
        } else if (strcmp(argv[i], "--decoy") == 0) {
            decoy = 1;
        } else if (strcmp(argv[i], "--spin") == 0) {
            spin = 1;
        } else if (strcmp(argv[i], "--hidden") == 0) {
            hidden = 1;
        } else {
            fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    InitializeCriticalSection(&lock);
    mainThread = GetCurrentThreadId();
    /* The thread's message queue, for "show" to post to from the start. */
    PeekMessageW(&msg, NULL, WM_USER, WM_USER, PM_NOREMOVE);
    windowDone = CreateEventW(NULL, FALSE, FALSE, NULL);
    if (!standin.start(decoy)) {
        fprintf(stderr, "the game could not start\n");
        return 2;
    }
    if (cls) {
        WNDCLASSW wc;
        memset(&wc, 0, sizeof wc);
        wc.lpfnWndProc = windowProc;
        wc.hInstance = GetModuleHandleW(NULL);
        wc.lpszClassName = className = wide(cls);
        wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
        titleText = wide(title);
        if (!RegisterClassW(&wc))
            return 2;
        if (!hidden) {
            makeWindow();
            if (!window)
                return 2;
        }
    }
    CreateThread(NULL, 0, gameLoop, NULL, 0, NULL);
    if (spin)
        CreateThread(NULL, 0, spinLoop, NULL, 0, NULL);
    /* The loop has run once before the game says it is ready. */
    for (;;) {
        long n;
        EnterCriticalSection(&lock);
        n = frames;
        LeaveCriticalSection(&lock);
        if (n > 0)
            break;
        Sleep(1);
    }
    say("ready");
    CreateThread(NULL, 0, commands, NULL, 0, NULL);
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        if (msg.hwnd == NULL && msg.message == WM_SHOW_GAME) {
            if (!window && className)
                makeWindow();
            SetEvent(windowDone);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
