// The image's entry point: notes, before the C run-time or anything else of
// the game runs, whether the patch is already in the process (a proxy
// loader brings it in ahead of this instruction), then starts the game.
#include <windows.h>

#include "game/first_instruction.h"

extern "C" int mainCRTStartup();

bool patchAtFirstInstruction = false;

extern "C" int gameFirstInstruction()
{
    patchAtFirstInstruction = GetModuleHandleA("belquin_tw.dll") != nullptr;
    return mainCRTStartup();
}
