/* A 32-bit Windows game for the tests under Wine: it finds the client
 * library as the games do (the folder in the registry value "Path" of the
 * "OVClient Location" key, a '\' and "OVClient.dll"), binds its exports by
 * name and runs one command per line of standard input, answering one line
 * each (testing_support::WineGame drives it):
 *
 *   path            the value it reads: "<folder>", or "error <registry error>"
 *   load            loads and binds the library: "0", or "error <Windows error>"
 *   window          makes a visible window of its own: its handle ("0 (error
 *                   <Windows error>)" when it cannot)
 *   close           destroys that window, the game running on: "closed"
 *   regwin [h]      registers h, or the window, or 0: the result
 *   profile n | request n | start | stop | unreg | recenter | cursoron | cursoroff: the result
 *   version         "<result> <version>"
 *   getparam i      "<result> <value>";  setparam i v: the result
 *   get             reads the record once: "<result> <frame> <yaw>"
 *   notify t v      fills slot of type t with v (OVPriv_ClientNotify): the result
 *   slot i          reads the record once: "<result> <status word> <slot i's value>"
 *   measure ms      reads the pose as a game does for ms milliseconds (a
 *                   read every 0.1 ms or so): "<frames> <reads> <failed>
 *                   <p50 read ns> <p99 read ns> <ns per read in a row>";
 *                   frames counted by the counter's steps
 *   rate ms         data requests one after another for ms milliseconds:
 *                   "<commands> <failed> <p50 us> <p99 us> <slowest us>"
 *   exit            ends without unregistering (its windows go with it)
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvane/ovclient.h"

typedef int32_t(OV_CALL* Command0)(void);
typedef int32_t(OV_CALL* Command16)(uint16_t);
typedef int32_t(OV_CALL* RegisterWindow)(OVWindow);
typedef int32_t(OV_CALL* GetData)(OVPosePacket*);
typedef int32_t(OV_CALL* QueryVersion)(uint16_t*);
typedef int32_t(OV_CALL* GetParameter)(int32_t, int32_t*);
typedef int32_t(OV_CALL* SetParameter)(int32_t, int32_t);
typedef int32_t(OV_CALL* ClientNotify)(uint16_t, uint16_t);

static struct {
    RegisterWindow registerWindow;
    Command0 unregisterWindow, start, stop, recenter, cursorOn, cursorOff;
    Command16 registerProfile, requestData;
    GetData getData;
    QueryVersion queryVersion;
    GetParameter getParameter;
    SetParameter setParameter;
    ClientNotify clientNotify;
} ov;

static HWND window;

/* The value as the games read it; its registry error when it cannot. */
static LONG readPath(char* out, DWORD size)
{
    HKEY key;
    DWORD type = 0;
    LONG r = RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Orvane\\ORVANE\\OVClient Location", 0, KEY_READ, &key);
    if (r != ERROR_SUCCESS)
        return r;
    size -= 1;
    r = RegQueryValueExA(key, "Path", NULL, &type, (BYTE*)out, &size);
    RegCloseKey(key);
    out[r == ERROR_SUCCESS ? size : 0] = '\0';
    return r;
}

/* A function by its exported name, as the type it is (a cast through
 * void (*)(void), which matches every function type). */
typedef void (*AnyFunction)(void);
#define BIND(field, type, name) (ov.field = (type)(AnyFunction)GetProcAddress(library, name))

