/* ToCA Race Driver 2 (and DTM Race Driver 2 and V8 Supercars 2, which share
 * its writer). The game's code at 0x4B784F calls 0x417DE0 (E8 8C 05 F6 FF),
 * which makes the view; the writer, while the state word at [0xA4FA60] - 928
 * is 3 (racing), writes its cave into the empty space at 0x400370 (the
 * game's header page, readable but not executable) and turns the call into
 * a jump to the cave's code at 0x400713. The stand-in's image lies at
 * 0x3F0000, so that 0x400000 is a page of its own with the header page's
 * protection. */
#include "race.h"

void toca_frame(struct race_out* out);

__asm__(".intel_syntax noprefix\n"
        ".section .tocahead,\"dr\"\n"
        ".space 0x1000\n"
        ".section .tocacall,\"xr\"\n"
        ".org 0xDE0\n" RACE_VIEW_CODE
        ".section .tocacode,\"xr\"\n"
        ".org 0x800\n"
        ".globl _toca_frame\n"
        "_toca_frame:\n"
        "  mov ecx, [esp+4]\n"
        ".org 0x84F, 0x90\n"
        "  .byte 0xE8, 0x8C, 0x05, 0xF6, 0xFF\n"
        "  ret\n"
        ".section .tocadata,\"dw\"\n"
        ".space 0xA64\n"
        ".att_syntax prefix\n"
        ".text\n");

static DWORD game[300];

static int start(int decoy)
{
    const DWORD at = (DWORD)(ULONG_PTR)&game[250];
    memcpy(race_camera, STANDIN_RACE_OWN, sizeof race_camera);
    game[250 - 928 / 4] = 3;
    *(volatile DWORD*)0xA4FA60 = at;
    if (decoy) {
        /* mov eax, imm32 in place of the call */
        const unsigned char other = 0xB8;
        return standin_poke(0x4B784F, &other, 1);
    }
    return 1;
}

static int frame(float* view)
{
    struct race_out out;
    memset(&out, 0, sizeof out);
    toca_frame(&out);
    memcpy(view, out.view, sizeof out.view);
    return out.from == 0x400713 + 5;
}

/* "state N": the game's state word. */
static int command(const char* line)
{
    if (strncmp(line, "state ", 6) == 0) {
        ((volatile DWORD*)game)[250 - 928 / 4] = (DWORD)atol(line + 6);
        return 1;
    }
    return 0;
}

const struct standin_row standin = {12, start, frame, race_torn, command};
