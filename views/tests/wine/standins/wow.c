/* Wings of War. While the state word at 0x4E5B30 is 2 (flying), the game
 * writes its camera's rows (camera + 108, + 124, + 140) and position
 * (camera + 156) every frame, the camera being [0x4E5B14]; its conditional
 * jump at 0x40A266 (74 74) skips that write when the camera is held. The
 * writer turns it into a jump that always skips (EB 74) and writes the
 * camera itself. The stand-in's loop runs that code with its own camera
 * values, then reads its view from the camera, and tells whether the game's
 * own write was skipped although the camera was not held. */
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "standin32.h"

/* view[12] is set to 1 when the game wrote its own camera this frame. */
void wow_frame(const float* own, float* view, int held);

__asm__(".intel_syntax noprefix\n"
        ".section .wowcode,\"xr\"\n"
        ".org 0x240\n"
        ".globl _wow_frame\n"
        "_wow_frame:\n"
        "  push ebx\n"
        "  push esi\n"
        "  push edi\n"
        "  mov esi, [esp+16]\n"
        "  mov edi, [esp+20]\n"
        "  mov ebx, DWORD PTR ds:0x4E5B14\n"
        "  mov eax, [esp+24]\n"
        "  cmp eax, 1\n"
        ".org 0x266, 0x90\n"
        "  .byte 0x74, 0x74\n"
        /* 0x40A268: the game's own camera */
        "  mov eax, [esi]\n      mov [ebx+108], eax\n"
        "  mov eax, [esi+4]\n    mov [ebx+112], eax\n"
        "  mov eax, [esi+8]\n    mov [ebx+116], eax\n"
        "  mov eax, [esi+12]\n   mov [ebx+124], eax\n"
        "  mov eax, [esi+16]\n   mov [ebx+128], eax\n"
        "  mov eax, [esi+20]\n   mov [ebx+132], eax\n"
        "  mov eax, [esi+24]\n   mov [ebx+140], eax\n"
        "  mov eax, [esi+28]\n   mov [ebx+144], eax\n"
        "  mov eax, [esi+32]\n   mov [ebx+148], eax\n"
        "  mov eax, [esi+36]\n   mov [ebx+156], eax\n"
        "  mov eax, [esi+40]\n   mov [ebx+160], eax\n"
        "  mov eax, [esi+44]\n   mov [ebx+164], eax\n"
        "  mov DWORD PTR [edi+48], 1\n"
        ".org 0x2DC, 0x90\n"
        /* 0x40A2DC: the view from the camera */
        "  mov eax, [ebx+108]\n  mov [edi], eax\n"
        "  mov eax, [ebx+112]\n  mov [edi+4], eax\n"
        "  mov eax, [ebx+116]\n  mov [edi+8], eax\n"
        "  mov eax, [ebx+124]\n  mov [edi+12], eax\n"
        "  mov eax, [ebx+128]\n  mov [edi+16], eax\n"
        "  mov eax, [ebx+132]\n  mov [edi+20], eax\n"
        "  mov eax, [ebx+140]\n  mov [edi+24], eax\n"
        "  mov eax, [ebx+144]\n  mov [edi+28], eax\n"
        "  mov eax, [ebx+148]\n  mov [edi+32], eax\n"
        "  mov eax, [ebx+156]\n  mov [edi+36], eax\n"
        "  mov eax, [ebx+160]\n  mov [edi+40], eax\n"
        "  mov eax, [ebx+164]\n  mov [edi+44], eax\n"
        "  pop edi\n"
        "  pop esi\n"
        "  pop ebx\n"
        "  ret\n"
        ".section .wowdata,\"dw\"\n"
        ".space 0xB14\n"
        ".long 0x4E5C00\n"
        ".space 0xB30 - 0xB18\n"
        ".long 2\n"
        ".space 0xC00 - 0xB34\n"
        ".space 0xB0\n"
        ".att_syntax prefix\n"
        ".text\n");

static volatile LONG held;

static int start(int decoy)
{
    if (decoy) {
        /* je +0x73: one no-op earlier, the same code */
        const unsigned char other = 0x73;
        return standin_poke(0x40A267, &other, 1);
    }
    return 1;
}

static int frame(float* view)
{
    float out[13];
    const LONG isHeld = held;
    DWORD wrote;
    memset(out, 0, sizeof out);
    wow_frame(STANDIN_WOW_OWN, out, isHeld);
    memcpy(view, out, 12 * sizeof(float));
    memcpy(&wrote, &out[12], sizeof wrote);
    return !isHeld && wrote == 0;
}

static int torn(const float* view)
{
    (void)view;
    return 0;
}

/* "state N": the game's state word; "hold N": the game holds its camera. */
static int command(const char* line)
{
    if (strncmp(line, "state ", 6) == 0) {
        *(volatile DWORD*)0x4E5B30 = (DWORD)atol(line + 6);
        return 1;
    }
    if (strncmp(line, "hold ", 5) == 0) {
        held = atol(line + 5);
        return 1;
    }
    return 0;
}

const struct standin_row standin = {12, start, frame, torn, command};