static DWORD load(void)
{
    char path[MAX_PATH + 32];
    if (readPath(path, MAX_PATH) != ERROR_SUCCESS)
        return ERROR_FILE_NOT_FOUND;
    if (path[0] != '\0')
        strcat(path, "\\");
    strcat(path, "OVClient.dll");
    HMODULE library = LoadLibraryA(path);
    if (library == NULL)
        return GetLastError();
    BIND(registerWindow, RegisterWindow, "OV_RegisterWindowHandle");
    BIND(unregisterWindow, Command0, "OV_UnregisterWindowHandle");
    BIND(registerProfile, Command16, "OV_RegisterProgramProfileID");
    BIND(requestData, Command16, "OV_RequestData");
    BIND(start, Command0, "OV_StartDataTransmission");
    BIND(stop, Command0, "OV_StopDataTransmission");
    BIND(recenter, Command0, "OV_ReCenter");
    BIND(cursorOn, Command0, "OV_StartCursor");
    BIND(cursorOff, Command0, "OV_StopCursor");
    BIND(getData, GetData, "OV_GetData");
    BIND(queryVersion, QueryVersion, "OV_QueryVersion");
    BIND(getParameter, GetParameter, "OV_GetParameter");
    BIND(setParameter, SetParameter, "OV_SetParameter");
    BIND(clientNotify, ClientNotify, "OVPriv_ClientNotify");
    if (!ov.registerWindow || !ov.unregisterWindow || !ov.registerProfile || !ov.requestData || !ov.start ||
        !ov.stop || !ov.recenter || !ov.cursorOn || !ov.cursorOff || !ov.getData || !ov.queryVersion ||
        !ov.getParameter || !ov.setParameter || !ov.clientNotify)
        return ERROR_PROC_NOT_FOUND;
    return 0;
}

static LARGE_INTEGER frequency;

static double nowNs(void)
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * 1e9 / (double)frequency.QuadPart;
}

