// The entry point of every DLL made from the module. The C runtime's own
// entry runs DllMain and then, on detach, the runtime's exit list: static
// destructors and the unwinder's table deregistration.
//
// At process end that list is not run. Every other thread has been stopped
// by then wherever it stood, and a stopped thread may hold a lock the list
// needs: the start-up thread spends its first exception sorting the unwind
// tables under the unwinder's lock, and a player who quits at once stops it
// there, after which the deregistration waits forever and the game never
// ends. Nor may the list run: hooks stay installed after the detach and may
// still throw and catch, which needs those tables, and read objects a
// destructor would free. The system takes back the memory; DllMain still
// runs, for what must be written out.
#include <windows.h>

extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE instance, DWORD reason, LPVOID reserved);
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI moduleEntry(HANDLE instance, DWORD reason, LPVOID reserved)
{
    // A non-null reserved pointer on detach means the process is ending;
    // null means FreeLibrary, after which the runtime must be taken down.
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr)
        return DllMain(static_cast<HINSTANCE>(instance), reason, reserved);
    return DllMainCRTStartup(instance, reason, reserved);
}
