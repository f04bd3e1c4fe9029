/* Combat Flight Simulator 3. From the word at 0x8AFD18 a chain of pointers
 * leads to the game's camera object p7 (the writer's p1..p7); the object's
 * first word is its method table, whose eighth entry is the method that
 * makes the view. That method begins as the game's does (push -1; push a
 * handler; then the 18 bytes the writer checks, which enter a frame of the
 * system's exception handling). The object's word at +264 is non-zero while
 * the game changes its camera, and its word at +272 points to the camera,
 * whose five floats at +400 the method takes into the view. */
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "standin32.h"

/* thiscall-like: ecx the object, edx the view (five floats). */
void cfs3_method(void);
void cfs3_call(void* object, float* view);
EXCEPTION_DISPOSITION cfs3_handler(void);

__asm__(".intel_syntax noprefix\n"
        ".text\n"
        ".globl _cfs3_handler\n"
        "_cfs3_handler:\n"
        "  mov eax, 1\n"
        "  ret\n"
        ".balign 16, 0xCC\n"
        ".globl _cfs3_method\n"
        "_cfs3_method:\n"
        "  .byte 0x6A, 0xFF\n"
        "  .byte 0x68\n"
        "  .long _cfs3_handler\n"
        "  .byte 0x64, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x50, 0x64, 0x89\n"
        "  .byte 0x25, 0x00, 0x00, 0x00, 0x00, 0x83, 0xEC, 0x30, 0x56\n"
        "  mov esi, [ecx+272]\n"
        "  mov eax, [esi+400]\n  mov [edx], eax\n"
        "  mov eax, [esi+404]\n  mov [edx+4], eax\n"
        "  mov eax, [esi+408]\n  mov [edx+8], eax\n"
        "  mov eax, [esi+412]\n  mov [edx+12], eax\n"
        "  mov eax, [esi+416]\n  mov [edx+16], eax\n"
        /* Out of the frame whatever room it made on the stack. */
        "  pop esi\n"
        "  mov esp, DWORD PTR fs:0\n"
        "  pop ecx\n"
        "  mov DWORD PTR fs:0, ecx\n"
        "  add esp, 8\n"
        "  ret\n"
        ".balign 16, 0xCC\n"
        ".globl _cfs3_call\n"
        "_cfs3_call:\n"
        "  mov ecx, [esp+4]\n"
        "  mov edx, [esp+8]\n"
        "  mov eax, [ecx]\n"
        "  call [eax+28]\n"
        "  ret\n"
        ".section .cfsdata,\"dw\"\n"
        ".space 0xD1C\n"
        ".att_syntax prefix\n"
        ".text\n");

/* p1 .. p6, the object p7, its table p8, the camera. */
static DWORD chain[6][16];
static DWORD object[80];
static DWORD methods[8];
static float camera[110];

static DWORD at(const void* p)
{
    return (DWORD)(ULONG_PTR)p;
}

static int start(int decoy)
{
    chain[0][20 / 4] = at(chain[1]);
    chain[1][8 / 4] = at(chain[2]);
    chain[2][28 / 4] = at(chain[3]);
    chain[3][20 / 4] = at(chain[4]);
    chain[4][8 / 4] = at(chain[5]);
    chain[5][0] = at(object);
    object[0] = at(methods);
    methods[7] = at(cfs3_method);
    object[272 / 4] = at(camera);
    memcpy(camera + 100, STANDIN_CFS3_OWN, sizeof STANDIN_CFS3_OWN);
    *(volatile DWORD*)0x8AFD18 = at(chain[0]);
    if (decoy) {
        /* sub esp, 0x34 in place of 0x30 */
        const unsigned char other = 0x34;
        return standin_poke(at(cfs3_method) + 7 + 16, &other, 1);
    }
    return 1;
}

static int frame(float* view)
{
    cfs3_call(object, view);
    return 0;
}

static int torn(const float* view)
{
    (void)view;
    return 0;
}

/* "busy N": the object's busy word. */
static int command(const char* line)
{
    if (strncmp(line, "busy ", 5) == 0) {
        ((volatile DWORD*)object)[264 / 4] = (DWORD)atol(line + 5);
        return 1;
    }
    return 0;
}

const struct standin_row standin = {5, start, frame, torn, command};
