/* WINDOW.DLL of the Flight Simulator 2004 stand-in: the code the writer
 * looks for in the image (FF 92 18 01 00 00 8D 44 24 08 50, at 0x2686 from
 * the base), the empty area its cave goes to (0xCE3D, 58 bytes) and the
 * three floats the cave adds (0xCFEE, set to 01 02 ... 0C here). */
__asm__(".section .fs9code,\"xr\"\n"
        ".space 0x686\n"
        ".byte 0xFF, 0x92, 0x18, 0x01, 0x00, 0x00, 0x8D, 0x44, 0x24, 0x08, 0x50\n"
        ".section .fs9cave,\"xr\"\n"
        ".space 0xFEE\n"
        ".byte 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12\n"
        ".text\n");

#include "standin_dll.h"
