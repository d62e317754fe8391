// The opening movie, swapped for its Chinese version.
//
// The engine's PalVideoPlay takes more arguments than the movie name, and
// only the name is ours to touch: movie_thunk.S stands in for it, asks
// movieNameFor about the first stack argument, replaces it when told to and
// jumps on through movieSlot, so the engine sees its caller's own frame,
// registers and return address and does its own stack clean-up.
#include <windows.h>

#include "hook/hook.h"
#include "host/names.h"
#include "host/presentation.h"

extern "C" {
// Read by the thunk at each call; the commit rewrites it to the trampoline.
void* movieSlot = nullptr;
// The thunk's callee; cdecl, touches no last-error value.
const char* movieNameForThunk(const char* name) { return movieNameFor(name); }
void movieThunk();
}

void installMovieHook(HMODULE engineModule)
{
    // GetProcAddress with a null module would search the game executable;
    // without PAL.DLL in the process there is no movie routine to stand in for.
    if (!engineModule)
        return;
    // A second installation would take the already redirected entry as its
    // target: the new trampoline would lead back into this hook for ever.
    if (movieSlot)
        return;
    movieSlot = reinterpret_cast<void*>(GetProcAddress(engineModule, "PalVideoPlay"));
    DetourTransactionBegin();
    DetourAttach(&movieSlot, reinterpret_cast<void*>(&movieThunk));
    DetourTransactionCommit();
}
