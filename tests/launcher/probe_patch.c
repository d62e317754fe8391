/* Stands in for the patch module in the launcher's tests: exports a marker
 * at ordinal 1 like the real one, records whether any code of the game had
 * run when it was attached, and refuses to load when PROBE_REFUSE is set, so
 * a failed load can be provoked. */
#include <windows.h>

#include <stdlib.h>

__declspec(dllexport) int probeSawGameCode = -1;

int probeMarker(void) { return 1131796; }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    if (getenv("PROBE_REFUSE")) return FALSE;
    volatile int* ran = (volatile int*)(void*)GetProcAddress(GetModuleHandleA(NULL), "probeGameCodeRan");
    probeSawGameCode = ran ? *ran : -1;
    return TRUE;
}
