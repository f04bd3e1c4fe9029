/* Gravelton Rally (patch v102). The word at 0x7EA67C points to the game
 * object; its word at +1832 is 1 while the player drives, its word at +112
 * the view in use, and the cockpit views 3, 4 and 5 keep their camera
 * records (14 floats each) at +904, +960 and +1016. The loop computes the
 * view from the record of the view in use, as the game does. */
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "standin32.h"

__asm__(".section .grdata,\"dw\"\n"
        ".space 0x680\n"
        ".text\n");

static unsigned char object[2048];

static volatile DWORD* word(unsigned offset)
{
    return (volatile DWORD*)(object + offset);
}

static int start(int decoy)
{
    const DWORD at = (DWORD)(ULONG_PTR)object;
    int v;
    /* The writer checks no code of this game: a decoy is the same game. */
    (void)decoy;
    for (v = 0; v < 3; ++v)
        memcpy(object + 904 + 56 * v, STANDIN_GR_OWN[v], 56);
    *word(1832) = 1;
    *word(112) = 3;
    memcpy((void*)0x7EA67C, &at, 4);
    return 1;
}

static int frame(float* view)
{
    const DWORD v = *word(112);
    int i;
    if (v < 3 || v > 5)
        return 0;
    for (i = 0; i < 14; ++i)
        view[i] = *(volatile float*)(object + 904 + 56 * (v - 3) + 4 * i);
    return 0;
}

static int torn(const float* view)
{
    (void)view;
    return 0;
}

/* "state N": the object's state word; "camera N": the view in use. */
static int command(const char* line)
{
    if (strncmp(line, "state ", 6) == 0) {
        *word(1832) = (DWORD)atol(line + 6);
        return 1;
    }
    if (strncmp(line, "camera ", 7) == 0) {
        *word(112) = (DWORD)atol(line + 7);
        return 1;
    }
    return 0;
}

const struct standin_row standin = {14, start, frame, torn, command};
