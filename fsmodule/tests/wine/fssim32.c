/* A 32-bit flight simulator for the tests under Wine: it loads the module
 * from its modules folder ("Modules\Vistrel-2002.dll" beside it), finds the
 * module's records `Linkage` and `ImportTable`, puts its own function table
 * into `ImportTable` and calls the module's init and deinit through
 * `Linkage`, as the simulator's module interface does. Its table records
 * the view events the module sends (entry at byte 144) and the calls the
 * module forwards (bytes 96..124); every function of the interface uses the
 * Windows API calling convention. It runs one command per line of standard
 * input, answering one line each:
 *
 *   load [file]     loads the module (the one in its modules folder, or the
 *                   file named by its Windows path): "0", or "error <Windows error>"
 *   init | deinit   the module's init or deinit through Linkage: "0"
 *   events          how many view events came so far
 *   last id         "<events of id> <the last one's value>"
 *   wait id ms      waits until an event `id` comes after the command:
 *                   its value, or "none"
 *   set a b | setex a b c d e f | custom id v | reset
 *                   the module's exports FSSetView, FSSetViewEx,
 *                   FSSetCustomView, FSResetView: the result
 *   forward i a b   the module's forwarder i (0..6) as the simulator calls
 *                   it: "<result> <entry it reached> <context word it got>"
 *   exit
 * A second copy that only loads the simulator's module file and calls the
 * exports is another program setting the view.
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef uint32_t Word;

/* The simulator's table, 64 words; the module uses bytes 96-124 (forwarded
 * calls), 144 (send an event) and 160 (the callback's function). */
static Word table[64];
static CRITICAL_SECTION lock;
static struct {
    uint32_t id;
    int32_t value;
} events[100000];
static long eventCount;
static volatile LONG lastEntry = -1, lastContext = -1;

static void WINAPI sendEvent(uint32_t id, uint32_t value)
{
    EnterCriticalSection(&lock);
    if (eventCount < (long)(sizeof events / sizeof events[0])) {
        events[eventCount].id = id;
        events[eventCount].value = (int32_t)value;
        ++eventCount;
    }
    LeaveCriticalSection(&lock);
}

#define FORWARD1(entry)                                                                                                \
    static Word WINAPI forward##entry(Word argument, Word context)                                                    \
    {                                                                                                                  \
        (void)argument;                                                                                                \
        InterlockedExchange(&lastEntry, entry);                                                                        \
        InterlockedExchange(&lastContext, (LONG)context);                                                              \
        return entry;                                                                                                  \
    }
#define FORWARD2(entry)                                                                                                \
    static Word WINAPI forward##entry(Word first, Word second, Word context)                                          \
    {                                                                                                                  \
        (void)first;                                                                                                   \
        (void)second;                                                                                                  \
        InterlockedExchange(&lastEntry, entry);                                                                        \
        InterlockedExchange(&lastContext, (LONG)context);                                                              \
        return entry;                                                                                                  \
    }
FORWARD1(24)
FORWARD2(25)
FORWARD1(26)
FORWARD1(27)
FORWARD2(28)
FORWARD1(29)
FORWARD1(31)

static void WINAPI callback(Word* block)
{
    (void)block;
}

typedef void(WINAPI* ModuleFunction)(void);
typedef Word(WINAPI* Forward1)(Word);
typedef Word(WINAPI* Forward2)(Word, Word);
typedef int32_t(WINAPI* SetView)(int32_t, int32_t);
typedef int32_t(WINAPI* SetViewEx)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
typedef int32_t(WINAPI* ResetView)(void);
typedef void (*AnyFunction)(void);

static HMODULE module;
static Word* linkage;
static Word* importTable;

static Word fn(AnyFunction f)
{
    return (Word)(ULONG_PTR)f;
}

static DWORD load(const char* file)
{
    module = LoadLibraryA(file[0] != '\0' ? file : "Modules\\Vistrel-2002.dll");
    if (module == NULL)
        return GetLastError();
    linkage = (Word*)(ULONG_PTR)GetProcAddress(module, "Linkage");
    importTable = (Word*)(ULONG_PTR)GetProcAddress(module, "ImportTable");
    if (linkage == NULL || importTable == NULL)
        return ERROR_PROC_NOT_FOUND;
    table[24] = fn((AnyFunction)forward24);
    table[25] = fn((AnyFunction)forward25);
    table[26] = fn((AnyFunction)forward26);
    table[27] = fn((AnyFunction)forward27);
    table[28] = fn((AnyFunction)forward28);
    table[29] = fn((AnyFunction)forward29);
    table[31] = fn((AnyFunction)forward31);
    table[36] = fn((AnyFunction)sendEvent);
    table[40] = fn((AnyFunction)callback);
    importTable[1] = (Word)(ULONG_PTR)table;
    return 0;
}