static int compareDoubles(const void* a, const void* b)
{
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static double percentile(double* values, long n, int p)
{
    if (n == 0)
        return 0;
    qsort(values, (size_t)n, sizeof *values, compareDoubles);
    long at = n * p / 100;
    return values[at < n ? at : n - 1];
}

/* A pause of about 0.1 ms, as a game that polls between frames. */
static void briefPause(void)
{
    const double until = nowNs() + 100000.0;
    while (nowNs() < until)
        SwitchToThread();
}

static void measure(long ms)
{
    const long capacity = ms * 20 + 64;
    double* reads = malloc((size_t)capacity * sizeof *reads);
    long n = 0, frames = 0, failed = 0;
    int last = -1;
    OVPosePacket pose;
    const double end = nowNs() + (double)ms * 1e6;
    while (nowNs() < end && reads != NULL) {
        const double t0 = nowNs();
        const int32_t r = ov.getData(&pose);
        const double t1 = nowNs();
        if (n < capacity)
            reads[n++] = t1 - t0;
        if (r != OV_OK) {
            ++failed;
        } else if (pose.frame != 0 && pose.frame != last) {
            if (last > 0)
                frames += ((long)pose.frame - last + 32766) % 32766;
            last = pose.frame;
        }
        briefPause();
    }
    /* The read's cost alone: many in a row, timed together. */
    const int row = 200000;
    const double t0 = nowNs();
    for (int i = 0; i < row; ++i)
        ov.getData(&pose);
    const double each = (nowNs() - t0) / row;
    const long total = n;
    const double p50 = percentile(reads, n, 50), p99 = percentile(reads, n, 99);
    printf("%ld %ld %ld %.0f %.0f %.1f\n", frames, total, failed, p50, p99, each);
    free(reads);
}

static void rate(long ms)
{
    const long capacity = 200000;
    double* times = malloc((size_t)capacity * sizeof *times);
    long n = 0, failed = 0;
    double slowest = 0;
    const double end = nowNs() + (double)ms * 1e6;
    while (nowNs() < end && times != NULL && n < capacity) {
        const double t0 = nowNs();
        failed += ov.requestData(OV_AXIS_ALL) != OV_OK;
        const double us = (nowNs() - t0) / 1000.0;
        times[n++] = us;
        if (us > slowest)
            slowest = us;
    }
    const double p50 = percentile(times, n, 50), p99 = percentile(times, n, 99);
    printf("%ld %ld %.0f %.0f %.0f\n", n, failed, p50, p99, slowest);
    free(times);
}

int main(void)
{
    char line[256];
    QueryPerformanceFrequency(&frequency);
    printf("ready\n");
    fflush(stdout);
    while (fgets(line, sizeof line, stdin) != NULL) {
        char command[32] = "";
        long value = 0, second = 0;
        const int fields = sscanf(line, "%31s %ld %ld", command, &value, &second);
        const int bound = ov.getData != NULL;
        if (strcmp(command, "path") == 0) {
            char path[MAX_PATH];
            const LONG r = readPath(path, sizeof path);
            if (r == ERROR_SUCCESS)
                printf("%s\n", path);
            else
                printf("error %ld\n", (long)r);
        } else if (strcmp(command, "load") == 0) {
            const DWORD r = load();
            if (r == 0)
                printf("0\n");
            else
                printf("error %lu\n", (unsigned long)r);
        } else if (strcmp(command, "window") == 0) {
            window = CreateWindowExA(0, "STATIC", "Stand-in game", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320, 240,
                                     NULL, NULL, GetModuleHandleA(NULL), NULL);
            if (window != NULL)
                printf("%lu\n", (unsigned long)(ULONG_PTR)window);
            else
                printf("0 (error %lu)\n", (unsigned long)GetLastError());
        } else if (strcmp(command, "close") == 0) {
            if (window != NULL)
                DestroyWindow(window);
            window = NULL;
            printf("closed\n");
        } else if (strcmp(command, "exit") == 0) {
            break;
        } else if (!bound) {
            printf("not loaded\n");
        } else if (strcmp(command, "regwin") == 0) {
            printf("%d\n", (int)ov.registerWindow(fields >= 2 ? (OVWindow)value : (OVWindow)(ULONG_PTR)window));
        } else if (strcmp(command, "profile") == 0) {
            printf("%d\n", (int)ov.registerProfile((uint16_t)value));
        } else if (strcmp(command, "request") == 0) {
            printf("%d\n", (int)ov.requestData((uint16_t)value));
        } else if (strcmp(command, "start") == 0) {
            printf("%d\n", (int)ov.start());
        } else if (strcmp(command, "stop") == 0) {
            printf("%d\n", (int)ov.stop());
        } else if (strcmp(command, "unreg") == 0) {
            printf("%d\n", (int)ov.unregisterWindow());
        } else if (strcmp(command, "recenter") == 0) {
            printf("%d\n", (int)ov.recenter());
        } else if (strcmp(command, "cursoron") == 0) {
            printf("%d\n", (int)ov.cursorOn());
        } else if (strcmp(command, "cursoroff") == 0) {
            printf("%d\n", (int)ov.cursorOff());
        } else if (strcmp(command, "version") == 0) {
            uint16_t v = 0xffff;
            const int32_t r = ov.queryVersion(&v);
            printf("%d %u\n", (int)r, (unsigned)v);
        } else if (strcmp(command, "getparam") == 0) {
            int32_t v = -99;
            const int32_t r = ov.getParameter((int32_t)value, &v);
            printf("%d %d\n", (int)r, (int)v);
        } else if (strcmp(command, "setparam") == 0) {
            printf("%d\n", (int)ov.setParameter((int32_t)value, (int32_t)second));
        } else if (strcmp(command, "get") == 0) {
            OVPosePacket pose;
            memset(&pose, 0, sizeof pose);
            const int32_t r = ov.getData(&pose);
            printf("%d %d %.0f\n", (int)r, (int)pose.frame, (double)pose.value[2]);
        } else if (strcmp(command, "notify") == 0) {
            printf("%d\n", (int)ov.clientNotify((uint16_t)value, (uint16_t)second));
        } else if (strcmp(command, "slot") == 0) {
            OVPosePacket pose;
            memset(&pose, 0, sizeof pose);
            const int32_t r = value >= 0 && value < 15 ? ov.getData(&pose) : OV_BAD_ARGUMENT;
            printf("%d %u %.0f\n", (int)r, (unsigned)pose.status, value >= 0 && value < 15 ? (double)pose.value[value] : 0.0);
        } else if (strcmp(command, "measure") == 0) {
            measure(value);
        } else if (strcmp(command, "rate") == 0) {
            rate(value);
        } else {
            printf("unknown\n");
        }
        fflush(stdout);
    }
    /* No unregistering: the program must notice on its own. */
    return 0;
}
