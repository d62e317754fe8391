/* A DLL of the probe game that does at its attach what overlays, audio
 * drivers and input hooks do, steered by the environment:
 *   PROBE_THREAD_CALLS=1   starts a thread at process attach; each thread
 *                          attach (the loader lock held) calls timeGetTime,
 *                          imported from winmm.dll, the first one after
 *                          holding the lock for 300 ms, so that the game's
 *                          main thread reaches its entry point meanwhile.
 *   PROBE_LOAD_AT_ATTACH=X LoadLibraryA(X) at process attach: a loader
 *                          build loaded before the game's first instruction.
 * What happened is read back by the game through the exports. */
#include <windows.h>
#include <mmsystem.h>
#include <stdlib.h>

__declspec(dllexport) volatile LONG probeThreadAttachCalls = 0;
__declspec(dllexport) volatile LONG probeThreadAttachTimeOk = 0;
__declspec(dllexport) volatile LONG probeLoadedAtAttach = -1;

static volatile LONG slowed = 0;

static DWORD WINAPI worker(LPVOID unused)
{
    (void)unused;
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        if (getenv("PROBE_THREAD_CALLS")) {
            HANDLE thread = CreateThread(NULL, 0, worker, NULL, 0, NULL);
            if (thread) CloseHandle(thread);
        }
        const char* load = getenv("PROBE_LOAD_AT_ATTACH");
        if (load) probeLoadedAtAttach = LoadLibraryA(load) != NULL;
    } else if (reason == DLL_THREAD_ATTACH && getenv("PROBE_THREAD_CALLS")) {
        if (InterlockedExchange(&slowed, 1) == 0) Sleep(300);
        DWORD a = timeGetTime();
        Sleep(20);
        DWORD b = timeGetTime();
        InterlockedIncrement(&probeThreadAttachCalls);
        if (b - a >= 10 && b - a < 10000) InterlockedIncrement(&probeThreadAttachTimeOk);
    }
    return TRUE;
}
