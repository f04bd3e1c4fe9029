/* CONTROLS.DLL of the 32-bit Flight Simulator 2004 stand-in: the word at
 * 0x1C05C from its base in which the game keeps its view holder's address
 * (the stand-in game fills it in). */
__asm__(".section .fs9view,\"dw\"\n"
        ".space 0x60\n"
        ".text\n");

#include "standin_dll.h"
