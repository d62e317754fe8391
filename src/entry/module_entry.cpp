// The entry point of every DLL made from the module. The C runtime's own
// entry runs DllMain and then, on detach, the runtime's exit list: static
// destructors and the unwinder's table deregistration.
//
// On detach that list is never run. The module's code outlives every
// detach: hooks stay installed, and the start-up thread may not have
// reached its first exception yet. Both may still throw and catch, which
// needs the unwind tables, and read objects a destructor would free; with
// the tables gone the first throw ends the game. At process end the list
// could not even finish: every other thread has been stopped wherever it
// stood, and a stopped thread may hold a lock the list needs (the start-up
// thread sorts the unwind tables under the unwinder's lock at its first
// exception; a player who quits at once stops it there, and the
// deregistration then waits forever). The module pins itself, so a detach
// with a null reserved pointer comes only from a host calling the entry
// itself. The system takes back the memory at the end; DllMain still runs,
// for what must be written out.
#include <windows.h>

extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE instance, DWORD reason, LPVOID reserved);
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI moduleEntry(HANDLE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH)
        return DllMain(static_cast<HINSTANCE>(instance), reason, reserved);
    return DllMainCRTStartup(instance, reason, reserved);
}
