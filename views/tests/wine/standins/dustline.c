/* Dustline Rally 04. The game's code at 0x41A5FC calls 0x4167C0 (E8 BF C1
 * FF FF), which makes the view; the writer, while the state word at
 * 0x6397C4 is 1, writes its cave at 0x400080 (in the game's header page,
 * readable but not executable) and turns the call into a jump to the cave's
 * code at 0x400423. The stand-in's image lies at 0x3F0000, so that 0x400000
 * is a page of its own with the header page's protection. */
#include "race.h"

void dustline_frame(struct race_out* out);

__asm__(".intel_syntax noprefix\n"
        ".section .dlhead,\"dr\"\n"
        ".space 0x1000\n"
        ".section .dlcode,\"xr\"\n"
        ".org 0x7C0\n" RACE_VIEW_CODE
        ".org 0x45C0, 0xCC\n"
        ".globl _dustline_frame\n"
        "_dustline_frame:\n"
        "  mov ecx, [esp+4]\n"
        ".org 0x45FC, 0x90\n"
        "  .byte 0xE8, 0xBF, 0xC1, 0xFF, 0xFF\n"
        "  ret\n"
        ".section .dldata,\"dw\"\n"
        ".space 0x7C4\n"
        ".long 1\n"
        ".att_syntax prefix\n"
        ".text\n");

static int start(int decoy)
{
    memcpy(race_camera, STANDIN_RACE_OWN, sizeof race_camera);
    if (decoy) {
        const unsigned char other = 0xB8;
        return standin_poke(0x41A5FC, &other, 1);
    }
    return 1;
}

static int frame(float* view)
{
    struct race_out out;
    memset(&out, 0, sizeof out);
    dustline_frame(&out);
    memcpy(view, out.view, sizeof out.view);
    return out.from == 0x400423 + 5;
}

static int command(const char* line)
{
    if (strncmp(line, "state ", 6) == 0) {
        *(volatile DWORD*)0x6397C4 = (DWORD)atol(line + 6);
        return 1;
    }
    return 0;
}

const struct standin_row standin = {12, start, frame, race_torn, command};
