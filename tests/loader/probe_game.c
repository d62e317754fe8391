/* The probe game of the loader's tests: imports winmm.dll (timeGetTime) and
 * probe_attach.dll, whose attach does what the environment asks (see there),
 * and has an entry point whose first bytes cross a page boundary
 * (probe_entry.S). main prints what it found, one "key: value" a line:
 *   main reached                 the game's code ran to main
 *   patch at first instruction   whether belquin_tw.dll was in the process
 *   patch at main
 *   entry pages                  the protection of the entry point's page and of the next
 *   time advances                timeGetTime through winmm moved on over a sleep
 *   thread attach calls / time ok  what probe_attach.dll's thread attaches saw
 *   loaded at attach             probe_attach.dll's LoadLibraryA result (-1: not asked)
 * and exits 0. */
#include <windows.h>
#include <mmsystem.h>
#include <stdio.h>

__declspec(dllimport) extern volatile LONG probeThreadAttachCalls;
__declspec(dllimport) extern volatile LONG probeThreadAttachTimeOk;
__declspec(dllimport) extern volatile LONG probeLoadedAtAttach;

extern void probeEntry(void);
extern void probeEntrySecondPage(void);
int mainCRTStartup(void);

static int patchAtFirstInstruction;

int probeFirstInstruction(void)
{
    patchAtFirstInstruction = GetModuleHandleA("belquin_tw.dll") != NULL;
    return mainCRTStartup();
}

static DWORD protectionAt(const void* at)
{
    MEMORY_BASIC_INFORMATION m;
    return VirtualQuery(at, &m, sizeof m) ? m.Protect : 0;
}

int main(void)
{
    printf("main reached\n");
    printf("patch at first instruction: %s\n", patchAtFirstInstruction ? "yes" : "no");
    printf("patch at main: %s\n", GetModuleHandleA("belquin_tw.dll") ? "yes" : "no");
    printf("entry pages: 0x%lx 0x%lx\n", protectionAt((const void*)probeEntry),
           protectionAt((const void*)probeEntrySecondPage));
    DWORD a = timeGetTime();
    Sleep(50);
    DWORD b = timeGetTime();
    printf("time advances: %s\n", b - a >= 40 && b - a < 10000 ? "yes" : "no");
    printf("thread attach calls: %ld\n", probeThreadAttachCalls);
    printf("thread attach time ok: %ld\n", probeThreadAttachTimeOk);
    printf("loaded at attach: %ld\n", probeLoadedAtAttach);
    fflush(stdout);
    return 0;
}
