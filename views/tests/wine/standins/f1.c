/* F1 Challenge 99-02. The game's code at 0x4F0A2A copies the camera's
 * three floats from its stack ([esp+0x70], [esp+0x74], [esp+0x78]) into the
 * camera at [ebx+0xFF0]; the writer puts a jump there to a cave at 0x59D5F0
 * (an empty code area of the game) that first adds the three floats at
 * 0x5E4700 to them, runs the replaced code and goes back to 0x4F0A44 through
 * eax. The stand-in's loop runs that code with its own camera's floats; the
 * view is what lands in the camera. After the copy the stand-in keeps eax
 * (the second float, or 0x4F0A44 when the run came through the cave). */
#include <windows.h>

#include <string.h>

#include "standin32.h"

void f1_frame(const float* own, float* view);

__asm__(".intel_syntax noprefix\n"
        ".section .f1code,\"xr\"\n"
        ".org 0x9E0\n"
        ".globl _f1_frame\n"
        "_f1_frame:\n"
        "  push ebx\n"
        "  push esi\n"
        "  sub esp, 0x7C\n"
        "  mov esi, [esp+0x88]\n"
        "  mov eax, [esi]\n"
        "  mov [esp+0x70], eax\n"
        "  mov eax, [esi+4]\n"
        "  mov [esp+0x74], eax\n"
        "  mov eax, [esi+8]\n"
        "  mov [esp+0x78], eax\n"
        "  mov ebx, [esp+0x8C]\n"
        "  sub ebx, 0xFF0\n"
        ".org 0xA2A, 0x90\n"
        "  .byte 0x8B, 0x54, 0x24, 0x70, 0x8B, 0x44, 0x24, 0x74, 0x8D, 0x8B, 0xF0, 0x0F, 0x00\n"
        "  .byte 0x00, 0x89, 0x11, 0x8B, 0x54, 0x24, 0x78, 0x89, 0x41, 0x04, 0x89, 0x51, 0x08\n"
        /* 0x4F0A44 */
        "  mov [ebx+0xFFC], eax\n"
        "  add esp, 0x7C\n"
        "  pop esi\n"
        "  pop ebx\n"
        "  ret\n"
        ".section .f1cave,\"xr\"\n"
        ".space 0x5F0 + 75\n"
        ".section .f1data,\"dw\"\n"
        ".space 0x700\n"
        ".space 12\n"
        ".att_syntax prefix\n"
        ".text\n");

static int start(int decoy)
{
    if (!standin_poke(0x5E4700, STANDIN_F1_DATA, sizeof STANDIN_F1_DATA))
        return 0;
    if (decoy) {
        /* mov edx, [esp+0x6C] in place of [esp+0x70] */
        const unsigned char other = 0x6C;
        return standin_poke(0x4F0A2D, &other, 1);
    }
    return 1;
}

static int frame(float* view)
{
    float out[4];
    DWORD eax;
    f1_frame(STANDIN_F1_OWN, out);
    memcpy(view, out, 3 * sizeof(float));
    memcpy(&eax, &out[3], sizeof eax);
    return eax == 0x4F0A44;
}

static int torn(const float* view)
{
    int i;
    for (i = 0; i < 3; ++i)
        if (view[i] - STANDIN_F1_OWN[i] > STANDIN_MARKER_LIMIT)
            return 1;
    return 0;
}

static int command(const char* line)
{
    (void)line;
    return 0;
}

const struct standin_row standin = {3, start, frame, torn, command};
