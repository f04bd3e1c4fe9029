/* The 32-bit stand-in games of the game view library's tests under Wine,
 * shared by the games (C, built with i686 mingw-w64) and the tests (C++).
 *
 * Each stand-in holds one supported game's bytes at the game's addresses,
 * and its loop runs the game's code there as the game would: real code in
 * the stand-in's image that computes the game's view from the stand-in's own
 * camera record. Once the view library has patched the game, its jumps and
 * caves run inside the stand-in, and the view the stand-in computes is the
 * one the game would show. The harness (standin.c) gives every row a window,
 * a game loop, and a line protocol on standard input and output:
 *   view    "view FRAMES OURS TORN v0 v1 ...": the loop's frame count, the
 *           frames that ran code that is not the game's (a cave, or a jump
 *           the view library turned), the frames whose view shows data that
 *           such code reads before it was written or after it was put back,
 *           and the last frame's view
 *   spin    "spin RUNS OURS TORN" of the thread that runs the game's code in
 *           a tight loop (--spin)
 *   close   destroys the window, the program runs on ("closed")
 *   show    makes the window again ("shown")
 *   exit    ends the program
 * and the row's own commands (each answered "ok"). Arguments: --class NAME
 * and --title TEXT (the window; none without a class), --hidden (no window
 * until "show"), --decoy (one of the bytes the row's writer checks is
 * changed, in a way the game's code still runs), --spin. It says "ready"
 * once its loop runs. */
#ifndef ORVANE_STANDIN32_H
#define ORVANE_STANDIN32_H

#define STANDIN_MAX_VIEW 32

#ifndef __cplusplus
/* What a row gives the harness. */
struct standin_row {
    int floats;                      /* the size of the view it computes */
    int (*start)(int decoy);         /* sets up the game; 0 when it could not */
    /* Runs the game's code once, as its loop does, into view[]; nonzero
     * when the run went through code the game does not hold. Two threads
     * may run it at once. */
    int (*frame)(float* view);
    int (*torn)(const float* view);  /* the view shows data not in place */
    int (*command)(const char* line);
};
extern const struct standin_row standin;

/* Changes bytes of the game's own image (code or read-only data). */
int standin_poke(unsigned long address, const void* bytes, unsigned long size);
#endif

/* The marker the stand-ins hold where a cave reads its data: a cave run
 * before the data is written (or after it is put back) moves the view by
 * thousands, far beyond what a head's pose can. */
#define STANDIN_MARKER_LIMIT 100.0f

/* F1 Challenge 99-02: the site copies three floats from the stack into the
 * camera; the cave adds the three at 0x5E4700 to them first. */
static const float STANDIN_F1_OWN[3] = {0.05f, 0.3f, -0.02f};
static const float STANDIN_F1_DATA[3] = {1000.0f, 2000.0f, 3000.0f};

/* Wings of War: the camera's three rows and its position, which the game
 * writes every frame unless the jump the writer turns skips it. */
static const float STANDIN_WOW_OWN[12] = {0.9f, 0.1f, 0.2f, -0.1f, 0.95f, 0.05f,
                                          -0.2f, 0.0f, 0.97f, 1.5f, 0.8f, -2.0f};

/* Flight Simulator 2004: the eye (doubles on the stack of the call the cave
 * wraps; the cave adds the three floats at WINDOW.DLL + 0xCFEE) and the
 * view matrix at camera + 80. */
static const double STANDIN_FS9_EYE[3] = {0.3, 1.1, -0.4};
static const float STANDIN_FS9_MATRIX[16] = {0.8f, 0.0f, -0.6f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                                             0.6f, 0.0f, 0.8f,  0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
static const float STANDIN_FS9_DATA[3] = {1000.0f, 2000.0f, 3000.0f};

/* Gravelton Rally: the camera records of the cockpit views 3, 4 and 5 (14
 * floats each: three points, then five other values). */
static const float STANDIN_GR_OWN[3][14] = {
    {0.0f, 1.2f, -0.3f, 0.0f, 1.1f, 5.0f, 0.0f, 2.2f, -0.3f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f},
    {0.4f, 1.3f, -0.2f, 0.6f, 1.0f, 4.0f, 0.1f, 2.0f, -0.1f, 1.5f, 1.6f, 1.7f, 1.8f, 1.9f},
    {-0.4f, 1.0f, 0.2f, -1.0f, 0.9f, 6.0f, 0.2f, 2.1f, 0.3f, 2.5f, 2.6f, 2.7f, 2.8f, 2.9f},
};

/* Combat Flight Simulator 3: the five floats at camera + 400. */
static const float STANDIN_CFS3_OWN[5] = {0.02f, -0.01f, 0.03f, 0.04f, -0.05f};

/* ToCA Race Driver 2 and Dustline Rally 04: the game's own camera (a 3x3
 * matrix and a position), which the call the cave wraps computes. */
static const float STANDIN_RACE_OWN[12] = {1.0f, 0.0f, 0.0f, 0.0f, 0.96f, -0.28f,
                                           0.0f, 0.28f, 0.96f, 0.1f, 1.05f, -0.35f};

/* NASCAR Racing 2003: the three angles the game passes on the stack (the
 * cave adds the three floats at 0x4002F0 to them) and the eye position at
 * 0x74EBBC. */
static const float STANDIN_NR_ANGLES[3] = {0.1f, 0.2f, 0.3f};
static const float STANDIN_NR_EYE[3] = {0.25f, 0.5f, 0.75f};
static const float STANDIN_NR_DATA[3] = {1000.0f, 2000.0f, 3000.0f};

#endif
