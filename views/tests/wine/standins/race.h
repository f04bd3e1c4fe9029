/* What the ToCA Race Driver 2 and Dustline Rally 04 stand-ins share: the
 * game's call at its patch site (call rel32) computes the view from the
 * game's own camera, here race_camera, into the view record that ecx points
 * to, and keeps its return address (the code after the site, or the cave
 * the writer's jump leads to). The caves these writers put into the game
 * hold their matrix and position but no code that makes the game read them
 * (that code would be the game's own): the view stays the game's. */
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "standin32.h"

struct race_out {
    float view[12];
    DWORD from;
};

float race_camera[12];

#define RACE_VIEW_CODE                                                                                                 \
    "  mov eax, [esp]\n"                                                                                               \
    "  mov [ecx+48], eax\n"                                                                                            \
    "  push esi\n"                                                                                                     \
    "  push edi\n"                                                                                                     \
    "  mov esi, OFFSET _race_camera\n"                                                                                 \
    "  mov edi, ecx\n"                                                                                                 \
    "  mov ecx, 12\n"                                                                                                  \
    "  cld\n"                                                                                                          \
    "  rep movsd\n"                                                                                                    \
    "  pop edi\n"                                                                                                      \
    "  pop esi\n"                                                                                                      \
    "  ret\n"

static int race_torn(const float* view)
{
    (void)view;
    return 0;
}
