/* NASCAR Racing 2003. The game's code at 0x56AB9D pushes the record and
 * calls 0x5F6F20 (50 E8 7D C3 08 00) with the camera's three angles on the
 * stack below; the call makes the view from them and from the eye position
 * at 0x74EBBC. The writer, while the state word at 0xC069DB is 1, writes its
 * cave at 0x400300 (in the game's header page, readable but not
 * executable), which adds the three floats at 0x4002F0 to the angles before
 * it makes the call, and turns the site into a jump there; it writes the
 * eye position itself. The stand-in's image lies at 0x3F0000, so that
 * 0x400000 is a page of its own with the header page's protection; the
 * stand-in keeps a marker at 0x4002F0. */
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "standin32.h"

struct nascar_out {
    float angles[3];
    float eye[3];
    DWORD from;
};

void nascar_frame(const float* angles, struct nascar_out* out);

__asm__(".intel_syntax noprefix\n"
        ".section .nrhead,\"dr\"\n"
        ".space 0x1000\n"
        ".section .nrcode,\"xr\"\n"
        ".org 0xB80\n"
        ".globl _nascar_frame\n"
        "_nascar_frame:\n"
        "  push esi\n"
        "  mov esi, [esp+8]\n"
        "  push DWORD PTR [esi+8]\n"
        "  push DWORD PTR [esi+4]\n"
        "  push DWORD PTR [esi]\n"
        "  mov eax, [esp+0x18]\n"
        "  mov ecx, eax\n"
        ".org 0xB9D, 0x90\n"
        "  .byte 0x50, 0xE8, 0x7D, 0xC3, 0x08, 0x00\n"
        /* 0x56ABA3 */
        "  add esp, 16\n"
        "  pop esi\n"
        "  ret\n"
        ".section .nrcall,\"xr\"\n"
        ".org 0xF20\n"
        "  mov ecx, [esp+4]\n"
        "  mov eax, [esp]\n"
        "  mov [ecx+24], eax\n"
        "  mov eax, [esp+8]\n   mov [ecx], eax\n"
        "  mov eax, [esp+12]\n  mov [ecx+4], eax\n"
        "  mov eax, [esp+16]\n  mov [ecx+8], eax\n"
        "  mov eax, DWORD PTR ds:0x74EBBC\n  mov [ecx+12], eax\n"
        "  mov eax, DWORD PTR ds:0x74EBC0\n  mov [ecx+16], eax\n"
        "  mov eax, DWORD PTR ds:0x74EBC4\n  mov [ecx+20], eax\n"
        "  ret\n"
        ".section .nrpos,\"dw\"\n"
        ".space 0xBC8\n"
        ".section .nrstate,\"dw\"\n"
        ".space 0x9DB\n"
        ".long 1\n"
        ".att_syntax prefix\n"
        ".text\n");

static int start(int decoy)
{
    memcpy((void*)0x74EBBC, STANDIN_NR_EYE, sizeof STANDIN_NR_EYE);
    if (!standin_poke(0x4002F0, STANDIN_NR_DATA, sizeof STANDIN_NR_DATA))
        return 0;
    if (decoy) {
        /* push ecx (the same record) in place of push eax */
        const unsigned char other = 0x51;
        return standin_poke(0x56AB9D, &other, 1);
    }
    return 1;
}

static int frame(float* view)
{
    struct nascar_out out;
    memset(&out, 0, sizeof out);
    nascar_frame(STANDIN_NR_ANGLES, &out);
    memcpy(view, out.angles, sizeof out.angles);
    memcpy(view + 3, out.eye, sizeof out.eye);
    return out.from == 0x400300 + 46;
}

static int torn(const float* view)
{
    int i;
    for (i = 0; i < 3; ++i)
        if (view[i] - STANDIN_NR_ANGLES[i] > STANDIN_MARKER_LIMIT)
            return 1;
    return 0;
}

static int command(const char* line)
{
    if (strncmp(line, "state ", 6) == 0) {
        *(volatile DWORD*)0xC069DB = (DWORD)atol(line + 6);
        return 1;
    }
    return 0;
}

const struct standin_row standin = {6, start, frame, torn, command};