static FARPROC export(const char* name)
{
    return module != NULL ? GetProcAddress(module, name) : NULL;
}

/* The events of `id` from `from` on: how many, and the last one's value. */
static long eventsOf(uint32_t id, long from, int32_t* last)
{
    long n = 0;
    EnterCriticalSection(&lock);
    for (long i = from; i < eventCount; ++i)
        if (events[i].id == id) {
            ++n;
            *last = events[i].value;
        }
    LeaveCriticalSection(&lock);
    return n;
}

static long countEvents(void)
{
    EnterCriticalSection(&lock);
    const long n = eventCount;
    LeaveCriticalSection(&lock);
    return n;
}

int main(void)
{
    char line[256];
    InitializeCriticalSection(&lock);
    printf("ready\n");
    fflush(stdout);
    while (fgets(line, sizeof line, stdin) != NULL) {
        char command[32] = "", file[200] = "";
        long v[6] = {0, 0, 0, 0, 0, 0};
        sscanf(line, "%31s %ld %ld %ld %ld %ld %ld", command, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        if (strcmp(command, "load") == 0) {
            sscanf(line, "%31s %199[^\r\n]", command, file);
            const DWORD r = load(file);
            if (r == 0)
                printf("0\n");
            else
                printf("error %lu\n", (unsigned long)r);
        } else if (strcmp(command, "exit") == 0) {
            break;
        } else if (module == NULL) {
            printf("not loaded\n");
        } else if (strcmp(command, "init") == 0 || strcmp(command, "deinit") == 0) {
            const ModuleFunction f = (ModuleFunction)(AnyFunction)(ULONG_PTR)linkage[command[0] == 'i' ? 1 : 2];
            f();
            printf("0\n");
        } else if (strcmp(command, "events") == 0) {
            printf("%ld\n", countEvents());
        } else if (strcmp(command, "last") == 0) {
            int32_t last = 0;
            const long n = eventsOf((uint32_t)v[0], 0, &last);
            printf("%ld %d\n", n, (int)last);
        } else if (strcmp(command, "wait") == 0) {
            const long from = countEvents();
            const DWORD until = GetTickCount() + (DWORD)v[1];
            int32_t last = 0;
            long n = 0;
            while ((n = eventsOf((uint32_t)v[0], from, &last)) == 0 && (LONG)(until - GetTickCount()) > 0)
                Sleep(2);
            if (n > 0)
                printf("%d\n", (int)last);
            else
                printf("none\n");
        } else if (strcmp(command, "set") == 0) {
            const SetView f = (SetView)(AnyFunction)export("FSSetView");
            printf("%d\n", f != NULL ? (int)f((int32_t)v[0], (int32_t)v[1]) : -1);
        } else if (strcmp(command, "setex") == 0) {
            const SetViewEx f = (SetViewEx)(AnyFunction)export("FSSetViewEx");
            printf("%d\n", f != NULL ? (int)f((int32_t)v[0], (int32_t)v[1], (int32_t)v[2], (int32_t)v[3],
                                              (int32_t)v[4], (int32_t)v[5])
                                     : -1);
        } else if (strcmp(command, "custom") == 0) {
            const SetView f = (SetView)(AnyFunction)export("FSSetCustomView");
            printf("%d\n", f != NULL ? (int)f((int32_t)v[0], (int32_t)v[1]) : -1);
        } else if (strcmp(command, "reset") == 0) {
            const ResetView f = (ResetView)(AnyFunction)export("FSResetView");
            printf("%d\n", f != NULL ? (int)f() : -1);
        } else if (strcmp(command, "forward") == 0) {
            /* Linkage's function table: 0x320, the name, the context record,
             * then the seven forwarders; the second and fifth take two. */
            const Word* functions = (const Word*)(ULONG_PTR)linkage[6];
            Word* context = (Word*)(ULONG_PTR)functions[2];
            const long i = v[0];
            Word result = 0;
            context[0] = 0xC0DE;
            InterlockedExchange(&lastEntry, -1);
            if (i == 1 || i == 4)
                result = ((Forward2)(AnyFunction)(ULONG_PTR)functions[3 + i])((Word)v[1], (Word)v[2]);
            else if (i >= 0 && i < 7)
                result = ((Forward1)(AnyFunction)(ULONG_PTR)functions[3 + i])((Word)v[1]);
            context[0] = 0;
            printf("%lu %ld %lx\n", (unsigned long)result, (long)lastEntry, (unsigned long)lastContext);
        } else {
            printf("unknown\n");
        }
        fflush(stdout);
    }
    return 0;
}
