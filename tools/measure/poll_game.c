/* A game as tools/measure runs it: it loads the client library of the
 * program folder it is given (as a game loads lib/orvane/OVClient.so),
 * registers (no window: its process stands for it), asks for every axis,
 * registers a program profile id, starts the transmission and then polls
 * the pose every millisecond for the given seconds, counting the frames
 * whose counter changed. Prints one line per second ("second frames") and
 * at the end "frames/s <average> zero-seconds <n>".
 *
 *   poll-game <OVClient.so> <seconds> */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "orvane/ovclient.h"

static double now_s(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void pause_ms(long ms)
{
    const struct timespec p = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&p, NULL);
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: poll-game <OVClient.so> <seconds>\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW);
    if (library == NULL) {
        fprintf(stderr, "poll-game: %s\n", dlerror());
        return 1;
    }
    int32_t (*registerWindow)(OVWindow);
    int32_t (*unregisterWindow)(void);
    int32_t (*requestData)(uint16_t);
    int32_t (*registerProfile)(uint16_t);
    int32_t (*start)(void);
    int32_t (*stop)(void);
    int32_t (*getData)(OVPosePacket*);
    /* dlsym's object pointer to a function pointer, the POSIX way */
    *(void**)&registerWindow = dlsym(library, "OV_RegisterWindowHandle");
    *(void**)&unregisterWindow = dlsym(library, "OV_UnregisterWindowHandle");
    *(void**)&requestData = dlsym(library, "OV_RequestData");
    *(void**)&registerProfile = dlsym(library, "OV_RegisterProgramProfileID");
    *(void**)&start = dlsym(library, "OV_StartDataTransmission");
    *(void**)&stop = dlsym(library, "OV_StopDataTransmission");
    *(void**)&getData = dlsym(library, "OV_GetData");
    if (!registerWindow || !unregisterWindow || !requestData || !registerProfile || !start || !stop || !getData) {
        fprintf(stderr, "poll-game: %s lacks the client functions\n", argv[1]);
        return 1;
    }
    const int seconds = atoi(argv[2]);

    int32_t result = OV_NO_SERVER;
    for (int i = 0; i < 200 && (result = registerWindow(0)) != OV_OK; ++i)
        pause_ms(50);
    if (result != OV_OK) {
        fprintf(stderr, "poll-game: registering answered %d\n", (int)result);
        return 1;
    }
    requestData(OV_AXIS_ALL);
    if ((result = registerProfile(4242)) != OV_OK)
        fprintf(stderr, "poll-game: the profile id was refused (%d)\n", (int)result);
    start();

    OVPosePacket pose;
    int last = -1, frames = 0, total = 0, zero = 0;
    const double begin = now_s();
    for (int second = 0; second < seconds;) {
        if (getData(&pose) == OV_OK && pose.frame != last) {
            last = pose.frame;
            ++frames;
        }
        if (now_s() - begin >= second + 1) {
            printf("%d %d\n", second, frames);
            fflush(stdout);
            total += frames;
            zero += frames == 0;
            frames = 0;
            ++second;
        }
        pause_ms(1);
    }
    printf("frames/s %.1f zero-seconds %d\n", seconds > 0 ? (double)total / seconds : 0.0, zero);
    stop();
    unregisterWindow();
    return 0;
}
