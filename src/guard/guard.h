#pragma once
// The check before the module writes at fixed places of the host: when the
// module carries a host signature (RCDATA 1002), the game executable's and
// PAL.DLL's bytes in memory must match it, or none of those writes happen.
#include <windows.h>

// True when the fixed places of `game` (and of `engine`, when not null) may
// be written: the module carries no signature, or both images match it at
// every place (their time stamps and sizes of image are only logged). On
// the first refusal in the process the player is told, once, by a message
// box on a thread of its own, since this runs inside DllMain.
bool hostImagesMatch(HINSTANCE moduleInstance, HMODULE game, HMODULE engine);
