/* Flight Simulator 2004: WINDOW.DLL and CONTROLS.DLL loaded from the game's
 * folder, as the game loads them. The game's view is found as the writer
 * follows it: CONTROLS.DLL + 0x1C05C holds the view holder's address, whose
 * word at 0x118C points to the view; the view's first word points to its
 * name, its word at 24 to the camera, whose view matrix lies at + 80. The
 * loop runs WINDOW.DLL's code (window32.c) with the stand-in's own eye; the
 * view is the eye and the matrix the call there takes in. */
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "standin32.h"

struct fs9_out {
    float eye[3];
    float matrix[16];
    DWORD from;
    const float* camera;
};

typedef void (*fs9_frame_t)(const double* eye, struct fs9_out* out, void* const* table);

static char* window;
static fs9_frame_t fs9_frame;
static void* table[0x120 / 4];
static unsigned char holder[0x1190];
static DWORD view[8];
static char viewName[32] = "VIRTUAL COCKPIT - FRONT";
static float camera[40];

static DWORD low32(const void* p)
{
    return (DWORD)(ULONG_PTR)p;
}

static int start(int decoy)
{
    HMODULE controls;
    DWORD at;
    window = (char*)LoadLibraryA("WINDOW.DLL");
    controls = LoadLibraryA("CONTROLS.DLL");
    if (!window || !controls)
        return 0;
    fs9_frame = (fs9_frame_t)(window + 0x2600);
    table[0x118 / 4] = window + 0x2800;
    memcpy(camera + 20, STANDIN_FS9_MATRIX, sizeof STANDIN_FS9_MATRIX);
    at = low32(view);
    memcpy(holder + 0x118C, &at, 4);
    view[0] = low32(viewName);
    view[6] = low32(camera);
    at = low32(holder);
    memcpy((char*)controls + 0x1C05C, &at, 4);
    if (!standin_poke(low32(window + 0xCFEE), STANDIN_FS9_DATA, sizeof STANDIN_FS9_DATA))
        return 0;
    if (decoy) {
        /* lea eax, [esp+0x0C] in place of [esp+8] */
        const unsigned char other = 0x0C;
        return standin_poke(low32(window + 0x2686 + 9), &other, 1);
    }
    return 1;
}

static int frame(float* out)
{
    struct fs9_out v;
    memset(&v, 0, sizeof v);
    v.camera = camera;
    fs9_frame(STANDIN_FS9_EYE, &v, table);
    memcpy(out, v.eye, sizeof v.eye);
    memcpy(out + 3, v.matrix, sizeof v.matrix);
    return v.from != low32(window + 0x268C);
}

static int torn(const float* out)
{
    int i;
    for (i = 0; i < 3; ++i)
        if (out[i] - (float)STANDIN_FS9_EYE[i] > STANDIN_MARKER_LIMIT)
            return 1;
    return 0;
}

/* "name TEXT": the view's name. */
static int command(const char* line)
{
    if (strncmp(line, "name ", 5) == 0) {
        char name[32];
        memset(name, 0, sizeof name);
        strncpy(name, line + 5, sizeof name - 1);
        memcpy(viewName, name, sizeof name);
        return 1;
    }
    return 0;
}

const struct standin_row standin = {19, start, frame, torn, command};
